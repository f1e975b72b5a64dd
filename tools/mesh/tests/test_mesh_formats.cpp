// Mesh files as the tool writes and reads them: the bytes of each format,
// exact coordinates both ways, what each reader makes of the corner cases
// of its format, and failed writes that must leave no file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "meshfile.h"
#include "mesh/fail.h"
#include "readers.h"
#include "support.h"
#include "testmeshes.h"

namespace {

const char* const kFormats[] = {"stl", "obj", "ply", "off"};

std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Two triangles over four points, one with digits that only the shortest
// form keeps short.
MeshArrays two_triangles() {
  MeshArrays m;
  m.pts = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0.1, 1e-7, -2.5e8};
  m.tris = {0, 1, 2, 0, 2, 3};
  return m;
}

float f32_at(const std::vector<uint8_t>& b, size_t at) {
  float v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(Formats, TextFilesHoldTheShortestDigits) {
  const std::string dir = scratch_dir("formats-text");
  write_arrays(dir + "/m.obj", two_triangles());
  write_arrays(dir + "/m.off", two_triangles());
  EXPECT_EQ(text_of(read_bytes(dir + "/m.obj")),
            "# 4 vertices, 2 faces\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0.1 1e-07 -2.5e+08\nf 1 2 3\nf 1 3 4\n");
  EXPECT_EQ(text_of(read_bytes(dir + "/m.off")),
            "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0.1 1e-07 -2.5e+08\n3 0 1 2\n3 0 2 3\n");
}

TEST(Formats, BinaryFilesHaveTheirLayouts) {
  const std::string dir = scratch_dir("formats-binary");
  write_arrays(dir + "/m.ply", two_triangles());
  write_arrays(dir + "/m.stl", two_triangles());

  const std::vector<uint8_t> ply = read_bytes(dir + "/m.ply");
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n";
  ASSERT_EQ(ply.size(), header.size() + 4 * 12 + 2 * 13);
  EXPECT_EQ(text_of(std::vector<uint8_t>(ply.begin(), ply.begin() + header.size())), header);
  EXPECT_EQ(f32_at(ply, header.size() + 36), 0.1f);
  EXPECT_EQ(f32_at(ply, header.size() + 44), -2.5e8f);
  const size_t face1 = header.size() + 48 + 13;
  EXPECT_EQ(ply[face1], 3);
  int32_t corners[3];
  memcpy(corners, ply.data() + face1 + 1, 12);
  EXPECT_EQ(corners[0], 0);
  EXPECT_EQ(corners[1], 2);
  EXPECT_EQ(corners[2], 3);

  const std::vector<uint8_t> stl = read_bytes(dir + "/m.stl");
  ASSERT_EQ(stl.size(), 84u + 2 * 50);
  EXPECT_NE(text_of(std::vector<uint8_t>(stl.begin(), stl.begin() + 5)), "solid");
  uint32_t facets;
  memcpy(&facets, stl.data() + 80, 4);
  EXPECT_EQ(facets, 2u);
  // First facet: normal +z, then corners 0, 1, 2; a zero attribute word.
  const float first[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(f32_at(stl, 84 + 4 * k), first[k]) << k;
  EXPECT_EQ(stl[132], 0);
  EXPECT_EQ(stl[133], 0);
}

// Each format through its own reader: the points written come back bit
// for bit as single-precision values, over many magnitudes.
TEST(Formats, CoordinatesComeBackExactly) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0), exponent(-30.0, 30.0);
  MeshArrays m;
  for (int32_t i = 0; i < 30000; ++i) {
    for (int k = 0; k < 3; ++k) m.pts.push_back(static_cast<float>(mantissa(rng) * std::pow(10.0, exponent(rng))));
    if (i % 3 == 2) m.tris.insert(m.tris.end(), {i - 2, i - 1, i});
  }
  const std::string dir = scratch_dir("formats-exact");
  for (const char* ext : kFormats) {
    SCOPED_TRACE(ext);
    const std::string path = dir + "/m." + ext;
    write_arrays(path, m);
    MeshArrays back;
    const std::string e = ext;
    const LibraryRead r = e == "obj"   ? read_obj(path.c_str(), &back)
                          : e == "stl" ? read_binary_stl(path.c_str(), &back)
                          : e == "ply" ? read_ply(path.c_str(), &back)
                                       : read_off(path.c_str(), &back);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(back.tris, m.tris);
    ASSERT_EQ(back.pts.size(), m.pts.size());
    size_t differ = 0;
    for (size_t i = 0; i < m.pts.size(); ++i) differ += back.pts[i] != m.pts[i];
    EXPECT_EQ(differ, 0u);
  }
}

MeshArrays read_quietly(const std::string& path, std::string* err, int* status) {
  Halfedges h;
  testing::internal::CaptureStderr();
  MeshArrays m;
  *status = 0;
  try {
    m = read_wall_mesh(path.c_str(), &h);
  } catch (const RunFailure& f) {
    *status = f.status;
  }
  *err = testing::internal::GetCapturedStderr();
  return m;
}

TEST(Formats, ObjIndicesAndLongPolygons) {
  const std::string dir = scratch_dir("formats-obj");
  // Relative indices count back from the latest point; a polygon of 300
  // corners (more than a byte counts) becomes a fan of 298 triangles.
  std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf -4 -3 -2\nf 1 3 4\n";
  write_text(dir + "/relative.obj", text);
  text.clear();
  for (int i = 0; i < 300; ++i)
    text += "v " + std::to_string(std::cos(i * 2 * M_PI / 300)) + " " + std::to_string(std::sin(i * 2 * M_PI / 300)) +
            " 0\n";
  text += "f";
  for (int i = 1; i <= 300; ++i) text += " " + std::to_string(i);
  write_text(dir + "/disc.obj", text + "\n");

  std::string err;
  int status;
  const MeshArrays rel = read_quietly(dir + "/relative.obj", &err, &status);
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(rel.tris, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
  const MeshArrays disc = read_quietly(dir + "/disc.obj", &err, &status);
  ASSERT_EQ(status, 0) << err;
  ASSERT_EQ(disc.tris.size(), 3u * 298);
  for (size_t t = 0; t < disc.tris.size(); t += 3) {
    EXPECT_EQ(disc.tris[t], 0);
    EXPECT_EQ(disc.tris[t + 2], disc.tris[t + 1] + 1);
  }
}

std::vector<uint8_t> binary_stl(const std::vector<std::vector<float>>& facets) {
  std::vector<uint8_t> b(80, ' ');
  const uint32_t n = static_cast<uint32_t>(facets.size());
  b.insert(b.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
  for (const std::vector<float>& corners : facets) {
    std::vector<float> rec(3, 0.0f);
    rec.insert(rec.end(), corners.begin(), corners.end());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
    b.insert(b.end(), p, p + 48);
    b.insert(b.end(), {0, 0});
  }
  return b;
}

TEST(Formats, StlCornersWeldByValue) {
  const std::string dir = scratch_dir("formats-stl");
  // A square of two facets; the second names the origin as -0 and adds a
  // sliver whose corners weld into one point twice.
  ASSERT_TRUE(write_bytes(dir + "/square.stl", binary_stl({{0, 0, 0, 1, 0, 0, 1, 1, 0},
                                               {-0.0f, 0, -0.0f, 1, 1, 0, 0, 1, 0},
                                               {1, 1, 0, 1, 1, 0, 0, 0, 0}})));
  std::string err;
  int status;
  const MeshArrays m = read_quietly(dir + "/square.stl", &err, &status);
  ASSERT_EQ(status, 0) << err;
  // Points in order of first appearance; the origin keeps its +0.
  EXPECT_EQ(m.pts, (std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
  EXPECT_FALSE(std::signbit(m.pts[0]));
  EXPECT_EQ(m.tris, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));

  // Text STL goes to the other reader and welds the same way.
  write_text(dir + "/square_text.stl",
             "solid square\n"
             "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
             "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
             "endsolid square\n");
  const MeshArrays t = read_quietly(dir + "/square_text.stl", &err, &status);
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(t.pts, m.pts);
  EXPECT_EQ(t.tris, m.tris);
}

TEST(Formats, HostileFilesAreRefused) {
  const std::string dir = scratch_dir("formats-hostile");
  // A facet count that wraps 32-bit arithmetic to the file's size: not
  // taken for binary, and no facet read from it as text.
  std::vector<uint8_t> forged = binary_stl({{0, 0, 0, 1, 0, 0, 0, 1, 0}});
  const uint32_t wrapping = 85899346;  // 50 x this = 2^32 + 4
  memcpy(forged.data() + 80, &wrapping, 4);
  forged.resize(88);
  ASSERT_TRUE(write_bytes(dir + "/forged.stl", forged));
  ASSERT_TRUE(write_bytes(dir + "/nofacet.stl", binary_stl({})));
  const float nan = std::nanf("");
  ASSERT_TRUE(write_bytes(dir + "/nan.stl", binary_stl({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {nan, 0, 0, 1, 0, 0, 0, 1, 0}})));
  write_text(dir + "/zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\nf 1 2 4\n");
  // One polygon of 200,000 corners naming a point twice: left out, and
  // found without comparing every pair.
  std::string huge = "OFF\n200000 1 0\n";
  for (int i = 0; i < 200000; ++i) huge += std::to_string(i) + " 0 0\n";
  huge += "200000";
  for (int i = 0; i < 200000; ++i) huge += " " + std::to_string(i == 199999 ? 5 : i);
  write_text(dir + "/huge.off", huge + "\n");
  mkdir((dir + "/folder.obj").c_str(), 0755);
  // Counts far beyond what the files hold: refused before any point is
  // made, instead of a hundred million points of nothing.
  write_text(dir + "/counts.off", "OFF\n100000000 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  write_text(dir + "/counts.ply",
             "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 2000000000\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");

  // Files that send the library's PLY and OFF readers on from a failed
  // read: a property before any element (a crash), a header without its
  // end (an endless loop), a negative element count read as four billion,
  // corner counts of billions, a bad index, a comment line where the
  // counts belong.
  write_text(dir + "/property_first.ply", "ply\nformat ascii 1.0\nproperty float x\nend_header\n");
  write_text(dir + "/endless.ply", "ply\nformat ascii 1.0\nfoo\n");
  write_text(dir + "/negative.ply", "ply\nformat binary_little_endian 1.0\nelement extra -8\nend_header\n");
  write_text(dir + "/corners.ply",
             "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\nproperty list uint int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
             "4000000000 0 1 2\n");
  write_text(dir + "/corners.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4000000000 0 1 2\n");
  write_text(dir + "/bad_index.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 x\n");
  write_text(dir + "/comment.off", "OFF\n# made by hand\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n");
  // Headers that the library reads word by word differently from their
  // lines: a version glued to a "property" (taken for a property before
  // any element, a crash), counts glued to text ("-1x" read as four
  // billion, looped over without reading), and a binary list of an unknown
  // type, whose billions of corners the library "reads" without touching
  // the stream.
  write_text(dir + "/glued_version.ply",
             "ply\nformat binary_little_endian 1.0property float x\nelement vertex 3\nproperty float y\n"
             "property float\nelement face 1\nproperty list uchar int\nend_header\n");
  write_text(dir + "/glued_count.ply",
             "ply\nformat binary_little_endian 1.0\nelement e0 -1x\nelement e1 -1x\nelement e2 -1x\nend_header\n");
  write_text(dir + "/unknown_list.ply",
             "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
             "property float z\nelement face 1\nproperty list int foo vertex_indices\nend_header\n" +
                 std::string(36, '\0') + "\xff\xff\xff\x7f");
  // Numbers that the OBJ and text STL libraries take for 0 (or for the
  // digits before a comma); PLY and OFF stop at them.
  const std::string square_obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
  write_text(dir + "/nan.obj", square_obj + "v nan 7 7\nf 1 2 3\nf 1 3 4\n");
  write_text(dir + "/inf.obj", square_obj + "# far\n\n  v\t-inf 7 7\nf 1 2 3\nf 1 3 4\n");
  write_text(dir + "/comma.obj", square_obj + "v 1,5 2,5 7\nf 1 2 3\nf 1 3 4\n");
  write_text(dir + "/short.obj", "v 0 0 0\r\nv 1 0\r\nv 1 1 0\r\nf 1 2 3\r\n");
  write_text(dir + "/beyond.obj", "v 0 0 0\rv 1e39 0 0\rv 1 1 0\rf 1 2 3\r");
  const auto text_stl = [](const char* corner) {
    return std::string("solid s\nfacet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex ") +
           corner + "\n endloop\nendfacet\nendsolid s\n";
  };
  write_text(dir + "/nan_text.stl", text_stl("0 nan 0"));
  write_text(dir + "/comma_text.stl", text_stl("0 1,5 0"));
  write_text(dir + "/nan.ply",
             "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n");
  write_text(dir + "/comma.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1,5 0\n3 0 1 2\n");
  struct Case {
    const char* file;
    std::string err;
  };
  const Case cases[] = {
      {"property_first.ply", "maillage illisible : " + dir + "/property_first.ply\n"},
      {"endless.ply", "maillage illisible : " + dir + "/endless.ply\n"},
      {"negative.ply", "maillage illisible : " + dir +
                           "/negative.ply (plus de points ou de faces annonces que le fichier n'en contient)\n"},
      {"corners.ply", "maillage illisible : " + dir + "/corners.ply\n"},
      {"corners.off", "maillage illisible : " + dir + "/corners.off (lecture arretee ligne 7)\n"},
      {"bad_index.off", "maillage illisible : " + dir + "/bad_index.off (lecture arretee ligne 8)\n"},
      {"comment.off", "maillage illisible : " + dir + "/comment.off (lecture arretee ligne 2)\n"},
      {"glued_version.ply", "maillage illisible : " + dir + "/glued_version.ply\n"},
      {"glued_count.ply", "maillage illisible : " + dir +
                              "/glued_count.ply (plus de points ou de faces annonces que le fichier n'en contient)\n"},
      {"unknown_list.ply", "maillage illisible : " + dir + "/unknown_list.ply\n"},
      {"nan.obj", "maillage illisible : " + dir + "/nan.obj (ligne 4 : coordonnee illisible)\n"},
      {"inf.obj", "maillage illisible : " + dir + "/inf.obj (ligne 6 : coordonnee illisible)\n"},
      {"comma.obj", "maillage illisible : " + dir + "/comma.obj (ligne 4 : coordonnee illisible)\n"},
      {"short.obj", "maillage illisible : " + dir + "/short.obj (ligne 2 : coordonnee illisible)\n"},
      {"beyond.obj", "maillage illisible : " + dir + "/beyond.obj (ligne 2 : coordonnee au-dela de la simple precision)\n"},
      {"nan_text.stl", "maillage illisible : " + dir + "/nan_text.stl (ligne 6 : coordonnee illisible)\n"},
      {"comma_text.stl", "maillage illisible : " + dir + "/comma_text.stl (ligne 6 : coordonnee illisible)\n"},
      {"nan.ply", "maillage illisible : " + dir + "/nan.ply (lecture arretee ligne 11)\n"},
      {"comma.off", "maillage illisible : " + dir + "/comma.off (lecture arretee ligne 5)\n"},
      {"forged.stl", "maillage sans face : " + dir + "/forged.stl\n"},
      {"nofacet.stl", "maillage sans face : " + dir + "/nofacet.stl\n"},
      {"nan.stl", "maillage illisible : " + dir +
                      "/nan.stl (1 points aux coordonnees non finies ou au-dela de 1e15)\n"},
      {"zero.obj", "maillage illisible : " + dir + "/zero.obj (2 faces vers des sommets inexistants)\n"},
      {"huge.off", "maillage sans face : " + dir + "/huge.off\n"},
      {"folder.obj", "maillage illisible : " + dir + "/folder.obj (pas un fichier ordinaire)\n"},
      {"counts.off", "maillage illisible : " + dir +
                         "/counts.off (plus de points ou de faces annonces que le fichier n'en contient)\n"},
      {"counts.ply", "maillage illisible : " + dir +
                         "/counts.ply (plus de points ou de faces annonces que le fichier n'en contient)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string err;
    int status;
    read_quietly(dir + "/" + c.file, &err, &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, c.err);
  }
}

// Every file the tool writes replaces the old one whole or not at all,
// under a file size limit (ulimit -f) as into a pipe whose reader has gone.
TEST(Formats, FailedWritesKeepThePreviousFile) {
  const std::string dir = scratch_dir("formats-failed-write");
  write_arrays(dir + "/wall.obj", flat_wall_arrays());
  ASSERT_EQ(run_program(PELLUMATIC_MESH_BIN, {"prepare", dir + "/wall.obj", dir + "/in.bin", "--hole", "0"}).status, 0);
  ASSERT_EQ(run_binary({"--remesh", dir + "/in.bin", dir + "/out.bin"}).status, 0);
  const std::string old = "an earlier file\n";
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{"prepare", dir + "/wall.obj", dir + "/again.bin", "--hole", "0"}, dir + "/again.bin"},
      {{"assemble", dir + "/in.bin", dir + "/out.bin", dir + "/r.obj"}, dir + "/r.obj"},
      {{"assemble", dir + "/in.bin", dir + "/out.bin", dir + "/r.stl"}, dir + "/r.stl"},
      {{"render", dir + "/in.bin", dir + "/out.bin", dir + "/p.png"}, dir + "/p.png"},
      {{"render", dir + "/in.bin", dir + "/out.bin", dir + "/p.svg"}, dir + "/p.svg"},
  };
  for (const Case& c : cases) {
    // Into a pipe whose reader leaves after the first 4 KiB: a failed
    // write, not a death by SIGPIPE.
    const std::string fifo = dir + "/pipe" + c.target.substr(c.target.rfind('.'));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> to_fifo = c.args;
    std::replace(to_fifo.begin(), to_fifo.end(), c.target, fifo);
    const std::vector<std::string> with_fifo = entries_of(dir);
    RunResult piped;
    {
      const LeavingReader reader(fifo);
      piped = run_program(PELLUMATIC_MESH_BIN, to_fifo);
    }
    EXPECT_EQ(piped.status, 2) << piped.err;
    EXPECT_EQ(log_lines(piped.err).back(), "sortie inaccessible : " + fifo);
    EXPECT_EQ(entries_of(dir), with_fifo);
    unlink(fifo.c_str());

    SCOPED_TRACE(c.target);
    write_text(c.target, old);
    const std::vector<std::string> before = entries_of(dir);
    RunOptions limited;
    limited.file_size_limit = 512;
    const RunResult r = run_program(PELLUMATIC_MESH_BIN, c.args, limited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(log_lines(r.err).back(), "sortie inaccessible : " + c.target);
    EXPECT_EQ(text_of(read_bytes(c.target)), old);
    EXPECT_EQ(entries_of(dir), before);  // no temporary left behind
    // Unlimited, the same command replaces the file.
    ASSERT_EQ(run_program(PELLUMATIC_MESH_BIN, c.args).status, 0);
    EXPECT_NE(text_of(read_bytes(c.target)), old);
  }
}

}  // namespace
