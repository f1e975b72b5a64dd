// pellumatic-mesh fill end to end: meshes with several holes at three
// scales, the neighbourhood against the whole wall, kept runs replayed,
// verdict failures and the command's own failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "fixtures.h"
#include "io/meshio.h"
#include "loops.h"
#include "meshfile.h"
#include "support.h"
#include "testmeshes.h"
#include "topology.h"

namespace {

RunResult run_tool(const std::vector<std::string>& args) { return run_program(PELLUMATIC_MESH_BIN, args); }

// A small scan: a wavy 60 x 60 mm sheet with four holes.
ScanOptions small_scan(double scale) {
  ScanOptions o;
  o.cols = 60;
  o.rows = 60;
  o.holes = 4;
  o.jitter = 0.0;
  o.scale = scale;
  return o;
}

MeshArrays scan_arrays(const ScanOptions& o) {
  const FixtureMesh f = scan_with_holes(o);
  return MeshArrays{f.pts, f.faces};
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The mesh as read back with the wall checks (manifold, consistently
// oriented), and its open borders.
size_t open_borders(const std::string& path) {
  Halfedges h;
  testing::internal::CaptureStderr();
  const MeshArrays back = read_wall_mesh(path.c_str(), &h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  return find_loops(back, h).size();
}

// The mesh as fill reads it: a scan's faults mended or kept, not refused.
MeshArrays read_as_scan(const std::string& path) {
  Halfedges h;
  ScanReading reading;
  return read_scanned_mesh(path.c_str(), &h, &reading);
}

std::vector<Loop> border_loops_of(const MeshArrays& m) { return find_loops(m, halfedges_of(m)); }

std::vector<std::string> lines_of_file(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

struct ScaleCase {
  const char* name;
  double scale;
  const char* scale_line;  // the log's scale text for every hole, or null
};

class FillScales : public testing::TestWithParam<ScaleCase> {};

// Every hole but the rim is closed, the result is a clean surface, each
// hole passes, and a mesh away from millimetres gets its length options
// scaled by the power of ten that brings its edges back into range.
TEST_P(FillScales, EveryHoleClosedAndPassed) {
  const ScaleCase c = GetParam();
  const std::string dir = scratch_dir(std::string("fill-scale-") + c.name);
  write_arrays(dir + "/scan.ply", scan_arrays(small_scan(c.scale)));
  char max_size[32];
  snprintf(max_size, sizeof max_size, "%.17g", 20.0 * c.scale);
  for (const char* mode : {"remesh", "drape"}) {
    SCOPED_TRACE(mode);
    const RunResult r =
        run_tool({"fill", dir + "/scan.ply", dir + "/filled.obj", "--max-size", max_size, "--mode", mode});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count_of(r.err, " : bon\n"), 4) << r.err;
    EXPECT_EQ(count_of(r.err, "ECHEC"), 0) << r.err;
    EXPECT_EQ(count_of(r.err, "options de longueur"), c.scale_line ? 4 : 0) << r.err;
    if (c.scale_line) {
      EXPECT_NE(r.err.find(c.scale_line), std::string::npos) << r.err;
    }
    const std::vector<std::string> lines = log_lines(without_seconds(r.err));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "pellumatic-mesh fill : 4 bords bouches sur 4, 0 en echec -> " + dir +
                                "/filled.obj, 1 bords ouverts (# s)");
    EXPECT_EQ(open_borders(dir + "/filled.obj"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, FillScales,
                         testing::Values(ScaleCase{"twoToMinusThirty", 0x1p-30, "options de longueur x1e-09"},
                                         ScaleCase{"thousandth", 1e-3, "options de longueur x0.001"},
                                         ScaleCase{"millimetre", 1.0, nullptr},
                                         ScaleCase{"fifty", 50.0, "options de longueur x10"}),
                         [](const testing::TestParamInfo<ScaleCase>& p) { return std::string(p.param.name); });

// A closed part with an opening comes back closed: every edge has a face
// on both sides, consistently oriented.
TEST(Fill, ClosedPartComesBackWatertight) {
  const std::string dir = scratch_dir("fill-watertight");
  write_arrays(dir + "/part.stl", sphere_with_one_opening());
  const RunResult r = run_tool({"fill", dir + "/part.stl", dir + "/closed.stl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 bords bouches sur 1, 0 en echec -> " + dir + "/closed.stl, 0 bords ouverts"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(open_borders(dir + "/closed.stl"), 0u);
}

// Two holes that touch at a point (the file is refused by the other
// commands) are filled one by one, and the point's fans are joined by the
// caps into one clean surface.
TEST(Fill, HolesTouchingAtAPointAreClosedApart) {
  const std::string dir = scratch_dir("fill-touching");
  write_arrays(dir + "/plate.off", plate_with_touching_holes());
  const RunResult r = run_tool({"fill", dir + "/plate.off", dir + "/filled.off", "--holes", "1,2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, " : bon\n"), 2) << r.err;
  EXPECT_NE(r.err.find("  bord 2 : 16 pts, longueur 16.000 mm, boite 6.000 6.000 0.000 / 10.000 10.000 0.000 (choisi)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(open_borders(dir + "/filled.off"), 1u);
}

// Three holes meeting at a point: each cap joins two of the point's three
// fans, and all three together make one clean surface there.
TEST(Fill, ThreeHolesMeetingAtAPointAreClosed) {
  const std::string dir = scratch_dir("fill-three-at-a-point");
  write_arrays(dir + "/disc.off", disc_with_three_holes_meeting_at_its_centre());
  const RunResult r = run_tool({"fill", dir + "/disc.off", dir + "/filled.off"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, " : bon\n"), 3) << r.err;
  EXPECT_NE(r.err.find(": 3 bords bouches sur 3, 0 en echec, 1 laisses de cote (bords 3) -> "), std::string::npos)
      << r.err;
  EXPECT_EQ(open_borders(dir + "/filled.off"), 1u);
}

// A mesh whose triangles each have corners of their own is welded along
// its borders first, so that its holes are the holes, not every triangle.
TEST(Fill, TrianglesWithCornersApartAreWeldedFirst) {
  const std::string dir = scratch_dir("fill-apart");
  write_arrays(dir + "/plate.obj", corners_apart(plate_with_two_holes()));
  const RunResult r = run_tool({"fill", dir + "/plate.obj", dir + "/filled.obj", "--holes", "1,2", "--jobs", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = log_lines(without_seconds(r.err));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "pellumatic-mesh fill : " + dir + "/plate.obj, 111 pts / 162 faces, 3 bords, 2 a boucher (--drape, 2 a la fois)");
  EXPECT_EQ(lines[1], "  375 points de bord soudes a un point de memes coordonnees");
  EXPECT_EQ(count_of(r.err, " : bon\n"), 2) << r.err;
  EXPECT_EQ(open_borders(dir + "/filled.obj"), 1u);
}

// A piece of the wall hanging on the rest by one point inside a hole (as a
// cut leaves a tongue of faces) makes the hole's border pass that point
// twice: the hole is one border, and its cap fills the ring round the
// piece, neither over the piece nor short of the point, so that the plate
// comes back whole and clean but for its rim.
TEST(Fill, HoleRoundAHangingPieceIsClosed) {
  const std::string dir = scratch_dir("fill-island");
  write_arrays(dir + "/plate.off", plate_with_hanging_island());
  const RunResult r = run_tool({"fill", dir + "/plate.off", dir + "/filled.off"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  bord 1 : 24 pts, longueur 24.000 mm, boite 4.000 4.000 0.000 / 8.000 8.000 0.000 (choisi)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 bords bouches sur 1, 0 en echec, 1 laisses de cote (bords 0) -> "), std::string::npos)
      << r.err;
  EXPECT_EQ(open_borders(dir + "/filled.off"), 1u);
  // Whole: the 12 x 12 plate's area, nothing doubled over the piece.
  const MeshArrays back = read_as_scan(dir + "/filled.off");
  double area = 0.0;
  for (size_t t = 0; t < back.tris.size(); t += 3) {
    const Vec3 a = point_of(back, back.tris[t]), b = point_of(back, back.tris[t + 1]),
               c = point_of(back, back.tris[t + 2]);
    area += 0.5 * ((b - a) % (c - a)).norm();
  }
  EXPECT_NEAR(area, 144.0, 1e-9);
}

// Stopped at a few faces, the remesh of a scan's outer rim leaves slivers
// that the fairing and the drape throw far beyond the wall taken round the
// rim, where no wall query and no check of the verdict looks: the hole
// stays open.
TEST(Fill, CapLeavingTheWallTakenStaysOpen) {
  const std::string dir = scratch_dir("fill-flown");
  write_arrays(dir + "/scan.ply", scan_arrays(small_scan(1.0)));
  const RunResult r =
      run_tool({"fill", dir + "/scan.ply", dir + "/filled.ply", "--holes", "0", "--max-faces", "1000", "--relax", "0"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("  bord 0 : non bouche, le cap sort de la zone de paroi examinee autour du bord : ECHEC\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(open_borders(dir + "/filled.ply"), 5u);
}

// Fins standing on inner edges (edges of three faces, as scans leave
// them) are kept as they are: a hole away from them is filled, a hole
// with one at its contour stays open, and the result is the mesh read
// with the fins and that one cap.
TEST(Fill, FinsAreKeptAndTheHolesBesideThemStayOpen) {
  const std::string dir = scratch_dir("fill-fins");
  const MeshArrays plate = plate_with_two_holes();
  // One fin far from the holes; one on an edge out of hole 2's corner.
  const MeshArrays finned = with_fin(with_fin(plate, 10, 1, 11, 1), 6, 3, 7, 3);
  write_arrays(dir + "/finned.ply", finned);
  const RunResult r = run_tool({"fill", dir + "/finned.ply", dir + "/filled.ply", "--holes", "1,2"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("\n  2 aretes a plus de deux faces, gardees telles quelles : un bord qui en touche une reste "
                       "ouvert\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\n  bord 2 : non bouche, le cap ne se raccorde pas a la paroi en une surface manifold (arete de "
                       "paroi a plus de deux faces au bord) : ECHEC\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 bords bouches sur 2, 1 en echec (bords 2) -> "), std::string::npos) << r.err;
  // Hole 1 is closed as it is without the fins.
  write_arrays(dir + "/plate.ply", plate);
  ASSERT_EQ(run_tool({"fill", dir + "/plate.ply", dir + "/plain.ply", "--holes", "1"}).status, 0);
  const MeshArrays back = read_as_scan(dir + "/filled.ply");
  const size_t cap = read_as_scan(dir + "/plain.ply").tris.size() - plate.tris.size();
  ASSERT_EQ(back.tris.size(), finned.tris.size() + cap);
  EXPECT_TRUE(std::equal(finned.tris.begin(), finned.tris.end(), back.tris.begin()));
  EXPECT_EQ(border_loops_of(back).size(), 2u);  // the rim and hole 2
}

// A face written twice and faces written against their neighbours are
// mended before anything else: the result is the clean mesh's, byte for
// byte.
TEST(Fill, FacesWrittenTwiceOrTurnedAreMendedFirst) {
  const std::string dir = scratch_dir("fill-turned");
  const MeshArrays plate = plate_with_two_holes();
  MeshArrays messy = plate;
  messy.tris.insert(messy.tris.end(), {plate.tris[17], plate.tris[16], plate.tris[15]});
  for (const size_t t : {0, 7, 40, 41, 150}) std::swap(messy.tris[3 * t + 1], messy.tris[3 * t + 2]);
  write_arrays(dir + "/clean.off", plate);
  write_arrays(dir + "/messy.off", messy);
  const RunResult clean = run_tool({"fill", dir + "/clean.off", dir + "/clean-filled.off", "--holes", "1,2"});
  const RunResult r = run_tool({"fill", dir + "/messy.off", dir + "/messy-filled.off", "--holes", "1,2"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = log_lines(without_seconds(r.err));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "  1 faces en double retirees");
  EXPECT_EQ(lines[2], "  5 faces retournees dans le sens de leurs voisines");
  EXPECT_EQ(count_of(r.err, " : bon\n"), 2) << r.err;
  EXPECT_EQ(read_bytes(dir + "/messy-filled.off"), read_bytes(dir + "/clean-filled.off"));
}

// Scaling the eight length options by hand does what the automatic choice
// does.
TEST(Fill, HandScaleGivesTheAutomaticResult) {
  const std::string dir = scratch_dir("fill-hand-scale");
  write_arrays(dir + "/scan.off", scan_arrays(small_scan(1e-3)));
  const RunResult a = run_tool({"fill", dir + "/scan.off", dir + "/auto.off", "--holes", "1,2,3,4"});
  const RunResult b =
      run_tool({"fill", dir + "/scan.off", dir + "/hand.off", "--holes", "4,2,3,1", "--scale", "0.001"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.err.find("  options de longueur x0.001 (--scale)\n"), std::string::npos) << b.err;
  EXPECT_EQ(read_bytes(dir + "/auto.off"), read_bytes(dir + "/hand.off"));
}

// The result and the verdicts do not depend on how many runs go at once
// nor on the threads of the tool or of its runs.
TEST(Fill, SameResultForAnyJobsAndThreads) {
  const std::string dir = scratch_dir("fill-jobs");
  write_arrays(dir + "/scan.ply", scan_arrays(small_scan(1.0)));
  const std::vector<std::string> common = {"fill", dir + "/scan.ply", "--max-size", "20"};
  struct Case {
    const char* jobs;
    const char* threads;
  };
  std::string first_log;
  std::vector<uint8_t> first;
  for (const Case& c : {Case{"1", "1"}, Case{"3", "2"}, Case{"15", "7"}, Case{"2", "15"}}) {
    SCOPED_TRACE(c.jobs);
    std::vector<std::string> args = common;
    args.insert(args.begin() + 2, dir + "/filled-" + c.jobs + ".ply");
    args.insert(args.end(), {"--jobs", c.jobs});
    RunOptions o;
    o.env = {{"OMP_NUM_THREADS", c.threads}};
    const RunResult r = run_program(PELLUMATIC_MESH_BIN, args, o);
    ASSERT_EQ(r.status, 0) << r.err;
    // All but the banner, which gives the jobs, and the summary, which
    // names the file.
    std::vector<std::string> lines = log_lines(without_seconds(r.err));
    const std::string log = std::accumulate(lines.begin() + 1, lines.end() - 1, std::string());
    const std::vector<uint8_t> bytes = read_bytes(dir + "/filled-" + c.jobs + ".ply");
    if (first.empty()) {
      first = bytes;
      first_log = log;
    }
    EXPECT_EQ(bytes, first);
    EXPECT_EQ(log, first_log);
  }
}

// A hole filled on its neighbourhood comes out byte for byte as prepare,
// pellumatic and assemble make it on the whole wall.
TEST(Fill, NeighbourhoodGivesTheWholeWallsResult) {
  const std::string dir = scratch_dir("fill-neighbourhood");
  DomeOptions side;
  side.cut_deg = 22.0;
  side.axis_elevation_deg = 45.0;
  side.wobble = 0.25;
  ScanOptions wide = small_scan(1.0);
  wide.cols = wide.rows = 120;
  struct Case {
    const char* name;
    MeshArrays mesh;
    int hole;
  };
  const Case cases[] = {
      {"scan", scan_arrays(wide), 3},
      {"plate", plate_with_two_holes(), 2},
      {"dome", dome(side), 0},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"--smooth", "--drape"}) {
      SCOPED_TRACE(std::string(c.name) + mode);
      const std::string stem = dir + "/" + c.name, hole = std::to_string(c.hole);
      write_arrays(stem + ".ply", c.mesh);
      const RunResult f = run_tool({"fill", stem + ".ply", stem + "-near.ply", "--holes", hole, "--mode",
                                    std::string(mode + 2), "--keep", stem + "-kept"});
      ASSERT_TRUE(f.status == 0 || f.status == 5) << f.err;
      // The whole wall, through pellumatic with the options fill gave its
      // run.
      std::vector<std::string> args = lines_of_file(stem + "-kept/hole-" + hole + "-args.txt");
      ASSERT_GE(args.size(), 3u);
      args[1] = stem + "-in.bin";
      args[2] = stem + "-out.bin";
      ASSERT_EQ(run_tool({"prepare", stem + ".ply", stem + "-in.bin", "--hole", hole}).status, 0);
      ASSERT_EQ(run_binary(args).status, 0);
      run_tool({"assemble", stem + "-in.bin", stem + "-out.bin", stem + "-whole.ply"});
      EXPECT_EQ(read_bytes(stem + "-near.ply"), read_bytes(stem + "-whole.ply"));
      // On the scan the neighbourhood is a small part of the wall.
      InputMesh near = read_input((stem + "-kept/hole-" + hole + "-in.bin").c_str());
      if (std::string(c.name) == "scan") {
        EXPECT_LT(near.nf, static_cast<int32_t>(c.mesh.tris.size() / 3) / 4);
      }
      input_free(&near);
    }
  }
}

// Each kept hole's input, run again with its recorded arguments, gives its
// kept output byte for byte, and its kept log but for the seconds.
TEST(Fill, KeptRunsReplayExactly) {
  const std::string dir = scratch_dir("fill-keep");
  write_arrays(dir + "/scan.stl", scan_arrays(small_scan(50.0)));
  const RunResult r = run_tool({"fill", dir + "/scan.stl", dir + "/filled.stl", "--max-size", "1000", "--keep",
                                dir + "/kept", "--radius", "4", "--jobs", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int hole = 1; hole <= 4; ++hole) {
    SCOPED_TRACE(hole);
    const std::string stem = dir + "/kept/hole-" + std::to_string(hole);
    std::vector<std::string> args = lines_of_file(stem + "-args.txt");
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[1], stem + "-in.bin");
    EXPECT_EQ(args[2], stem + "-out.bin");
    // fill's own defaults, the radius the user gave, then the eight
    // lengths scaled, that one included.
    ASSERT_GE(args.size(), 21u);
    const size_t scaled = args.size() - 16;
    EXPECT_EQ(std::vector<std::string>(args.begin() + scaled - 2, args.begin() + scaled),
              (std::vector<std::string>{"--radius", "4"}));
    EXPECT_EQ(std::vector<std::string>(args.begin() + scaled, args.begin() + scaled + 2),
              (std::vector<std::string>{"--rim", "5"}));
    EXPECT_EQ(std::vector<std::string>(args.begin() + scaled + 8, args.begin() + scaled + 10),
              (std::vector<std::string>{"--radius", "40"}));
    args[2] = dir + "/again.bin";
    const RunResult again = run_binary(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_bytes(dir + "/again.bin"), read_bytes(stem + "-out.bin"));
    const std::vector<uint8_t> log = read_bytes(stem + "-log.txt");
    EXPECT_EQ(without_seconds(again.err), without_seconds(std::string(log.begin(), log.end())));
  }
}

// A hole that fails its verdict is still filled and the mesh written, with
// status 5 and the failing holes listed; each reason shows in its line.
TEST(Fill, VerdictFailuresGiveStatusFive) {
  const std::string dir = scratch_dir("fill-verdict");
  write_arrays(dir + "/scan.obj", scan_arrays(small_scan(1.0)));
  struct Case {
    std::vector<std::string> options;
    std::string reason;
  };
  const Case cases[] = {
      {{"--max-passes", "1"}, "remaillage arrete a la limite de passes"},
      {{"--max-faces", "5"}, "remaillage arrete au plafond de faces"},
      // The higher orders are solved by factorisation, which no iteration
      // limit bounds: the membrane's conjugate gradient is what it stops.
      // Without --fallback 0 the remeshed cap alone would close both holes.
      {{"--fair-order", "1", "--cg-max", "1", "--fallback", "0"}, "resolution NON convergee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = {"fill", dir + "/scan.obj", dir + "/filled.obj", "--holes", "1,3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(count_of(r.err, c.reason), 2) << r.err;
    EXPECT_NE(r.err.find("2 bords bouches sur 2, 2 en echec (bords 1, 3) -> "), std::string::npos) << r.err;
    EXPECT_EQ(open_borders(dir + "/filled.obj"), 3u);
  }
}

// A sheet standing through a hole: the flat cap of a remesh crosses it.
TEST(Fill, CapThroughTheWallFails) {
  const std::string dir = scratch_dir("fill-crossing");
  MeshArrays m = plate_with_two_holes();
  // A vertical sheet through the first hole (cells [2, 5) x [2, 4)), away
  // from its border and off the lines of the remeshed cap, as a separate
  // piece of wall.
  const int32_t base = static_cast<int32_t>(m.pts.size() / 3);
  m.pts.insert(m.pts.end(), {2.3, 2.77, -1.0, 4.3, 2.77, -1.0, 4.3, 2.77, 1.0, 2.3, 2.77, 1.0});
  m.tris.insert(m.tris.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  write_arrays(dir + "/plate.off", m);
  const RunResult r = run_tool({"fill", dir + "/plate.off", dir + "/filled.off", "--holes", "1,2", "--mode", "remesh"});
  EXPECT_EQ(r.status, 5) << r.err;
  const std::vector<std::string> lines = log_lines(r.err);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3].find("  bord 1 : "), 0u) << r.err;
  EXPECT_EQ(lines[lines.size() - 3].find(" 0 tris traversant la paroi"), std::string::npos) << r.err;
  EXPECT_NE(lines[lines.size() - 3].find(" : ECHEC, bord laisse ouvert"), std::string::npos) << r.err;
  EXPECT_NE(lines[lines.size() - 2].find(" 0 tris traversant la paroi"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 bords bouches sur 2, 1 en echec (bords 1) -> "), std::string::npos) << r.err;
  // The outer rim, the sheet's own border, and the hole whose cap would
  // cut through the sheet.
  EXPECT_EQ(open_borders(dir + "/filled.off"), 3u);
}

// A faired cap that crosses the wall is left out before the caps are
// checked against each other, so that it condemns no other: the patch
// over the sphere's opening, faired without the drape, runs through the
// plate inside it, and so through the cap of the plate's own border. With
// the fallbacks, the thin plate's patch passes under the plate.
TEST(Fill, CrossingCapsAreLeftOutAlone) {
  const std::string dir = scratch_dir("fill-left-out");
  write_arrays(dir + "/sphere.ply", sphere_opening_over_a_plate(19.6));
  const std::string in = dir + "/sphere.ply";
  // The plate is a piece with every point on its border, which fill sets
  // aside unless named: both borders are named here.
  const RunResult all =
      run_tool({"fill", in, dir + "/all.ply", "--mode", "smooth", "--fallback", "0", "--holes", "0,1"});
  const RunResult plate = run_tool({"fill", in, dir + "/plate.ply", "--mode", "smooth", "--holes", "1"});
  EXPECT_EQ(all.status, 5) << all.err;
  ASSERT_EQ(plate.status, 0) << plate.err;
  const std::vector<std::string> lines = log_lines(without_seconds(all.err));
  ASSERT_GE(lines.size(), 3u);
  const std::string& opening = lines[lines.size() - 3];
  EXPECT_EQ(opening.find("  bord 0 : "), 0u) << all.err;
  EXPECT_EQ(opening.find(" 0 tris traversant la paroi"), std::string::npos) << all.err;
  const std::string left_out = " : ECHEC, bord laisse ouvert";
  EXPECT_EQ(opening.substr(opening.size() - std::min(opening.size(), left_out.size())), left_out) << all.err;
  EXPECT_NE(lines[lines.size() - 2].find(" 0 croisement(s) avec d'autres caps, "), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("1 bords bouches sur 2, 1 en echec (bords 0) -> "), std::string::npos) << all.err;
  EXPECT_EQ(read_bytes(dir + "/all.ply"), read_bytes(dir + "/plate.ply"));

  const RunResult mended = run_tool({"fill", in, dir + "/mended.ply", "--mode", "smooth", "--holes", "0,1"});
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_NE(mended.err.find(" : bon (repli : --fair-order 2)\n"), std::string::npos) << mended.err;
  EXPECT_EQ(open_borders(dir + "/mended.ply"), 0u);
}

// Chosen by default, a border whose coarse cap crosses or covers the wall
// (a sheet's outer rim: its cap would lie in a wavy sheet or on a flat
// one, closing it into a two-faced pillow) is set aside without a run and
// is no failure; named by --holes it runs.
TEST(Fill, BordersOfTheWallItselfAreSetAside) {
  struct Case {
    const char* name;
    MeshArrays mesh;
    int rim;
    const char* holes;  // the others, named
  };
  // The coarse ring's faces all have a corner on its rim: its rim's cap
  // lies on them, and closed the ring into a pillow over its own cap.
  const Case cases[] = {
      {"wavy sheet", scan_arrays(small_scan(1.0)), 0, "1,2,3,4"},
      {"flat plate", plate_with_two_holes(), 0, "1,2"},
      {"coarse flat ring", ring_round_a_sliver_prone_opening(), 1, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch_dir(std::string("fill-set-aside-") + std::to_string(&c - cases));
    const std::string rim = std::to_string(c.rim);
    write_arrays(dir + "/wall.ply", c.mesh);
    const RunResult all = run_tool({"fill", dir + "/wall.ply", dir + "/all.ply", "--keep", dir + "/kept"});
    const RunResult named = run_tool({"fill", dir + "/wall.ply", dir + "/named.ply", "--holes", c.holes});
    ASSERT_EQ(all.status, 0) << all.err;
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(all.err.find("  bord " + rim +
                           " : laisse ouvert, son cap grossier (points du bord seuls) traverse la paroi ou la recouvre en "),
              std::string::npos)
        << all.err;
    EXPECT_NE(all.err.find(" triangles, comme celui du bord exterieur d'une nappe (--holes " + rim +
                           " le bouche quand meme)\n"),
              std::string::npos)
        << all.err;
    EXPECT_NE(all.err.find(", 0 en echec, 1 laisses de cote (bords " + rim + ") -> "), std::string::npos) << all.err;
    EXPECT_EQ(read_bytes(dir + "/all.ply"), read_bytes(dir + "/named.ply"));
    EXPECT_FALSE(file_exists(dir + "/kept/hole-" + rim + "-in.bin"));
    EXPECT_FALSE(file_exists(dir + "/kept/hole-" + rim + "-out.bin"));
  }
  // Named, the flat plate's rim runs, and its cap covers the plate.
  const std::string dir = scratch_dir("fill-set-aside-named");
  write_arrays(dir + "/plate.ply", plate_with_two_holes());
  const RunResult rim = run_tool({"fill", dir + "/plate.ply", dir + "/rim.ply", "--holes", "0"});
  EXPECT_EQ(rim.err.find("laisse ouvert"), std::string::npos) << rim.err;
  EXPECT_NE(rim.err.find("1 bords bouches sur 1"), std::string::npos) << rim.err;
}

// Pieces floating beside the wall with every point on their border (stray
// triangles, a strip of faces, as scans leave them) are set aside without a
// run: a cap would close each onto itself, a two-faced pillow that passes
// every check. A piece with a point inside its border (an open tetrahedron)
// is filled as any hole; named, a stray piece runs.
TEST(Fill, StrayPiecesAreSetAside) {
  const std::string dir = scratch_dir("fill-strays");
  MeshArrays m = plate_with_two_holes();
  const auto add = [&m](std::initializer_list<double> xyz, std::initializer_list<int32_t> tris) {
    const int32_t base = static_cast<int32_t>(m.pts.size() / 3);
    m.pts.insert(m.pts.end(), xyz);
    for (const int32_t v : tris) m.tris.push_back(base + v);
  };
  add({20, 0, 5, 21, 0, 5, 20, 1, 5}, {0, 1, 2});                          // a stray triangle
  add({20, 4, 5, 22, 4, 5, 22, 5, 6, 20, 5, 6}, {0, 1, 2, 0, 2, 3});       // a strip of two
  add({30, 0, 0, 33, 0, 0, 30, 3, 0, 31, 1, 3}, {0, 3, 1, 1, 3, 2, 2, 3, 0});  // an open tetrahedron
  write_arrays(dir + "/wall.ply", m);
  const RunResult all = run_tool({"fill", dir + "/wall.ply", dir + "/all.ply", "--keep", dir + "/kept"});
  ASSERT_EQ(all.status, 0) << all.err;
  for (const char* line : {"  bord 3 : laisse ouvert, les 1 faces de sa piece ont tous leurs points sur lui : un cap "
                           "la fermerait sur elle-meme, comme un debris de numerisation (--holes 3 le bouche quand "
                           "meme)\n",
                           "  bord 4 : laisse ouvert, les 2 faces de sa piece ont tous leurs points sur lui"})
    EXPECT_NE(all.err.find(line), std::string::npos) << line << "\n" << all.err;
  EXPECT_NE(all.err.find("3 bords bouches sur 3, 0 en echec, 3 laisses de cote (bords 0, 3, 4) -> "), std::string::npos)
      << all.err;
  EXPECT_EQ(all.err.find("  bord 3 : aretes de paroi"), std::string::npos) << all.err;
  EXPECT_FALSE(file_exists(dir + "/kept/hole-3-in.bin"));
  const RunResult named = run_tool({"fill", dir + "/wall.ply", dir + "/named.ply", "--holes", "1,2,5"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(read_bytes(dir + "/all.ply"), read_bytes(dir + "/named.ply"));
  const RunResult stray = run_tool({"fill", dir + "/wall.ply", dir + "/stray.ply", "--holes", "3"});
  EXPECT_NE(stray.err.find("1 bords bouches sur 1"), std::string::npos) << stray.err;
}

// A fill interrupted while a run goes ends by the signal, its run ended
// and no work file left: its own directory goes whole; a directory the
// user keeps holds what was finished in it, without a temporary.
TEST(Fill, InterruptedFillLeavesNoWorkBehind) {
  const std::string dir = scratch_dir("fill-interrupted");
  write_arrays(dir + "/scan.ply", scan_arrays(small_scan(1.0)));
  const std::vector<std::string> args = {"fill", dir + "/scan.ply", dir + "/filled.ply", "--jobs", "1",
                                         "--max-size", "20"};
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const std::string tmp = dir + "/tmp-" + std::to_string(sig);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    RunOptions o;
    o.env = {{"LD_PRELOAD", PELLUMATIC_TEST_INTERPOSE},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"},
             {"PELLUMATIC_TEST_RAISE_AT_WAIT", std::to_string(sig)},
             {"TMPDIR", tmp}};
    const RunResult r = run_program(PELLUMATIC_MESH_BIN, args, o);
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(entries_of(tmp), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(dir + "/filled.ply"));
  }
  const std::string keep = dir + "/kept";
  std::vector<std::string> kept_args = args;
  kept_args.insert(kept_args.end(), {"--keep", keep});
  RunOptions o;
  o.env = {{"LD_PRELOAD", PELLUMATIC_TEST_INTERPOSE},
           {"ASAN_OPTIONS", "verify_asan_link_order=0"},
           {"PELLUMATIC_TEST_RAISE_AT_WAIT", std::to_string(SIGTERM)}};
  EXPECT_EQ(run_program(PELLUMATIC_MESH_BIN, kept_args, o).status, 128 + SIGTERM);
  std::vector<std::string> files = entries_of(keep);
  // The first hole's run may have ended before the signal, or not; the
  // second's input is made before fill waits for a free job.
  files.erase(std::remove(files.begin(), files.end(), "hole-1-out.bin"), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"hole-1-args.txt", "hole-1-in.bin", "hole-1-log.txt", "hole-2-args.txt",
                                             "hole-2-in.bin"}));
}

// Every failure of the command: its line, status 2, nothing written.
TEST(Fill, FailuresWriteNothing) {
  const std::string dir = scratch_dir("fill-failures");
  write_arrays(dir + "/plate.ply", plate_with_two_holes());
  write_text(dir + "/tetra.off", "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n");
  const std::string wall = dir + "/plate.ply", made = dir + "/made.obj";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{wall, made, "--holes", "1,x"}, "valeur invalide pour --holes : x\n"},
      {{wall, made, "--holes", "1,"}, "valeur invalide pour --holes : 1,\n"},
      {{wall, made, "--holes", "3"}, "bord 3 inexistant : " + wall + " a 3 bords (0 a 2)\n"},
      {{wall, made, "--jobs", "0"}, "valeur invalide pour --jobs : 0\n"},
      {{wall, made, "--scale", "-1"}, "valeur invalide pour --scale : -1\n"},
      {{wall, made, "--max-size", "0"}, "valeur invalide pour --max-size : 0\n"},
      {{wall, made, "--fallback", "2"}, "valeur invalide pour --fallback : 2\n"},
      {{wall, made, "--max-size", "1"}, "aucun bord a boucher : " + wall + " (tous plus grands que --max-size 1)\n"},
      {{wall, made, "--mode", "fair"}, "valeur invalide pour --mode : fair\n"},
      {{wall, made, "--rims", "1"}, "option inconnue : --rims\n"},
      {{wall, dir + "/made.dxf"}, "format inconnu : " + dir + "/made.dxf (stl, obj, ply ou off)\n"},
      {{dir + "/tetra.off", made}, "aucun bord ouvert : " + dir + "/tetra.off (maillage ferme)\n"},
      {{wall, made, "--keep", wall}, "repertoire inaccessible : " + wall + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"fill"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.err);
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = log_lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back() + "\n", c.err) << r.err;
    EXPECT_FALSE(file_exists(made));
  }
}

}  // namespace

namespace {

// A copy of the tool in a directory of its own, with `pellumatic` beside
// it a script (or nothing), to see what fill makes of a run that fails.
std::string tool_beside(const std::string& dir, const char* pellumatic_script) {
  const std::vector<uint8_t> tool = read_bytes(PELLUMATIC_MESH_BIN);
  const std::string exe = dir + "/pellumatic-mesh";
  write_text(exe, std::string(tool.begin(), tool.end()));
  chmod(exe.c_str(), 0755);
  if (pellumatic_script) {
    write_text(dir + "/pellumatic", pellumatic_script);
    chmod((dir + "/pellumatic").c_str(), 0755);
  }
  return exe;
}

// A cap that fails in a way its fairing may have caused runs again: the
// remeshed cap alone first, then each lower fairing order while none
// passes; the hole keeps the best, the gentlest on a tie, and its line
// says so. The runs fail here by a script standing in for pellumatic,
// which runs the real one but spoils the solve (one conjugate-gradient
// iteration of the membrane) or the remesh (one pass) of the runs named.
TEST(Fill, FailedCapsRunAgainGentler) {
  struct Case {
    const char* name;
    const char* spoiled;  // "MODE ORDER" patterns of the case statement
    const char* note;
    int status;
    std::vector<std::string> same_as;  // options of a plain fill with the same result
  };
  const Case cases[] = {
      {"third order fails", "--drape\\ 3", " : bon (repli : --fair-order 2)\n", 0, {"--fair-order", "2"}},
      {"every order fails", "--drape\\ [123]", " : bon (repli : cap remaille seul, non lisse)\n", 0,
       {"--mode", "remesh"}},
      {"everything fails", "--drape\\ [123]|--remesh\\ *",
       " : ECHEC (replis essayes en vain : --fair-order 2, --fair-order 1, cap remaille seul, non lisse)\n", 5,
       {"--fair-order", "1", "--cg-max", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch_dir(std::string("fill-fallback-") + std::to_string(&c - cases));
    const std::string script = std::string("#!/bin/sh\norder=1\nfor w in \"$@\"; do\n"
                                           "  [ \"$prev\" = --fair-order ] && order=$w\n  prev=$w\ndone\n"
                                           "case \"$1 $order\" in\n  ") +
                               c.spoiled + ")\n    case \"$1\" in\n" +
                               "      --remesh) exec " + PELLUMATIC_BIN + " \"$@\" --max-passes 1 ;;\n" +
                               "      *) exec " + PELLUMATIC_BIN + " \"$@\" --fair-order 1 --cg-max 1 ;;\n" +
                               "    esac ;;\nesac\nexec " + PELLUMATIC_BIN + " \"$@\"\n";
    const std::string exe = tool_beside(dir, script.c_str());
    write_arrays(dir + "/scan.ply", scan_arrays(small_scan(1.0)));
    const RunResult r = run_program(exe, {"fill", dir + "/scan.ply", dir + "/filled.ply", "--holes", "1,3"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(count_of(r.err, c.note), 2) << r.err;
    std::vector<std::string> plain = {"fill", dir + "/scan.ply", dir + "/plain.ply", "--holes", "1,3", "--fallback", "0"};
    plain.insert(plain.end(), c.same_as.begin(), c.same_as.end());
    const RunResult p = run_tool(plain);
    EXPECT_EQ(p.status, c.status) << p.err;
    EXPECT_EQ(read_bytes(dir + "/filled.ply"), read_bytes(dir + "/plain.ply"));
  }
}

// A winding hole whose coarse cap of least weight folds over itself:
// every cap remeshed from it crosses itself, so no fairing order is tried;
// laid flat along the hole's vector area the coarse cap does not, and the
// hole closes on it, with its own files beside the first run's.
TEST(Fill, FoldedCoarseCapsRunAgainLaidFlat) {
  const std::string dir = scratch_dir("fill-flat");
  write_arrays(dir + "/sheet.ply", bumpy_sheet_with_lobed_hole());
  const std::string kept = dir + "/kept";
  RunResult r = run_tool({"fill", dir + "/sheet.ply", dir + "/filled.ply", "--keep", kept, "--fallback", "0"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find(" croisement(s) du cap avec lui-meme, resolution convergee, remaillage stable : ECHEC, bord "
                       "laisse ouvert\n"),
            std::string::npos)
      << r.err;
  r = run_tool({"fill", dir + "/sheet.ply", dir + "/filled.ply", "--keep", kept});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, " 0 croisement(s) du cap avec lui-meme, 0 croisement(s) avec d'autres caps, resolution "
                            "convergee, remaillage stable : bon (repli : cap grossier a plat)\n"),
            1)
      << r.err;
  EXPECT_EQ(open_borders(dir + "/filled.ply"), 1u);
  const std::vector<std::string> files = entries_of(kept);
  for (const char* name : {"hole-1-in.bin", "hole-1-remesh-out.bin", "hole-1-flat-in.bin", "hole-1-flat-out.bin"})
    EXPECT_EQ(std::count(files.begin(), files.end(), name), 1) << name;
}

// A hole with no flat coarse cap whose remeshed cap crosses itself runs
// again on the roundest coarse cap, whose gentler folds the remesh and the
// fairings may not cut through, and, that failing too, at each lower order
// from its first coarse cap (a gentler fairing can draw a cap out of
// itself). Here nothing closes it, and its line lists what it tried.
TEST(Fill, CrossingCapsWithoutAFlatOneTryTheRoundestCapThenLowerOrders) {
  const std::string dir = scratch_dir("fill-crossing-roundest");
  write_arrays(dir + "/sheet.ply", bumpy_sheet_with_seven_lobed_hole());
  const std::string kept = dir + "/kept";
  const RunResult r = run_tool({"fill", dir + "/sheet.ply", dir + "/filled.ply", "--holes", "1", "--keep", kept});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find(" croisement(s) du cap avec lui-meme, resolution convergee, remaillage stable : ECHEC, bord "
                       "laisse ouvert (replis essayes en vain : cap grossier aux angles les plus ouverts, "
                       "--fair-order 2, --fair-order 1, cap remaille seul, non lisse)\n"),
            std::string::npos)
      << r.err;
  const std::vector<std::string> files = entries_of(kept);
  for (const char* name : {"hole-1-round-in.bin", "hole-1-order2-out.bin", "hole-1-order1-out.bin"})
    EXPECT_EQ(std::count(files.begin(), files.end(), name), 1) << name;
  EXPECT_EQ(std::count(files.begin(), files.end(), "hole-1-flat-in.bin"), 0);
  const std::vector<std::string> order2_args = lines_of_file(kept + "/hole-1-order2-args.txt");
  ASSERT_GE(order2_args.size(), 2u);
  EXPECT_EQ(order2_args[1], kept + "/hole-1-in.bin");
}

// A sliver of the coarse cap between wall points, which the runs here keep
// as it is (no split, no clean-up), is flipped before the cap is judged:
// the hole passes on its first run.
TEST(Fill, SliversOfTheCoarseCapAreFlippedBeforeTheVerdict) {
  const std::string dir = scratch_dir("fill-sliver-flipped");
  write_arrays(dir + "/ring.ply", ring_round_a_sliver_prone_opening());
  const RunResult r = run_tool({"fill", dir + "/ring.ply", dir + "/filled.ply", "--fallback", "0", "--holes", "0",
                                "--scale", "1", "--rim", "1000", "--far", "1000", "--relax", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  bord 0 : 9 tris, angle min 11.8 deg, 0 tris < 5 deg, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("remaillage stable : bon\n"), std::string::npos) << r.err;
  EXPECT_EQ(open_borders(dir + "/filled.ply"), 1u);
}

// A cap failing with a sliver of its coarse cap between wall points, which
// the runs here keep as it is (no split, no clean-up) and which no flip
// inside the cap mends, runs again on the coarse cap whose smallest angle
// is largest.
TEST(Fill, SliversOfTheCoarseCapRunAgainOnTheRoundestOne) {
  const std::string dir = scratch_dir("fill-roundest");
  write_arrays(dir + "/ring.ply", ring_round_a_nearly_straight_opening());
  std::vector<std::string> args = {"fill",  dir + "/ring.ply", dir + "/filled.ply", "--fallback", "0", "--holes", "0",
                                   "--scale", "1", "--rim", "1000", "--far", "1000", "--relax", "0"};
  RunResult r = run_tool(args);
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("  bord 0 : 9 tris, angle min 3.6 deg, 1 tris < 5 deg, "), std::string::npos) << r.err;
  args[4] = "1";
  r = run_tool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" : bon (repli : cap grossier aux angles les plus ouverts)\n"), std::string::npos) << r.err;
  EXPECT_EQ(open_borders(dir + "/filled.ply"), 1u);
}

TEST(Fill, FailedRunsLeaveTheirHolesOpen) {
  const std::string dir = scratch_dir("fill-failed-run");
  const std::string exe = tool_beside(dir, "#!/bin/sh\necho 'memoire insuffisante (essai)' >&2\nexit 3\n");
  write_arrays(dir + "/plate.ply", plate_with_two_holes());
  const RunResult r = run_program(exe, {"fill", dir + "/plate.ply", dir + "/filled.ply", "--holes", "1,2"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(count_of(r.err, " : non bouche, pellumatic a echoue (statut 3) : memoire insuffisante (essai) : ECHEC\n"),
            2)
      << r.err;
  EXPECT_NE(r.err.find("0 bords bouches sur 2, 2 en echec (bords 1, 2) -> "), std::string::npos) << r.err;
  EXPECT_EQ(open_borders(dir + "/filled.ply"), 3u);
}

TEST(Fill, MissingPellumaticIsRefusedFirst) {
  const std::string dir = scratch_dir("fill-no-pellumatic");
  const std::string exe = tool_beside(dir, nullptr);
  write_arrays(dir + "/plate.ply", plate_with_two_holes());
  const RunResult r = run_program(exe, {"fill", dir + "/plate.ply", dir + "/filled.ply"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pellumatic introuvable : " + dir + "/pellumatic\n");
  EXPECT_FALSE(file_exists(dir + "/filled.ply"));
}

}  // namespace
