// Hostile inputs end to end: degenerate geometry that must give a sound
// result or one clear message, and inputs the fuzzer found.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/output_check.h"
#include "fixtures.h"
#include "mesh/vec3.h"
#include "remesh/measures.h"
#include "support.h"

namespace {

const char* const kModes[] = {"--remesh", "--smooth", "--drape"};

// Small limits keep the degenerate runs quick without changing what they
// exercise.
const std::vector<std::string> kSmallLimits = {"--max-passes", "3",   "--max-faces",   "5000",
                                               "--cg-max",     "200", "--drap-passes", "2"};

FixtureMesh small_flat() {
  FlatHoleOptions o;
  o.contour_points = 12;
  o.rings = 2;
  return flat_wall_with_hole(o);
}

FixtureMesh scaled(FixtureMesh m, double s) {
  for (double& v : m.pts) v *= s;
  return m;
}

int32_t point_count(const FixtureMesh& m) { return static_cast<int32_t>(m.pts.size() / 3); }

int32_t add_point(FixtureMesh& m, double x, double y, double z) {
  m.pts.insert(m.pts.end(), {x, y, z});
  return point_count(m) - 1;
}

// Wall faces of zero area at contour point 0, which sizes the border
// target there: one with a repeated corner, one over three collinear
// points (0, 12 and 24 lie on the x axis, one ring apart).
FixtureMesh zero_area_wall_faces() {
  FixtureMesh m = small_flat();
  m.faces.insert(m.faces.end(), {0, 0, 12, 0, 12, 24});
  return m;
}

// An extra cap triangle with a repeated corner.
FixtureMesh zero_area_cap_triangles() {
  FixtureMesh m = small_flat();
  const int32_t apex = point_count(m) - 1;
  m.cap.insert(m.cap.end(), {apex, 0, 0});
  return m;
}

// Cap apex on the contour point 0: the two fan triangles at point 0 have
// zero area and an edge of zero length.
FixtureMesh cap_apex_on_contour() {
  FixtureMesh m = small_flat();
  const int32_t apex = point_count(m) - 1;
  for (int k = 0; k < 3; ++k) m.pts[3 * apex + k] = m.pts[k];
  return m;
}

// Every wall point given twice: the faces use the copies on odd positions.
FixtureMesh duplicated_points() {
  FixtureMesh m = small_flat();
  const int32_t np = point_count(m);
  m.pts.insert(m.pts.end(), m.pts.begin(), m.pts.end());
  for (size_t i = 1; i < m.faces.size(); i += 2) m.faces[i] += np;
  return m;
}

// The contour passes twice through point 0 and once more, at once, through
// point 5: a zero-length contour edge.
FixtureMesh contour_with_repeats() {
  FixtureMesh m = small_flat();
  std::vector<int32_t> c;
  for (int32_t v : m.contour) {
    c.push_back(v);
    if (v == 5) c.push_back(5);
  }
  c.push_back(0);
  m.contour = c;
  return m;
}

// The contour is the outer ring of the wall, not the border of the cap.
FixtureMesh cap_not_bounded_by_contour() {
  FixtureMesh m = small_flat();
  for (int32_t& v : m.contour) v += 24;
  return m;
}

// Wall, contour and cap all on one line.
FixtureMesh collinear() {
  FixtureMesh m;
  for (int i = 0; i < 8; ++i) add_point(m, i, 0, 0);
  m.faces = {0, 1, 2, 2, 3, 4, 4, 5, 6};
  m.contour = {1, 3, 5, 7};
  m.cap = {1, 3, 5, 1, 5, 7};
  return m;
}

FixtureMesh single_triangle_cap() {
  FixtureMesh m;
  add_point(m, 0, 0, 0);
  add_point(m, 8, 0, 0);
  add_point(m, 0, 8, 0);
  add_point(m, 8, 8, 0);
  m.faces = {1, 3, 2};
  m.contour = {0, 1, 2};
  m.cap = {0, 1, 2};
  return m;
}

FixtureMesh one_face_wall() {
  FixtureMesh m = small_flat();
  m.faces.resize(3);
  return m;
}

// Every point at the same place: nothing has a length, an area or a normal.
FixtureMesh coincident_points() {
  FixtureMesh m = small_flat();
  for (size_t i = 0; i < m.pts.size(); ++i) m.pts[i] = 1.0;
  return m;
}

// The cap given twice over: every interior edge has four triangles.
FixtureMesh doubled_cap() {
  FixtureMesh m = small_flat();
  m.cap.insert(m.cap.end(), m.cap.begin(), m.cap.end());
  return m;
}

// Every other cap triangle turned over.
FixtureMesh mixed_orientation_cap() {
  FixtureMesh m = small_flat();
  for (size_t t = 0; t < m.cap.size(); t += 6) std::swap(m.cap[t + 1], m.cap[t + 2]);
  return m;
}

struct Degenerate {
  const char* name;
  FixtureMesh mesh;
  const char* err;  // the one line of a refused input, or null: status 0
};

std::vector<Degenerate> degenerate_cases() {
  return {
      {"zero-area wall faces", zero_area_wall_faces(), nullptr},
      {"zero-area cap triangle", zero_area_cap_triangles(), nullptr},
      {"cap apex on the contour", cap_apex_on_contour(), nullptr},
      {"duplicated points", duplicated_points(), nullptr},
      {"all points coincident", coincident_points(), nullptr},
      {"contour with repeated points", contour_with_repeats(), nullptr},
      {"cap not bounded by the contour", cap_not_bounded_by_contour(), nullptr},
      {"cap given twice (non-manifold)", doubled_cap(), nullptr},
      {"cap of mixed orientation", mixed_orientation_cap(), nullptr},
      {"collinear wall, contour and cap", collinear(), nullptr},
      {"cap of a single triangle", single_triangle_cap(), nullptr},
      {"wall of one face", one_face_wall(), nullptr},
      {"tiny scale (1e-9)", scaled(small_flat(), 1e-9), nullptr},
      {"huge scale (1e9)", scaled(small_flat(), 1e9), nullptr},
      {"beyond 1e15 mm", scaled(small_flat(), 1e15), "points illisibles\n"},
  };
}

// One run with a previous output in place: a success replaces it with a
// sound file and a log free of NaN and infinities, a failure prints exactly
// `err` and leaves the previous file byte for byte.
void expect_sound_run(const std::string& in, const std::string& out, int32_t np, int mode,
                      const char* err, const std::string& what) {
  const std::vector<uint8_t> previous = {'o', 'l', 'd'};
  ASSERT_TRUE(write_bytes(out, previous));
  std::vector<std::string> args = {kModes[mode], in, out};
  args.insert(args.end(), kSmallLimits.begin(), kSmallLimits.end());
  const RunResult r = run_binary(args);
  const std::string at = what + " " + kModes[mode];
  EXPECT_EQ(r.out, "") << at;
  if (err) {
    EXPECT_EQ(r.status, 2) << at;
    EXPECT_EQ(r.err, err) << at;
    EXPECT_EQ(read_bytes(out), previous) << at;
    return;
  }
  ASSERT_EQ(r.status, 0) << at << "\n" << r.err;
  EXPECT_EQ(output_check::fault(read_bytes(out), np, static_cast<output_check::Blocks>(mode)), "")
      << at;
  for (const std::string& line : log_lines(r.err)) {
    EXPECT_EQ(line.find("nan"), std::string::npos) << at << ": " << line;
    EXPECT_EQ(line.find("inf"), std::string::npos) << at << ": " << line;
  }
}

TEST(Hostile, DegenerateGeometryGivesASoundResultOrOneMessage) {
  const std::string dir = scratch_dir("degenerate");
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  for (const Degenerate& d : degenerate_cases()) {
    ASSERT_TRUE(write_input_file(in, d.mesh));
    for (int mode = 0; mode < 3; ++mode)
      expect_sound_run(in, out, point_count(d.mesh), mode, d.err, d.name);
  }
}

void put_i32(std::vector<uint8_t>& b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); }

// Every input message, in every mode, with a previous output in place: the
// one line, status 2, and the previous output byte for byte.
TEST(Hostile, EveryInputMessageLeavesThePreviousOutput) {
  const std::string dir = scratch_dir("input-messages");
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  const FixtureMesh mesh = small_flat();
  const std::vector<uint8_t> valid = encode_input(mesh);
  const size_t np = mesh.pts.size() / 3, nf = mesh.faces.size() / 3, n = mesh.contour.size();
  const size_t at_nf = 4 + 24 * np, at_n = at_nf + 4 + 12 * nf, at_m = at_n + 4 + 4 * n;
  struct Case {
    const char* err;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"np invalide\n", {2, 0, 0, 0}},
      {"points illisibles\n", std::vector<uint8_t>(valid.begin(), valid.begin() + at_nf - 1)},
      {"nf invalide\n", valid},
      {"faces illisibles\n", valid},
      {"n invalide\n", valid},
      {"contour illisible\n", valid},
      {"m invalide\n", std::vector<uint8_t>(valid.begin(), valid.begin() + at_m)},
      {"cap illisible\n", valid},
  };
  put_i32(cases[2].bytes, at_nf, 0);
  put_i32(cases[3].bytes, at_nf + 4, static_cast<int32_t>(np));
  put_i32(cases[4].bytes, at_n, 2);
  put_i32(cases[5].bytes, at_n + 4, -1);
  put_i32(cases[7].bytes, at_m + 4 + 8, static_cast<int32_t>(np));
  const std::vector<uint8_t> previous = {'o', 'l', 'd'};
  ASSERT_TRUE(write_bytes(out, previous));
  for (const Case& c : cases) {
    ASSERT_TRUE(write_bytes(in, c.bytes));
    for (const char* mode : kModes) {
      const RunResult r = run_binary({mode, in, out});
      EXPECT_EQ(r.status, 2) << c.err << mode;
      EXPECT_EQ(r.err, c.err) << mode;
    }
  }
  for (const std::string& missing : {dir + "/missing.bin", dir}) {
    const RunResult r = run_binary({"--drape", missing, out});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "entree illisible : " + missing + "\n");
  }
  EXPECT_EQ(read_bytes(out), previous);
}

// The seeds of the fuzzer and the inputs it found faults with, each named
// regress-*.bin. Every one must give a sound output or one line.
std::string corpus_dir() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../fuzz/corpus";
}

std::vector<std::string> corpus_files() {
  std::vector<std::string> names;
  DIR* d = opendir(corpus_dir().c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// What each fuzzer finding must give now.
struct Regression {
  const char* file;
  const char* err;  // null: status 0
};

const Regression kRegressions[] = {
    // Coordinates near 1e308: edge lengths and midpoints overflowed and the
    // output held infinities.
    {"regress-huge-coordinates.bin", "points illisibles\n"},
};

TEST(Hostile, FuzzFindingsAreFixed) {
  const std::string dir = scratch_dir("regressions");
  const std::string out = dir + "/out.bin";
  for (const Regression& c : kRegressions) {
    const std::string in = corpus_dir() + "/" + c.file;
    const std::vector<uint8_t> bytes = read_bytes(in);
    ASSERT_GE(bytes.size(), 4u) << c.file;
    int32_t np;
    memcpy(&np, bytes.data(), 4);
    for (int mode = 0; mode < 3; ++mode) expect_sound_run(in, out, np, mode, c.err, c.file);
  }
}

TEST(Hostile, EveryCorpusInputGivesASoundResultOrOneLine) {
  const std::string dir = scratch_dir("corpus");
  const std::string out = dir + "/out.bin";
  const std::vector<std::string> files = corpus_files();
  ASSERT_GE(files.size(), 10u) << corpus_dir();
  for (const std::string& name : files) {
    const std::string in = corpus_dir() + "/" + name;
    for (int m = 0; m < 3; ++m) {
      const char* mode = kModes[m];
      const std::vector<uint8_t> previous = {'o', 'l', 'd'};
      ASSERT_TRUE(write_bytes(out, previous));
      std::vector<std::string> args = {mode, in, out};
      args.insert(args.end(), kSmallLimits.begin(), kSmallLimits.end());
      const RunResult r = run_binary(args);
      if (r.status == 0) {
        int32_t np;
        memcpy(&np, read_bytes(in).data(), 4);
        EXPECT_EQ(output_check::fault(read_bytes(out), np, static_cast<output_check::Blocks>(m)),
                  "")
            << name << " " << mode;
        continue;
      }
      EXPECT_EQ(r.status, 2) << name << " " << mode << "\n" << r.err;
      EXPECT_EQ(log_lines(r.err).size(), 1u) << name << " " << mode << "\n" << r.err;
      EXPECT_EQ(read_bytes(out), previous) << name << " " << mode;
    }
  }
}

// Remeshes that must never leave a sliver of nothing: flat openings whose
// contour edges are longer than the inner targets allow, so that the spokes
// of the triangles on them are split pass after pass. Every output must hold
// no zero-area triangle, none turned against the wall and no smallest angle
// that reads 0; and the passes must settle instead of making the cap worse
// the longer they run.

// A flat opening shaped as a five-tipped star, its contour points 2.2 to
// 3.6 mm apart: with --far 1.5 every contour edge is longer than two
// spokes may be.
FixtureMesh star_hole(double radius, double depth) {
  FlatHoleOptions o;
  o.hole_radius = radius;
  o.star_tips = 5;
  o.star_depth = depth;
  return flat_wall_with_hole(o);
}

// What the cap of a remesh output is made of, measured as the remesher
// measures it. Every fixture here is flat with +z normals.
struct CapShape {
  int64_t zero_area = 0;  // normal exactly zero
  int64_t against_wall = 0;  // normal pointing to -z
  int64_t reads_zero = 0;  // smallest angle 0 by tri_min_angle
};

CapShape cap_shape(const FixtureMesh& in, const std::vector<uint8_t>& out) {
  std::vector<double> pos = in.pts;
  int32_t c = 0, t = 0;
  memcpy(&c, out.data(), 4);
  const size_t at = 4 + 24 * static_cast<size_t>(c);
  pos.resize(pos.size() + 3 * static_cast<size_t>(c));
  memcpy(pos.data() + in.pts.size(), out.data() + 4, 24 * static_cast<size_t>(c));
  memcpy(&t, out.data() + at, 4);
  std::vector<int32_t> tris(3 * static_cast<size_t>(t));
  memcpy(tris.data(), out.data() + at + 4, 12 * static_cast<size_t>(t));
  CapShape s;
  for (size_t i = 0; i < tris.size(); i += 3) {
    const double* p[3];
    for (int k = 0; k < 3; ++k) p[k] = pos.data() + 3 * static_cast<size_t>(tris[i + k]);
    double n[3];
    tri_normal3(p[0], p[1], p[2], n);
    s.zero_area += n[0] == 0 && n[1] == 0 && n[2] == 0;
    s.against_wall += n[2] < 0;
    s.reads_zero += !(tri_min_angle(p[0], p[1], p[2]) > 0);
  }
  return s;
}

// One thread: results do not depend on the count, and a long remesh starts
// many short parallel fills that a loaded machine would make slow.
const RunOptions kOneThread = {{{"OMP_NUM_THREADS", "1"}}};

struct SliverCase {
  const char* name;
  FixtureMesh mesh;
  std::vector<std::string> options;
};

// Before the refusals of unsound splits and flips these gave, in order:
// 22, 128 and 18,066 zero-area triangles, 0, 8 and 5,812 turned over, and
// the last grew from 7,050 triangles at 40 passes to 39,938 at 100.
std::vector<SliverCase> sliver_cases() {
  return {
      {"star, far 1.5", star_hole(10, 0.2), {"--far", "1.5"}},
      {"deep star, far 1.5", star_hole(12, 0.3), {"--far", "1.5"}},
      {"round hole, far 0.5, 100 passes",
       flat_wall_with_hole(),
       {"--far", "0.5", "--max-passes", "100"}},
      {"zero-area cap triangle", zero_area_cap_triangles(), {}},
  };
}

TEST(Hostile, NoRemeshLeavesAZeroAreaOrFoldedTriangle) {
  const std::string dir = scratch_dir("cap-soundness");
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  for (const SliverCase& c : sliver_cases()) {
    ASSERT_TRUE(write_input_file(in, c.mesh));
    std::vector<std::string> args = {"--remesh", in, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_binary(args, kOneThread);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // Every case settles by the stop rule, well before its pass limit.
    EXPECT_NE(r.err.find("  remaillage : stable apres "), std::string::npos) << c.name;
    const std::vector<uint8_t> bytes = read_bytes(out);
    const int32_t np = static_cast<int32_t>(c.mesh.pts.size() / 3);
    ASSERT_EQ(output_check::fault(bytes, np, output_check::Blocks::remesh), "") << c.name;
    const CapShape s = cap_shape(c.mesh, bytes);
    EXPECT_EQ(s.zero_area, 0) << c.name;
    EXPECT_EQ(s.against_wall, 0) << c.name;
    EXPECT_EQ(s.reads_zero, 0) << c.name;
  }
}

// Once settled the cap stays as it is: a pass limit ten times higher gives
// the same bytes, where the passes used to go on splitting until the face
// ceiling.
TEST(Hostile, MorePassesDoNotMakeTheCapWorse) {
  const std::string dir = scratch_dir("cap-more-passes");
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  ASSERT_TRUE(write_input_file(in, flat_wall_with_hole()));
  std::vector<std::vector<uint8_t>> results;
  for (const char* passes : {"100", "1000"}) {
    const RunResult r =
        run_binary({"--remesh", in, out, "--far", "0.5", "--max-passes", passes}, kOneThread);
    ASSERT_EQ(r.status, 0) << passes << "\n" << r.err;
    results.push_back(read_bytes(out));
  }
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
