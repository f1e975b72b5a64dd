// The sliver clean-up after the remesh (--relax N): on its own, what it may
// and may not change; and in whole runs, that it is off by default, the
// same for any thread count, logged only when on, and that the finished
// cap keeps no triangle thinner than the contour's sharpest tooth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "remesh/measures.h"
#include "remesh/relax.h"
#include "remesh_cases.h"
#include "support.h"

namespace {

const double k_deg = 180.0 / 3.141592653589793;

double least_angle(const TestCap& cap) {
  double least = INFINITY;
  for (const Tri& t : cap.tris())
    least = std::min(least, tri_min_angle(cap.pos(t[0]), cap.pos(t[1]), cap.pos(t[2])));
  return least * k_deg;
}

// Every directed edge of the cap with the number of triangles running
// along it.
std::map<std::pair<int32_t, int32_t>, int> directed_edges(const TestCap& cap) {
  std::map<std::pair<int32_t, int32_t>, int> edges;
  for (const Tri& t : cap.tris())
    for (int k = 0; k < 3; ++k) edges[{t[k], t[(k + 1) % 3]}] += 1;
  return edges;
}

struct RelaxCase {
  const char* name;
  std::vector<double> pts;  // wall points first
  int32_t np;
  std::vector<Tri> tris;
  std::vector<int32_t> contour;
  int64_t teeth;     // chords expected to be split
  double least_min;  // the smallest angle must reach this, degrees
};

// Flat caps in z = 0 with +z normals.
std::vector<RelaxCase> relax_cases() {
  return {
      // A tooth: contour point 1 dips 0.4 mm under the chord 0-2, so the
      // triangle of the three wall points 0, 1, 2 has 5.7 degree angles
      // that no flip and no move of a created point can mend.
      {"tooth",
       {0, 0, 0, 4, -0.4, 0, 8, 0, 0, 8, 8, 0, 0, 8, 0, 4, 4, 0},
       5,
       {{0, 1, 2}, {0, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 0, 5}},
       {0, 1, 2, 3, 4},
       1,
       15.0},
      // The same with contour point 1 on the chord: wall points in a
      // row, and a triangle without area that no flip may remove.
      {"wall points in a row",
       {0, 0, 0, 4, 0, 0, 8, 0, 0, 8, 8, 0, 0, 8, 0, 4, 4, 0},
       5,
       {{0, 1, 2}, {0, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 0, 5}},
       {0, 1, 2, 3, 4},
       1,
       12.0},
      // A square of eight wall points around one created point pushed
      // close to the side 0-1-2: its triangles there are slivers.
      {"off-centre point",
       {0, 0, 0, 4, 0, 0, 8, 0, 0, 8, 4, 0, 8, 8, 0, 4, 8, 0, 0, 8, 0, 0, 4, 0, 4, 0.3, 0},
       8,
       {{0, 1, 8}, {1, 2, 8}, {2, 3, 8}, {3, 4, 8}, {4, 5, 8}, {5, 6, 8}, {6, 7, 8}, {7, 0, 8}},
       {0, 1, 2, 3, 4, 5, 6, 7},
       0,
       40.0},
  };
}

// The clean-up raises the smallest angle, leaves every wall point where it
// was and every contour edge in exactly one triangle running the same way,
// keeps every triangle facing +z with some area, and keeps the created
// points in the plane of the cap.
TEST(Relax, MendsSliversWithoutTouchingTheWall) {
  for (const RelaxCase& k : relax_cases()) {
    SCOPED_TRACE(k.name);
    reset_params();
    g_par.relax = 1000000;
    TestCap cap(k.pts, k.np, k.tris, k.contour, 1.0);
    const double before = least_angle(cap);
    const auto edges_before = directed_edges(cap);
    testing::internal::CaptureStderr();
    relax(&cap.V, &cap.T, &cap.K, cap.np);
    const std::string log = testing::internal::GetCapturedStderr();
    g_par = k_default_params;

    EXPECT_GT(least_angle(cap), before);
    EXPECT_GE(least_angle(cap), k.least_min);
    EXPECT_EQ(cap.V.count, static_cast<int64_t>(k.pts.size() / 3) + k.teeth);
    for (int64_t i = 0; i < 3 * static_cast<int64_t>(k.np); ++i) EXPECT_EQ(cap.V.pos[i], k.pts[i]);
    const auto edges_after = directed_edges(cap);
    for (size_t j = 0; j < k.contour.size(); ++j) {
      const std::pair<int32_t, int32_t> e = {k.contour[j], k.contour[(j + 1) % k.contour.size()]};
      EXPECT_EQ(edges_before.at(e), 1);
      ASSERT_TRUE(edges_after.count(e)) << e.first << "-" << e.second;
      EXPECT_EQ(edges_after.at(e), 1);
    }
    for (const Tri& t : cap.tris()) EXPECT_GT(normal_z(cap.V, t), 1e-6);
    for (int64_t v = k.np; v < cap.V.count; ++v) EXPECT_EQ(cap.V.pos[3 * v + 2], 0.0);
    // Asked for many rounds, it stops once a round moves and flips nothing.
    int rounds = 0, teeth = -1;
    ASSERT_EQ(sscanf(log.c_str(), "  relaxation : %d tour(s), %d dent(s) coupee(s), ", &rounds, &teeth), 2)
        << log;
    EXPECT_LE(rounds, 5) << log;
    EXPECT_EQ(teeth, k.teeth);
  }
}

// A cap of one sliver whose three edges are all contour edges has nothing
// that may change: it comes back as it was.
TEST(Relax, LeavesACapOfContourEdgesAlone) {
  reset_params();
  g_par.relax = 2;
  const std::vector<double> pts = {0, 0, 0, 4, 0.2, 0, 8, 0, 0};
  TestCap cap(pts, 3, {{0, 2, 1}}, {0, 2, 1}, 1.0);
  testing::internal::CaptureStderr();
  relax(&cap.V, &cap.T, &cap.K, cap.np);
  testing::internal::GetCapturedStderr();
  g_par = k_default_params;
  EXPECT_EQ(cap.V.count, 3);
  EXPECT_EQ(cap.tris(), (std::vector<Tri>{{0, 2, 1}}));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(cap.V.pos[i], pts[i]);
}

// A tooth of the contour that leaves the plane of the cap beside it: wall
// points 0, 1, 2 with an 8.1 degree angle at point 1, which stands 2 mm
// above the chord 0-2, and a created point 5 beyond the chord, 1 mm up.
// In this folded cap a point on the chord would give triangles rounder
// than the tooth, but both would share the tooth's angle at point 1, and
// once the fairing has drawn the cap flat one of them has half of it: the
// chord stays whole, and so does the tooth's triangle.
TEST(Relax, LeavesWholeAToothThatAFlatCapWouldHalve) {
  reset_params();
  g_par.relax = 3;
  const std::vector<double> pts = {0, -0.2, 0, 2, 0, 2, 0, 0.2, 0, -3, 3, 0, -3, -3, 0, -1, 0, 1};
  const std::vector<Tri> tris = {{0, 1, 2}, {0, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 0, 5}};
  TestCap cap(pts, 5, tris, {0, 1, 2, 3, 4}, 1.0);
  testing::internal::CaptureStderr();
  relax(&cap.V, &cap.T, &cap.K, cap.np);
  const std::string log = testing::internal::GetCapturedStderr();
  g_par = k_default_params;
  int rounds = 0, teeth = -1;
  ASSERT_EQ(sscanf(log.c_str(), "  relaxation : %d tour(s), %d dent(s) coupee(s), ", &rounds, &teeth), 2)
      << log;
  EXPECT_EQ(teeth, 0);
  EXPECT_EQ(cap.V.count, 6);
  EXPECT_EQ(cap.tris()[0], (Tri{0, 1, 2}));
  EXPECT_NEAR(least_angle(cap), 2 * asin(0.2 / sqrt(8.04)) * k_deg, 1e-9);
}

// The relaxation of positions other than the store's (the faired ones),
// on the plane z = 0 and on a tilted plane: the given positions' smallest
// angle rises, the created point stays in the plane it was given on, the
// wall points and the triangles stay as they were, and the store's own
// positions are not touched. The "off-centre point" square, its created
// point centred in the store but 0.3 mm from the side 0-1-2 in the
// positions given, is mended by the step toward the mean of the
// neighbours; a fan over a hexagon with a short contour edge 1-2, its
// created point already at the mean and 9.3 degrees at that edge, only by
// the step that opens the thin corner.
TEST(Relax, PositionsAfterTheFairingAreRelaxedInTheirOwnSurface) {
  const std::vector<RelaxCase> cases = relax_cases();
  struct Case {
    const char* name;
    std::vector<double> pts;  // as given; the store has them too, but for `store_moved`
    int32_t np;
    std::vector<Tri> tris;
    std::vector<int32_t> contour;
    std::vector<double> store_moved;  // created point's x, y in the store, if it differs
    double least_min;
  };
  const double cx = 19.4 / 6, cy = 15.15 / 6;
  const std::vector<Case> positions = {
      {"off-centre point", cases[2].pts, cases[2].np, cases[2].tris, cases[2].contour, {4.0, 4.0}, 40.0},
      {"short contour edge",
       {0, 0, 0, 4, 0, 0, 4.4, 0.15, 0, 7, 3, 0, 4, 7, 0, 0, 5, 0, cx, cy, 0},
       6,
       {{0, 1, 6}, {1, 2, 6}, {2, 3, 6}, {3, 4, 6}, {4, 5, 6}, {5, 0, 6}},
       {0, 1, 2, 3, 4, 5},
       {},
       14.0},
  };
  for (const Case& k : positions) {
    for (double slope : {0.0, 0.4}) {
      SCOPED_TRACE(std::string(k.name) + " slope " + std::to_string(slope));
      reset_params();
      g_par.relax = 50;
      std::vector<double> store = k.pts;
      const size_t c = 3 * static_cast<size_t>(k.np);
      if (!k.store_moved.empty()) store[c] = k.store_moved[0], store[c + 1] = k.store_moved[1];
      TestCap cap(store, k.np, k.tris, k.contour, 1.0);
      std::vector<double> pos = k.pts;
      for (size_t v = 0; v < pos.size() / 3; ++v) pos[3 * v + 2] = slope * pos[3 * v];
      const std::vector<double> wall_before(pos.begin(), pos.begin() + c);
      auto least_at = [&](const std::vector<double>& p) {
        double least = INFINITY;
        for (const Tri& t : cap.tris())
          least = std::min(least, tri_min_angle(&p[3 * t[0]], &p[3 * t[1]], &p[3 * t[2]]));
        return least * k_deg;
      };
      const double before = least_at(pos);
      const std::vector<Tri> tris_before = cap.tris();
      testing::internal::CaptureStderr();
      relax_positions(&cap.V, &cap.T, cap.np, pos.data());
      const std::string log = testing::internal::GetCapturedStderr();
      g_par = k_default_params;
      EXPECT_LT(before, 10.0);
      EXPECT_GE(least_at(pos), k.least_min) << log;
      EXPECT_EQ(std::vector<double>(pos.begin(), pos.begin() + c), wall_before);
      EXPECT_NEAR(pos[c + 2], slope * pos[c], 1e-12);
      EXPECT_EQ(cap.tris(), tris_before);
      for (size_t i = 0; i < store.size(); ++i) EXPECT_EQ(cap.V.pos[i], store[i]);
      EXPECT_EQ(log.rfind("  relaxation du lissage : ", 0), 0u) << log;
    }
  }
}

// A flat square of n x n cells of 1 mm, two triangles a cell: the points of
// its rim are wall points (first, in contour order), the others created
// points, each drawn off its place in the grid by up to 0.3 mm along x and
// y (the draw of the seed).
RelaxCase jittered_grid(int n, int seed) {
  RelaxCase k = {"jittered grid", {}, 4 * n, {}, {}, 0, 0.0};
  std::vector<int32_t> id((n + 1) * (n + 1), -1);
  auto at = [&](int i, int j) -> int32_t& { return id[j * (n + 1) + i]; };
  int32_t next = 0;
  for (int i = 0; i < n; ++i) at(i, 0) = next++;
  for (int j = 0; j < n; ++j) at(n, j) = next++;
  for (int i = n; i > 0; --i) at(i, n) = next++;
  for (int j = n; j > 0; --j) at(0, j) = next++;
  for (int32_t v = 0; v < next; ++v) k.contour.push_back(v);
  for (int j = 1; j < n; ++j)
    for (int i = 1; i < n; ++i) at(i, j) = next++;
  k.pts.resize(3 * static_cast<size_t>(next));
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const bool created = at(i, j) >= k.np;
      double* p = &k.pts[3 * static_cast<size_t>(at(i, j))];
      p[0] = i + (created ? jitter(rng) : 0.0);
      p[1] = j + (created ? jitter(rng) : 0.0);
      p[2] = 0;
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      k.tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      k.tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return k;
}

// Rounds and moves in a relaxation's line, and for the clean-up its flips
// (-1 when the line has none).
struct RelaxLine {
  int rounds = -1;
  long long moves = -1, flips = -1;
};

RelaxLine relax_line(const std::string& log) {
  RelaxLine l;
  long long teeth = 0;
  if (sscanf(log.c_str(), "  relaxation : %d tour(s), %lld dent(s) coupee(s), %lld deplacement(s), %lld",
             &l.rounds, &teeth, &l.moves, &l.flips) == 4)
    return l;
  sscanf(log.c_str(), "  relaxation du lissage : %d tour(s), %lld deplacement(s)", &l.rounds, &l.moves);
  return l;
}

// Both relaxations stop before their limit once a round moves nothing (and
// flips nothing): every created point has settled then, so a second
// relaxation from where the first left the cap moves nothing and stops at
// its first round. A round must not pass over a point whose star changed,
// by a move or a flip, since it last stood still (on the grid of 12, a
// round that missed the flips' changes left points unsettled), and a flip
// loop resumed around the points that moved must know every one of them.
TEST(Relax, StopsOnlyWhereEveryPointHasSettled) {
  const struct {
    int cells, seed;
  } grids[] = {{8, 3}, {12, 2}};
  for (const auto& grid : grids) {
    const RelaxCase k = jittered_grid(grid.cells, grid.seed);
    for (const bool faired : {false, true}) {
      SCOPED_TRACE(std::to_string(grid.cells) + (faired ? " faired positions" : " clean-up"));
      reset_params();
      g_par.relax = 1000;
      TestCap cap(k.pts, k.np, k.tris, k.contour, 1.0);
      std::vector<double> pos = k.pts;
      auto run = [&]() {
        testing::internal::CaptureStderr();
        if (faired)
          relax_positions(&cap.V, &cap.T, cap.np, pos.data());
        else
          relax(&cap.V, &cap.T, &cap.K, cap.np);
        return testing::internal::GetCapturedStderr();
      };
      const std::string first = run(), second = run();
      g_par = k_default_params;
      const RelaxLine a = relax_line(first), b = relax_line(second);
      EXPECT_GT(a.rounds, 2) << first;
      EXPECT_LT(a.rounds, 1000) << first;
      EXPECT_GT(a.moves, 49) << first;
      EXPECT_EQ(b.rounds, 1) << second;
      EXPECT_EQ(b.moves, 0) << second;
      EXPECT_EQ(b.flips, faired ? -1 : 0) << second;
    }
  }
}

// A flat wall around a hole whose contour zigzags: every other contour
// point pulled 15 % toward the centre, as a hole cut along a mesh's faces
// is jagged.
FixtureMesh jagged_hole() {
  FlatHoleOptions o;
  o.contour_points = 32;
  FixtureMesh m = flat_wall_with_hole(o);
  for (size_t j = 1; j < m.contour.size(); j += 2) {
    double* p = &m.pts[3 * m.contour[j]];
    p[0] *= 0.85;
    p[1] *= 0.85;
  }
  return m;
}

std::string write_jagged(const std::string& dir) {
  const std::string in = dir + "/in.bin";
  EXPECT_TRUE(write_input_file(in, jagged_hole()));
  return in;
}

// Off by default: --relax 0 writes the same bytes and log as no option, and
// the clean-up's line appears only when it is on, right after the remesh's
// own lines.
TEST(RelaxRun, OnlyWhenAskedFor) {
  const std::string dir = scratch_dir("relax_default");
  const std::string in = write_jagged(dir);
  const RunResult plain = run_binary({"--drape", in, dir + "/plain.bin"});
  const RunResult zero = run_binary({"--drape", in, dir + "/zero.bin", "--relax", "0"});
  const RunResult on = run_binary({"--drape", in, dir + "/on.bin", "--relax", "2"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(zero.status, 0) << zero.err;
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(read_bytes(dir + "/zero.bin"), read_bytes(dir + "/plain.bin"));
  EXPECT_EQ(without_seconds(zero.err), without_seconds(plain.err));
  EXPECT_EQ(plain.err.find("relaxation"), std::string::npos);
  const std::vector<std::string> lines = log_lines(on.err);
  size_t at = 0;
  while (at < lines.size() && lines[at].find(" ; arete max ") == std::string::npos) ++at;
  ASSERT_LT(at + 1, lines.size()) << on.err;
  EXPECT_EQ(lines[at + 1].rfind("  relaxation : 2 tour(s), ", 0), 0u) << on.err;
  EXPECT_NE(read_bytes(dir + "/on.bin"), read_bytes(dir + "/plain.bin"));
}

// A flat wall whose round hole has one sharp tooth: contour point 0 drawn
// 3.75 mm out and 3 mm up, with every ring of the wall along it, and its
// neighbours turned to 1.5 degrees from it, so that the tooth (71, 0, 1)
// has a 6.2 degree angle at point 0, the contour's sharpest. The cap is
// that tooth and a fan from a centre point 2 mm up, so it folds at the
// tooth's chord 71-1.
FixtureMesh folded_tooth_hole() {
  FlatHoleOptions o;
  o.contour_points = 72;
  o.apex_z = 2.0;
  FixtureMesh m = flat_wall_with_hole(o);
  const int n = o.contour_points;
  const double turn = 1.5 / k_deg;
  for (int ring = 0; ring <= o.rings; ++ring) {
    double* tip = &m.pts[3 * (ring * n)];
    tip[0] += 3.75;
    tip[2] = 3.0;
    for (const int side : {1, n - 1}) {
      double* p = &m.pts[3 * (ring * n + side)];
      const double r = hypot(p[0], p[1]);
      p[0] = r * cos(turn);
      p[1] = side == 1 ? r * sin(turn) : -r * sin(turn);
    }
  }
  const int32_t centre = (o.rings + 1) * n;
  m.cap = {n - 1, 0, 1, centre, n - 1, 1};
  for (int32_t i = 1; i + 1 < n; ++i) m.cap.insert(m.cap.end(), {centre, i, i + 1});
  return m;
}

// Smallest angle (degrees) of the cap in a run's output on m, at its last
// block of positions: the faired one, or the draped one.
double output_least_angle(const std::vector<uint8_t>& b, const FixtureMesh& m, bool draped) {
  const size_t np = m.pts.size() / 3;
  int32_t c = 0, t = 0;
  EXPECT_GE(b.size(), 8u);
  if (b.size() < 8) return -1;
  memcpy(&c, &b[0], 4);
  memcpy(&t, &b[4 + 24 * static_cast<size_t>(c)], 4);
  const size_t block = 24 * static_cast<size_t>(c), tris = 8 + block;
  const size_t at = tris + 12 * static_cast<size_t>(t) + (draped ? block : 0);
  EXPECT_EQ(b.size(), at + block + (draped ? 8 : 0));
  if (b.size() < at + block) return -1;
  std::vector<double> pos(m.pts);
  pos.resize(3 * (np + c));
  memcpy(&pos[3 * np], &b[at], block);
  double least = INFINITY;
  for (int32_t k = 0; k < t; ++k) {
    int32_t v[3];
    memcpy(v, &b[tris + 12 * static_cast<size_t>(k)], 12);
    least = std::min(least, tri_min_angle(&pos[3 * v[0]], &pos[3 * v[1]], &pos[3 * v[2]]));
  }
  return least * k_deg;
}

// On the folded tooth the clean-up used to split the tooth's chord, since
// the folded cap made the new triangles look rounder; the fairing then drew
// the cap flat and left the two halves of the tooth's angle, 3.2 degrees
// each. Now no triangle of the finished cap is thinner than the tooth,
// whatever the fairing.
TEST(RelaxRun, NoFinishedTriangleIsThinnerThanTheContoursSharpestTooth) {
  const std::string dir = scratch_dir("relax_folded_tooth");
  const FixtureMesh m = folded_tooth_hole();
  const std::string in = dir + "/in.bin";
  ASSERT_TRUE(write_input_file(in, m));
  const double tooth = tri_min_angle(&m.pts[3 * 71], &m.pts[0], &m.pts[3]) * k_deg;
  ASSERT_GT(tooth, 6.0);
  ASSERT_LT(tooth, 6.5);
  const std::vector<std::vector<std::string>> runs = {
      {"--smooth", "--relax", "3"},
      {"--drape", "--relax", "3", "--side-vote", "1"},
      {"--drape", "--relax", "3", "--side-vote", "1", "--fair-order", "2"},
      {"--drape", "--relax", "3", "--side-vote", "1", "--fair-order", "3"},
  };
  for (const std::vector<std::string>& options : runs) {
    std::vector<std::string> args = {options[0], in, dir + "/out.bin"};
    args.insert(args.end(), options.begin() + 1, options.end());
    std::string line;
    for (const std::string& a : options) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult r = run_binary(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("  relaxation : 3 tour(s), 0 dent(s) coupee(s), "), std::string::npos) << r.err;
    EXPECT_GE(output_least_angle(read_bytes(dir + "/out.bin"), m, options[0] == "--drape"), tooth - 1e-9)
        << r.err;
  }
}

// The same bytes and log for one thread and for many.
TEST(RelaxRun, SameForAnyThreadCount) {
  const std::string dir = scratch_dir("relax_threads");
  const std::string in = write_jagged(dir);
  RunOptions one, many;
  one.env = {{"OMP_NUM_THREADS", "1"}};
  many.env = {{"OMP_NUM_THREADS", "7"}};
  const RunResult a = run_binary({"--drape", in, dir + "/one.bin", "--relax", "3"}, one);
  const RunResult b = run_binary({"--drape", in, dir + "/many.bin", "--relax", "3"}, many);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(read_bytes(dir + "/one.bin"), read_bytes(dir + "/many.bin"));
  EXPECT_EQ(without_seconds(a.err), without_seconds(b.err));
}

}  // namespace
