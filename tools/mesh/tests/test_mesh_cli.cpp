// pellumatic-mesh end to end: wall files in each format through prepare,
// pellumatic and assemble, the pictures, and every failure message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "io/meshio.h"
#include "loops.h"
#include "meshfile.h"
#include "prepare.h"
#include "support.h"
#include "testmeshes.h"
#include "topology.h"

namespace {

RunResult run_tool(const std::vector<std::string>& args) { return run_program(PELLUMATIC_MESH_BIN, args); }

// Float-rounded, as every mesh file format gives them back. Through a
// volatile: GCC 12's SLP vectorizer at -O2 drops a double -> float ->
// double round trip done in straight-line code like this one.
double as_float(double v) {
  volatile float f = static_cast<float>(v);
  return f;
}

Vec3 as_read(const Vec3& p) { return Vec3(as_float(p[0]), as_float(p[1]), as_float(p[2])); }

Vec3 input_point(const InputMesh& in, int32_t i) {
  return Vec3(in.pts[3 * static_cast<size_t>(i)], in.pts[3 * static_cast<size_t>(i) + 1],
              in.pts[3 * static_cast<size_t>(i) + 2]);
}

void expect_same_points(const std::vector<Vec3>& got, const std::vector<Vec3>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(got[i][k], want[i][k]) << "point " << i << " coordinate " << k;
}

// The corners of each face, starting at the smallest, as coordinates.
std::vector<std::vector<Vec3>> face_corners(const std::vector<Vec3>& pts, const int32_t* faces, int64_t nf) {
  std::vector<std::vector<Vec3>> out;
  for (int64_t f = 0; f < nf; ++f) {
    std::vector<Vec3> c = {pts[faces[3 * f]], pts[faces[3 * f + 1]], pts[faces[3 * f + 2]]};
    const auto first = std::min_element(c.begin(), c.end(), [](const Vec3& a, const Vec3& b) {
      return std::lexicographical_compare(a.data(), a.data() + 3, b.data(), b.data() + 3);
    });
    std::rotate(c.begin(), first, c.end());
    out.push_back(c);
  }
  return out;
}

struct WallCase {
  const char* name;
  MeshArrays (*make)();
  size_t hole_points;  // the opening, loop 0
  size_t other_points; // the one other loop, left open after assembly
};

MeshArrays flat_wall() { return flat_wall_arrays(); }

MeshArrays dome_side_cut() {
  DomeOptions o;
  o.cut_deg = 22.0;
  o.axis_elevation_deg = 45.0;
  o.wobble = 0.25;
  return dome(o);
}

MeshArrays dome_top_cut() {
  DomeOptions o;
  o.cut_deg = 40.0;  // a cone round the pole: the cut is a planar ring
  return dome(o);
}

size_t loop_size(MeshArrays (*make)(), size_t which) {
  const MeshArrays m = make();
  return find_loops(m, halfedges_of(m)).at(which).verts.size();
}

const char* const kFormats[] = {"stl", "obj", "ply", "off"};

class RoundTrip : public testing::TestWithParam<std::tuple<int, const char*>> {};

WallCase wall_case(int i) {
  static const WallCase cases[] = {
      {"flat", flat_wall, 24, 24},
      {"dome_side_cut", dome_side_cut, loop_size(dome_side_cut, 0), 48},
      {"dome_top_cut", dome_top_cut, 48, 48},
  };
  return cases[i];
}

TEST_P(RoundTrip, PrepareRunAssembleClosesTheOpening) {
  const WallCase wc = wall_case(std::get<0>(GetParam()));
  const std::string ext = std::get<1>(GetParam());
  const std::string dir = scratch_dir(std::string("roundtrip-") + wc.name + "-" + ext);
  const MeshArrays wall = wc.make();
  const std::string wall_path = dir + "/wall." + ext, in_path = dir + "/in.bin", out_path = dir + "/out.bin";
  write_arrays(wall_path, wall);

  const RunResult prep = run_tool({"prepare", wall_path, in_path, "--hole", "0"});
  ASSERT_EQ(prep.status, 0) << prep.err;
  EXPECT_EQ(prep.out, "");
  const std::vector<std::string> lines = log_lines(prep.err);
  ASSERT_EQ(lines.size(), 4u) << prep.err;
  EXPECT_NE(lines[1].find("  bord 0 : " + std::to_string(wc.hole_points) + " pts"), std::string::npos);
  EXPECT_NE(lines[1].find("(choisi)"), std::string::npos);

  // The wall comes back face for face (STL files renumber and drop unused
  // points, the others keep the points as they were).
  InputMesh in = read_input(in_path.c_str());
  std::vector<Vec3> original, read;
  for (size_t i = 0; i < wall.pts.size() / 3; ++i) original.push_back(as_read(point_of(wall, static_cast<int32_t>(i))));
  for (int32_t i = 0; i < in.np; ++i) read.push_back(input_point(in, i));
  if (ext != "stl") expect_same_points(read, original);
  ASSERT_EQ(in.nf, static_cast<int32_t>(wall.tris.size() / 3));
  const auto read_faces = face_corners(read, in.faces, in.nf);
  const auto original_faces = face_corners(original, wall.tris.data(), in.nf);
  for (int32_t f = 0; f < in.nf; ++f) {
    SCOPED_TRACE(f);
    expect_same_points(read_faces[f], original_faces[f]);
  }
  EXPECT_EQ(in.n, static_cast<int32_t>(wc.hole_points));
  EXPECT_EQ(in.m, in.n - 2);
  const std::set<int32_t> contour(in.contour, in.contour + in.n);
  for (int32_t i = 0; i < 3 * in.m; ++i) EXPECT_TRUE(contour.count(in.cap[i])) << "cap corner " << i;
  const int32_t nf = in.nf;
  input_free(&in);

  const RunResult run = run_binary({"--smooth", in_path, out_path});
  ASSERT_EQ(run.status, 0) << run.err;

  for (const bool cap_only : {false, true}) {
    SCOPED_TRACE(cap_only ? "cap only" : "wall and cap");
    const std::string result = dir + (cap_only ? "/cap." : "/result.") + ext;
    std::vector<std::string> args = {"assemble", in_path, out_path, result};
    if (cap_only) args.push_back("--cap-only");
    const RunResult as = run_tool(args);
    ASSERT_EQ(as.status, 0) << as.err;
    EXPECT_NE(as.err.find("positions faired"), std::string::npos) << as.err;
    // The verdict on the cap closes the log; the flat wall's cap passes
    // (the faired caps of the domes have slivers).
    const std::vector<std::string> said = log_lines(as.err);
    ASSERT_EQ(said.size(), 2u) << as.err;
    EXPECT_EQ(said[1].rfind("  verdict : ", 0), 0u) << as.err;
    if (std::string(wc.name) == "flat") {
      EXPECT_EQ(said[1].substr(said[1].size() - 6), " : bon") << as.err;
    }

    // Read back with the wall checks: manifold, every face linked.
    Halfedges h;
    testing::internal::CaptureStderr();
    const MeshArrays back = read_wall_mesh(result.c_str(), &h);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<Loop> loops = find_loops(back, h);
    const int t = std::stoi(as.err.substr(as.err.find(cap_only ? ": " : "+ ") + 2));
    if (cap_only) {
      EXPECT_EQ(back.tris.size(), 3 * static_cast<size_t>(t));
      ASSERT_EQ(loops.size(), 1u);
      EXPECT_EQ(loops[0].verts.size(), wc.hole_points);
    } else {
      // The opening is gone; the wall's other border is left as it was.
      EXPECT_EQ(back.tris.size(), 3 * static_cast<size_t>(nf + t));
      ASSERT_EQ(loops.size(), 1u);
      EXPECT_EQ(loops[0].verts.size(), wc.other_points);
      EXPECT_NE(as.err.find(", 1 bords ouverts"), std::string::npos) << as.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WallsAndFormats, RoundTrip,
                         testing::Combine(testing::Values(0, 1, 2), testing::ValuesIn(kFormats)),
                         [](const testing::TestParamInfo<RoundTrip::ParamType>& p) {
                           return std::string(wall_case(std::get<0>(p.param)).name) + "_" + std::get<1>(p.param);
                         });

TEST(Assemble, ClosedWallWithOneOpeningComesBackWatertight) {
  const std::string dir = scratch_dir("watertight");
  write_arrays(dir + "/wall.off", sphere_with_one_opening());
  ASSERT_EQ(run_tool({"prepare", dir + "/wall.off", dir + "/in.bin"}).status, 0);
  ASSERT_EQ(run_binary({"--remesh", dir + "/in.bin", dir + "/out.bin"}).status, 0);
  for (const char* ext : kFormats) {
    SCOPED_TRACE(ext);
    const std::string result = dir + "/result." + ext;
    const RunResult as = run_tool({"assemble", dir + "/in.bin", dir + "/out.bin", result});
    ASSERT_EQ(as.status, 0) << as.err;
    EXPECT_NE(as.err.find("positions remeshed"), std::string::npos);
    EXPECT_NE(as.err.find(", 0 bords ouverts"), std::string::npos);
    // Every edge has a triangle on both sides.
    Halfedges h;
    const MeshArrays back = read_wall_mesh(result.c_str(), &h);
    for (size_t v = 0; v + 1 < h.first.size(); ++v)
      for (int64_t e = h.first[v]; e < h.first[v + 1]; ++e)
        ASSERT_GE(find_half(h, h.edges[e].to, static_cast<int32_t>(v)), 0) << v << "->" << h.edges[e].to;
    EXPECT_TRUE(find_loops(back, h).empty());
  }
}

TEST(Render, PicturesOfTheCoarseAndTheNewCap) {
  const std::string dir = scratch_dir("render");
  write_arrays(dir + "/wall.obj", dome_side_cut());
  ASSERT_EQ(run_tool({"prepare", dir + "/wall.obj", dir + "/in.bin", "--hole", "0"}).status, 0);
  ASSERT_EQ(run_binary({"--remesh", dir + "/in.bin", dir + "/out.bin"}).status, 0);

  const RunResult png = run_tool({"render", dir + "/in.bin", dir + "/out.bin", dir + "/pic.png", "--view", "30,40"});
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(png.out, "");
  const std::vector<uint8_t> bytes = read_bytes(dir + "/pic.png");
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
  EXPECT_EQ((bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19], 800);  // IHDR width
  EXPECT_EQ((bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23], 600);  // and height

  // Without the run's output the coarse cap is drawn; one polygon per
  // triangle, cap triangles with the edge colour.
  const RunResult svg = run_tool({"render", dir + "/in.bin", dir + "/pic.svg"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  const std::vector<uint8_t> text = read_bytes(dir + "/pic.svg");
  const std::string s(text.begin(), text.end());
  long long wall = 0, cap = 0;
  ASSERT_EQ(sscanf(svg.err.c_str(), "pellumatic-mesh render : %lld faces de paroi, %lld tris de cap", &wall, &cap), 2);
  EXPECT_EQ(cap, static_cast<long long>(wall_case(1).hole_points) - 2);
  EXPECT_GT(wall, 0);
  size_t polygons = 0, edged = 0;
  for (size_t at = s.find("<polygon"); at != std::string::npos; at = s.find("<polygon", at + 1)) ++polygons;
  for (size_t at = s.find("stroke=\"#3b210f\""); at != std::string::npos; at = s.find("stroke=\"#3b210f\"", at + 1)) ++edged;
  EXPECT_EQ(polygons, static_cast<size_t>(wall + cap));
  EXPECT_EQ(edged, static_cast<size_t>(cap));
}

// Any mesh file drawn whole: one polygon per face, shaded by the light on
// each face, so that a curved surface comes out in many tones.
TEST(Render, AnyMeshFileWhole) {
  const std::string dir = scratch_dir("render-mesh");
  const MeshArrays wall = dome_top_cut();
  write_arrays(dir + "/dome.ply", wall);
  const RunResult r = run_tool({"render", dir + "/dome.ply", dir + "/dome.svg", "--view", "0,30"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_seconds(r.err), "pellumatic-mesh render : " + dir + "/dome.ply, " +
                                        std::to_string(wall.tris.size() / 3) + " faces -> " + dir + "/dome.svg (# s)\n");
  const std::vector<uint8_t> text = read_bytes(dir + "/dome.svg");
  const std::string svg(text.begin(), text.end());
  size_t polygons = 0;
  std::set<std::string> fills;
  for (size_t at = svg.find("<polygon"); at != std::string::npos; at = svg.find("<polygon", at + 1)) {
    ++polygons;
    const size_t fill = svg.find("fill=\"", at) + 6;
    fills.insert(svg.substr(fill, 7));
  }
  EXPECT_EQ(polygons, wall.tris.size() / 3);
  EXPECT_GT(fills.size(), 40u);
  // The same in PNG, from the automatic view.
  const RunResult png = run_tool({"render", dir + "/dome.ply", dir + "/dome.png"});
  ASSERT_EQ(png.status, 0) << png.err;
  const std::vector<uint8_t> bytes = read_bytes(dir + "/dome.png");
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
  // Two sheets that touch at a point, as fill leaves them beside a hole it
  // could not close, are drawn too.
  write_arrays(dir + "/touching.off", plate_with_touching_holes());
  const RunResult touching = run_tool({"render", dir + "/touching.off", dir + "/touching.svg"});
  ASSERT_EQ(touching.status, 0) << touching.err;
  EXPECT_EQ(without_seconds(touching.err), "pellumatic-mesh render : " + dir + "/touching.off, " +
                                               std::to_string(plate_with_touching_holes().tris.size() / 3) +
                                               " faces -> " + dir + "/touching.svg (# s)\n");
}

// assemble writes the mesh as asked; a cap that cuts through the wall
// gives status 5 (fill's, for a hole that failed), so that a script does
// not take it for a finished mesh. The sphere's faired patch runs through
// the plate inside it with the third order, and passes under it with the
// second.
TEST(Cli, AssembleOfACapThroughTheWallGivesStatusFive) {
  const std::string dir = scratch_dir("assemble-crossing");
  write_arrays(dir + "/sphere.ply", sphere_opening_over_a_plate(19.6));
  ASSERT_EQ(run_tool({"prepare", dir + "/sphere.ply", dir + "/in.bin", "--hole", "0"}).status, 0);
  struct Case {
    const char* order;
    int status;
    const char* verdict;
  };
  const Case cases[] = {{"3", 5, " tris traversant la paroi, 0 croisement(s) du cap avec lui-meme : ECHEC\n"},
                        {"2", 0, " 0 tris traversant la paroi, 0 croisement(s) du cap avec lui-meme : bon\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    const std::string out = dir + "/out" + c.order + ".bin", result = dir + "/result" + c.order + ".ply";
    ASSERT_EQ(run_binary({"--smooth", dir + "/in.bin", out, "--relax", "3", "--fair-order", c.order}).status, 0);
    const RunResult as = run_tool({"assemble", dir + "/in.bin", out, result});
    EXPECT_EQ(as.status, c.status) << as.err;
    EXPECT_NE(as.err.find(c.verdict), std::string::npos) << as.err;
    EXPECT_TRUE(file_exists(result));
  }
}

TEST(Cli, HelpAndVersion) {
  const RunResult help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* shown : {"usage : pellumatic-mesh prepare", "usage : pellumatic-mesh assemble",
                            "usage : pellumatic-mesh render entree.bin", "usage : pellumatic-mesh render maillage",
                            "usage : pellumatic-mesh fill", "--max-size MM  aucune", "--mode M       drape",
                            "--hole K", "--largest", "--positions P  le dernier bloc ecrit", "--cap-only     non",
                            "--view V       auto", "AZIMUT,ELEVATION en degres", "--fallback F   1",
                            "5 (fill : des bords en echec ; assemble : un cap qui traverse la paroi ou lui-meme"})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  const RunResult version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, std::string("pellumatic-mesh ") + PELLUMATIC_VERSION + "\n");
}

// Every failure: its one line, status 2, nothing on standard output, and
// no file made.
TEST(Failures, EachMessage) {
  const std::string dir = scratch_dir("failures");
  write_arrays(dir + "/onesided.off", one_sided_band(9));
  write_text(dir + "/tetra.off", "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n");
  write_text(dir + "/empty.obj", "# nothing\n");
  write_text(dir + "/badindex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 9\n");
  write_text(dir + "/garbage.ply", "not a mesh at all\n");
  write_arrays(dir + "/flat.obj", flat_wall());
  // A band between two circles of one point more than the coarse cap is
  // made for.
  {
    const int32_t n = static_cast<int32_t>(kCapMaxPoints) + 1;
    MeshArrays band;
    for (const double r : {10.0, 12.0})
      for (int32_t i = 0; i < n; ++i)
        band.pts.insert(band.pts.end(), {r * std::cos(2 * M_PI * i / n), r * std::sin(2 * M_PI * i / n), 0.0});
    for (int32_t i = 0; i < n; ++i) {
      const int32_t j = (i + 1) % n;
      band.tris.insert(band.tris.end(), {i, n + i, n + j, i, n + j, j});
    }
    write_arrays(dir + "/band.ply", band);
  }
  // A pipe without a writer and endless devices, which a reader would wait
  // on or read forever.
  ASSERT_EQ(mkfifo((dir + "/fifo.stl").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.ply").c_str()), 0);
  ASSERT_EQ(symlink("/dev/urandom", (dir + "/random.stl").c_str()), 0);
  ASSERT_EQ(run_tool({"prepare", dir + "/flat.obj", dir + "/in.bin", "--hole", "0"}).status, 0);
  ASSERT_EQ(run_binary({"--remesh", dir + "/in.bin", dir + "/out.bin"}).status, 0);
  // An output whose one created point is far beyond single precision: no
  // mesh file can hold it.
  {
    InputMesh in = read_input((dir + "/in.bin").c_str());
    const int32_t c = 1, t = 1, tri[3] = {0, 1, in.np};
    const double far[3] = {1e300, 0.0, 0.0};
    input_free(&in);
    std::vector<uint8_t> b(4 + 24 + 4 + 12);
    memcpy(&b[0], &c, 4);
    memcpy(&b[4], far, 24);
    memcpy(&b[28], &t, 4);
    memcpy(&b[32], tri, 12);
    ASSERT_TRUE(write_bytes(dir + "/far.bin", b));
  }
  const std::string made = dir + "/made";

  const std::string usage_prepare =
      "usage : pellumatic-mesh prepare paroi.(stl|obj|ply|off) entree.bin [--hole K | --largest]\n";
  const std::string usage_assemble =
      "usage : pellumatic-mesh assemble entree.bin sortie.bin resultat.(stl|obj|ply|off) "
      "[--positions remeshed|faired|draped] [--cap-only]\n";
  const std::string usage_render =
      "usage : pellumatic-mesh render entree.bin [sortie.bin] image.(svg|png) "
      "[--view auto|AZIMUT,ELEVATION] [--positions remeshed|faired|draped]\n"
      "usage : pellumatic-mesh render maillage.(stl|obj|ply|off) image.(svg|png) [--view auto|AZIMUT,ELEVATION]\n";
  const std::string usage_fill =
      "usage : pellumatic-mesh fill maillage.(stl|obj|ply|off) resultat.(stl|obj|ply|off) "
      "[--holes all|K,K...] [--max-size MM] [--mode remesh|smooth|drape] [--jobs N] [--scale S] "
      "[--keep DIR] [--fallback 0|1] [options de pellumatic]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole standard error, or its last line when `last_line`
    bool last_line;
  };
  const Case cases[] = {
      {{}, usage_prepare + usage_assemble + usage_render + usage_fill, false},
      {{"convert", "a", "b"}, usage_prepare + usage_assemble + usage_render + usage_fill, false},
      {{"prepare", dir + "/flat.obj"}, usage_prepare, false},
      {{"prepare", dir + "/flat.obj", made, "--hole"}, usage_prepare, false},
      {{"prepare", dir + "/flat.obj", made, "--holes", "1"}, "option inconnue : --holes\n", false},
      {{"prepare", dir + "/flat.obj", made, "--hole", "x1"}, "valeur invalide pour --hole : x1\n", false},
      {{"prepare", dir + "/flat.obj", made, "--hole", "-1"}, "valeur invalide pour --hole : -1\n", false},
      {{"prepare", dir + "/none.obj", made}, "maillage illisible : " + dir + "/none.obj\n", false},
      {{"prepare", dir + "/garbage.ply", made}, "maillage illisible : " + dir + "/garbage.ply\n", false},
      {{"prepare", dir + "/wall.dxf", made}, "format inconnu : " + dir + "/wall.dxf (stl, obj, ply ou off)\n", false},
      {{"prepare", dir + "/empty.obj", made}, "maillage sans face : " + dir + "/empty.obj\n", false},
      {{"prepare", dir + "/fifo.stl", made}, "maillage illisible : " + dir + "/fifo.stl (pas un fichier ordinaire)\n",
       false},
      {{"prepare", dir + "/zero.ply", made}, "maillage illisible : " + dir + "/zero.ply (pas un fichier ordinaire)\n",
       false},
      {{"prepare", dir + "/random.stl", made},
       "maillage illisible : " + dir + "/random.stl (pas un fichier ordinaire)\n", false},
      {{"prepare", dir + "/onesided.off", made},
       "maillage non manifold : " + dir +
           "/onesided.off (1 aretes parcourues deux fois dans le meme sens : faces a contre-sens de leurs voisines "
           "ou plus de deux faces sur une arete)\n",
       false},
      {{"prepare", dir + "/badindex.obj", made},
       "maillage illisible : " + dir + "/badindex.obj (1 faces vers des sommets inexistants)\n", false},
      {{"prepare", dir + "/tetra.off", made}, "aucun bord ouvert : " + dir + "/tetra.off (maillage ferme)\n", false},
      {{"prepare", dir + "/flat.obj", made, "--hole", "2"},
       "bord 2 inexistant : " + dir + "/flat.obj a 2 bords (0 a 1)", true},
      {{"prepare", dir + "/band.ply", made, "--hole", "1"},
       "bord 1 trop long : " + dir + "/band.ply, 100001 points (au plus 100000)", true},
      {{"fill", dir + "/band.ply", made + ".ply", "--holes", "1"},
       "bord 1 trop long : " + dir + "/band.ply, 100001 points (au plus 100000)", true},
      {{"prepare", dir + "/flat.obj", "/nonexistent-dir/in.bin"}, "sortie inaccessible : /nonexistent-dir/in.bin",
       true},
      {{"assemble", dir + "/in.bin", dir + "/out.bin"}, usage_assemble, false},
      {{"assemble", dir + "/in.bin", dir + "/out.bin", made + ".3ds"},
       "format inconnu : " + made + ".3ds (stl, obj, ply ou off)\n", false},
      {{"assemble", dir + "/in.bin", dir + "/out.bin", made + ".obj", "--positions", "smooth"},
       "valeur invalide pour --positions : smooth\n", false},
      {{"assemble", dir + "/in.bin", dir + "/out.bin", made + ".obj", "--positions", "draped"},
       "positions draped absentes de " + dir + "/out.bin\n", false},
      {{"assemble", dir + "/none.bin", dir + "/out.bin", made + ".obj"}, "entree illisible : " + dir + "/none.bin\n",
       false},
      {{"assemble", dir + "/in.bin", dir + "/in.bin", made + ".obj"}, "sortie pellumatic incoherente : " + dir + "/in.bin",
       true},
      {{"assemble", dir + "/in.bin", dir + "/far.bin", made + ".obj", "--cap-only"},
       "maillage non ecrit : " + made + ".obj (1 points au-dela de la simple precision)\n", false},
      {{"render", dir + "/in.bin"}, usage_render, false},
      {{"render", dir + "/in.bin", made + ".jpg"}, "format d'image inconnu : " + made + ".jpg (svg ou png)\n", false},
      {{"render", dir + "/in.bin", made + ".png", "--view", "30"}, "valeur invalide pour --view : 30\n", false},
      {{"render", dir + "/in.bin", made + ".png", "--view", "30,x"}, "valeur invalide pour --view : 30,x\n", false},
      {{"render", dir + "/in.bin", dir + "/out.bin", made + ".png", "--positions", "faired"},
       "positions faired absentes de " + dir + "/out.bin\n", false},
      // A mesh file is drawn alone and has no position blocks.
      {{"render", dir + "/flat.obj", dir + "/out.bin", made + ".png"}, usage_render, false},
      {{"render", dir + "/flat.obj", made + ".png", "--positions", "remeshed"}, usage_render, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const RunResult r = run_tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (c.last_line) {
      const std::vector<std::string> lines = log_lines(r.err);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().substr(0, c.err.size()), c.err) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    for (const char* suffix : {"", ".obj", ".3ds", ".jpg", ".png"}) EXPECT_FALSE(file_exists(made + suffix)) << suffix;
  }
}

TEST(Prepare, LongestLoopByDefaultAndListing) {
  const std::string dir = scratch_dir("prepare-default");
  write_arrays(dir + "/plate.ply", plate_with_two_holes());
  const RunResult r = run_tool({"prepare", dir + "/plate.ply", dir + "/in.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = log_lines(without_seconds(r.err));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "pellumatic-mesh prepare : " + dir + "/plate.ply, 117 pts / 162 faces, 3 bords");
  EXPECT_EQ(lines[1], "  bord 0 : 40 pts, longueur 40.000 mm, boite 0.000 0.000 0.000 / 12.000 8.000 0.000 (choisi)");
  EXPECT_EQ(lines[2], "  bord 1 : 10 pts, longueur 10.000 mm, boite 2.000 2.000 0.000 / 5.000 4.000 0.000");
  EXPECT_EQ(lines[3], "  bord 2 : 12 pts, longueur 12.000 mm, boite 7.000 3.000 0.000 / 10.000 6.000 0.000");
  EXPECT_EQ(lines[4], "pellumatic-mesh prepare : bord 0 (le plus long), contour 40 pts, cap 38 tris -> " + dir +
                          "/in.bin (# s)");
  // --hole, then --largest: the last one given wins.
  const RunResult again = run_tool({"prepare", dir + "/plate.ply", dir + "/in2.bin", "--hole", "2"});
  ASSERT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("bord 2 (--hole), contour 12 pts, cap 10 tris"), std::string::npos) << again.err;
  const RunResult last = run_tool({"prepare", dir + "/plate.ply", dir + "/in3.bin", "--hole", "2", "--largest"});
  EXPECT_NE(last.err.find("bord 0 (le plus long)"), std::string::npos) << last.err;
}

// Two holes that touch at a point, and a mesh written with every
// triangle's own corners, are read as fill reads them: each touching hole
// is a loop of its own, and the corners are welded first.
TEST(Prepare, TouchingHolesAndCornersApartAreTaken) {
  const std::string dir = scratch_dir("prepare-scans");
  write_arrays(dir + "/touching.off", plate_with_touching_holes());
  const RunResult touching = run_tool({"prepare", dir + "/touching.off", dir + "/in.bin", "--hole", "2"});
  ASSERT_EQ(touching.status, 0) << touching.err;
  EXPECT_NE(touching.err.find("bord 2 (--hole), contour 16 pts, cap 14 tris"), std::string::npos) << touching.err;
  EXPECT_EQ(run_binary({"--remesh", dir + "/in.bin", dir + "/out.bin"}).status, 0);

  write_arrays(dir + "/apart.obj", corners_apart(plate_with_two_holes()));
  const RunResult apart = run_tool({"prepare", dir + "/apart.obj", dir + "/in2.bin"});
  ASSERT_EQ(apart.status, 0) << apart.err;
  const std::vector<std::string> lines = log_lines(without_seconds(apart.err));
  ASSERT_EQ(lines.size(), 6u) << apart.err;
  EXPECT_EQ(lines[0], "pellumatic-mesh prepare : " + dir + "/apart.obj, 111 pts / 162 faces, 3 bords");
  EXPECT_EQ(lines[1], "  375 points de bord soudes a un point de memes coordonnees");
  EXPECT_EQ(lines[2], "  bord 0 : 40 pts, longueur 40.000 mm, boite 0.000 0.000 0.000 / 12.000 8.000 0.000 (choisi)");
}

// A mesh drawn in metres lists its loops with the decimals that keep four
// significant digits of each length, where three decimals read as zeros.
TEST(Prepare, ListingOfAMetreMeshKeepsItsDigits) {
  const std::string dir = scratch_dir("prepare-metres");
  MeshArrays plate = plate_with_two_holes();
  for (double& x : plate.pts) x *= 0.001;
  write_arrays(dir + "/plate.ply", plate);
  const RunResult r = run_tool({"prepare", dir + "/plate.ply", dir + "/in.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = log_lines(without_seconds(r.err));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "  bord 0 : 40 pts, longueur 0.04000 mm, boite 0.00000 0.00000 0.00000 / 0.01200 0.00800 0.00000 (choisi)");
  EXPECT_EQ(lines[2], "  bord 1 : 10 pts, longueur 0.010000 mm, boite 0.002000 0.002000 0.000000 / 0.005000 0.004000 0.000000");
  EXPECT_EQ(lines[3], "  bord 2 : 12 pts, longueur 0.01200 mm, boite 0.00700 0.00300 0.00000 / 0.01000 0.00600 0.00000");
}

// No command on a small mesh enters the OpenMP run time's parallel entry,
// on one thread (whose team record would be allocated on every entry, a
// failure there ending the process with the run time's message, status 1)
// or on four (no loop has work enough to share out). The preloaded
// interposer ends the run at any entry.
TEST(Cli, SmallMeshesNeverEnterTheParallelRunTime) {
  const std::string dir = scratch_dir("parallel-entries");
  write_arrays(dir + "/wall.obj", dome_side_cut());
  ASSERT_EQ(run_tool({"prepare", dir + "/wall.obj", dir + "/in.bin", "--hole", "0"}).status, 0);
  ASSERT_EQ(run_binary({"--remesh", dir + "/in.bin", dir + "/out.bin"}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"prepare", dir + "/wall.obj", dir + "/again.bin", "--hole", "0"},
      {"assemble", dir + "/in.bin", dir + "/out.bin", dir + "/result.obj"},
      {"render", dir + "/in.bin", dir + "/out.bin", dir + "/pic.svg"},
      {"render", dir + "/wall.obj", dir + "/whole.svg"}};
  for (const std::vector<std::string>& args : commands) {
    for (const char* threads : {"1", "4"}) {
      RunOptions opt;
      opt.env = {{"LD_PRELOAD", PELLUMATIC_TEST_INTERPOSE},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                 {"OMP_NUM_THREADS", threads},
                 {"PELLUMATIC_TEST_NO_PARALLEL", "1"}};
      const RunResult r = run_program(PELLUMATIC_MESH_BIN, args, opt);
      EXPECT_EQ(r.status, 0) << args[0] << " " << args[2] << " threads " << threads << "\n" << r.err;
    }
  }
}

}  // namespace
