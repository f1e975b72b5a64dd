// The collapse pass: which edges are candidates, the three refusals, the
// locking of neighbourhoods, the applied result, and the comparators.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mesh/fail.h"
#include "remesh/passes.h"
#include "remesh/single_pass.h"
#include "remesh_cases.h"

namespace {

class CollapseTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_params(); }
  void TearDown() override { g_par = k_default_params; }
};

const double kPi = 3.141592653589793;

// Eight wall points on a circle of radius r around the origin (indices 0 to
// 7, counter-clockwise from +x), then the given created points.
std::vector<double> ring_and(double r, const std::vector<double>& created) {
  std::vector<double> p;
  for (int k = 0; k < 8; ++k) {
    p.push_back(r * cos(k * kPi / 4));
    p.push_back(r * sin(k * kPi / 4));
    p.push_back(0);
  }
  p.insert(p.end(), created.begin(), created.end());
  return p;
}

// The ring closed around an interior edge a-b: a fans to ring points 2..6,
// b to 6..0..2, and the two triangles on a-b reach up to 2 and down to 6.
std::vector<Tri> two_fans(int32_t a, int32_t b) {
  return {{a, 2, 3}, {a, 3, 4}, {a, 4, 5}, {a, 5, 6}, {b, 6, 7},
          {b, 7, 0}, {b, 0, 1}, {b, 1, 2}, {a, b, 2}, {b, a, 6}};
}

const std::vector<int32_t> kRing = {0, 1, 2, 3, 4, 5, 6, 7};

bool uses(const std::vector<Tri>& tris, int32_t v) {
  for (const Tri& t : tris)
    if (t[0] == v || t[1] == v || t[2] == v) return true;
  return false;
}

TEST_F(CollapseTest, AcceptedCollapseMovesKeptEndAndDropsTwoTriangles) {
  g_par.grad = 0.5;
  TestCap cap(ring_and(2, {-0.1, 0, 0, 0.1, 0, 0}), 8, two_fans(8, 9), kRing, 4.0);
  cap.V.base[8] = 3.0;
  cap.V.base[9] = 5.0;
  CollapseCounts c = {0, 0, 0, 0};
  ASSERT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), 1);
  EXPECT_EQ(c.topo + c.geo + c.len, 0);
  EXPECT_EQ(cap.T.count, 8);
  EXPECT_FALSE(uses(cap.tris(), 9));
  EXPECT_EQ(cap.pos(8)[0], 0.0);
  EXPECT_EQ(cap.pos(8)[1], 0.0);
  EXPECT_EQ(cap.V.base[8], 4.0);
  // Recomputed from the contour, 2 away: 2 * 0.5 + 4.
  EXPECT_EQ(cap.V.target[8], 5.0);
  // The removed end keeps its data; the store keeps its count.
  EXPECT_EQ(cap.pos(9)[0], 0.1);
  EXPECT_EQ(cap.V.count, 10);
  // Corners at b now name a, in the same order, so orientation holds.
  const std::vector<Tri> expect = {{8, 2, 3}, {8, 3, 4}, {8, 4, 5}, {8, 5, 6},
                                   {8, 6, 7}, {8, 7, 0}, {8, 0, 1}, {8, 1, 2}};
  EXPECT_EQ(cap.tris(), expect);
  for (const Tri& t : cap.tris()) EXPECT_GT(normal_z(cap.V, t), 0);
}

TEST_F(CollapseTest, OnlyEdgesBetweenCreatedPointsShorterThanTheShareAreCandidates) {
  struct Case {
    const char* name;
    int32_t np;       // 9 makes end a a wall point
    double half_gap;  // the edge is 2 * half_gap long
    double target;
  } cases[] = {
      {"wall end", 9, 0.1, 4.0},
      // 0.5 * 0.5 * (4 + 4) = 2 is not above the length 2.
      {"exactly the share", 8, 1.0, 4.0},
      {"NaN target", 8, 0.1, NAN},
  };
  for (const Case& k : cases) {
    TestCap cap(ring_and(3, {-k.half_gap, 0, 0, k.half_gap, 0, 0}), k.np, two_fans(8, 9), kRing,
                k.target);
    const std::vector<Tri> before = cap.tris();
    CollapseCounts c = {0, 0, 0, 0};
    EXPECT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), 0) << k.name;
    EXPECT_EQ(c.topo + c.geo + c.len, 0) << k.name;
    EXPECT_EQ(cap.tris(), before) << k.name;
    EXPECT_EQ(cap.pos(8)[0], -k.half_gap) << k.name;
  }
}

TEST_F(CollapseTest, ThreeCommonNeighboursRefuseAsTopo) {
  // Wall point 8 inside triangle (a, b, 2) becomes a third common neighbour.
  std::vector<Tri> tris = two_fans(9, 10);
  tris[8] = {9, 10, 8};
  tris.push_back({10, 2, 8});
  tris.push_back({2, 9, 8});
  TestCap cap(ring_and(2, {0, 0.5, 0, -0.1, 0, 0, 0.1, 0, 0}), 9, tris, kRing, 4.0);
  CollapseCounts c = {0, 0, 0, 0};
  EXPECT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), 0);
  EXPECT_EQ(c.topo, 1);
  EXPECT_EQ(c.geo + c.len, 0);
  EXPECT_EQ(cap.T.count, 12);
}

// Triangles that hold a created point at two or three corners (as a
// hostile input cap may) are listed once per corner around it: their
// neighbours come from each of them once, the point itself among them, so
// a-b sees three common neighbours. Read once per listing, the last
// point's neighbours would not fit their array (the sanitizer build tells).
TEST_F(CollapseTest, TrianglesWithRepeatedCornersListTheirNeighboursOnce) {
  struct Case {
    const char* name;
    std::vector<Tri> extra;
  } cases[] = {{"two corners", {{9, 9, 3}}}, {"three corners, three times", {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}}};
  for (const Case& k : cases) {
    std::vector<Tri> tris = two_fans(8, 9);
    tris.insert(tris.end(), k.extra.begin(), k.extra.end());
    TestCap cap(ring_and(2, {-0.1, 0, 0, 0.1, 0, 0}), 8, tris, kRing, 4.0);
    CollapseCounts c = {0, 0, 0, 0};
    EXPECT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), 0) << k.name;
    EXPECT_EQ(c.topo, 1) << k.name;
    EXPECT_EQ(c.geo + c.len, 0) << k.name;
    EXPECT_EQ(cap.T.count, static_cast<int64_t>(tris.size())) << k.name;
  }
}

TEST_F(CollapseTest, LongNewEdgeRefusesAsLength) {
  // Ring targets 0.5, ends 3: 0.5 * (0.5 + 3) = 1.75 is below the distance 2
  // from the merged point to the ring.
  TestCap cap(ring_and(2, {-0.1, 0, 0, 0.1, 0, 0}), 8, two_fans(8, 9), kRing, 0.5);
  cap.V.target[8] = cap.V.target[9] = 3.0;
  CollapseCounts c = {0, 0, 0, 0};
  EXPECT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), 0);
  EXPECT_EQ(c.len, 1);
  EXPECT_EQ(c.topo + c.geo, 0);
}

// a = (0, 0) and b = (2, 0) merge at (1, 0). Around a, triangle (a, T, Q)
// with T = (1, 1): moving a to (1, 0) keeps it when Q lies left of x = 1,
// makes it degenerate at x = 1 and folds it beyond.
TEST_F(CollapseTest, FoldedOrDegenerateTriangleRefusesAsGeo) {
  struct Case {
    double qx;
    double normal_dot;
    int64_t collapses, geo;
  } cases[] = {{0.8, 0.5, 1, 0}, {1.0, 0.5, 0, 1}, {1.2, 0.5, 0, 1},
               // A limit below -1 lets the fold through, never the degenerate triangle.
               {1.2, -2.0, 1, 0}, {1.0, -2.0, 0, 1}};
  for (const Case& k : cases) {
    g_par.normal_dot = k.normal_dot;
    // Wall: T = 0, Q = 1, R = 2, B = 3; created a = 4, b = 5.
    const std::vector<double> pts = {1, 1, 0, k.qx, 1.5, 0, -1, 0, 0, 1, -1, 0, 0, 0, 0, 2, 0, 0};
    const std::vector<Tri> tris = {{4, 5, 0}, {5, 4, 3}, {4, 0, 1}, {4, 1, 2}, {4, 2, 3}};
    TestCap cap(pts, 4, tris, {0, 1, 2, 3}, 10.0);
    CollapseCounts c = {0, 0, 0, 0};
    EXPECT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), k.collapses) << k.qx;
    EXPECT_EQ(c.geo, k.geo) << k.qx;
    EXPECT_EQ(c.topo + c.len, 0) << k.qx;
  }
}

// Created a, b, c in a row inside the ring: a-b (0.2) and b-c (0.3) share b.
class ChainTest : public CollapseTest {
 protected:
  static std::vector<Tri> chain() {
    return {{8, 9, 2}, {9, 10, 2}, {10, 9, 6}, {9, 8, 6}, {8, 2, 3},  {8, 3, 4},
            {8, 4, 5}, {8, 5, 6},  {10, 6, 7}, {10, 7, 0}, {10, 0, 1}, {10, 1, 2}};
  }
  static std::vector<double> points() { return ring_and(3, {-0.3, 0, 0, -0.1, 0, 0, 0.2, 0, 0}); }
};

TEST_F(ChainTest, LockedNeighbourhoodWaitsForTheNextPass) {
  TestCap cap(points(), 8, chain(), kRing, 4.0);
  CollapseCounts c = {0, 0, 0, 0};
  // The shorter a-b goes first and locks b's neighbourhood: b-c is skipped
  // without a refusal.
  ASSERT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), 1);
  EXPECT_EQ(c.topo + c.geo + c.len, 0);
  EXPECT_EQ(cap.T.count, 10);
  EXPECT_FALSE(uses(cap.tris(), 9));
  EXPECT_DOUBLE_EQ(cap.pos(8)[0], -0.2);
  // Next pass: the merged a and c, 0.4 apart.
  ASSERT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), 1);
  EXPECT_EQ(cap.T.count, 8);
  EXPECT_FALSE(uses(cap.tris(), 10));
  EXPECT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), 0);
  EXPECT_EQ(c.topo + c.geo + c.len, 0);
}

// a-b (0.2), b-c (0.6), c-d (0.25): c is a neighbour of b but not of a, so
// accepting a-b still keeps c-d out of the pass.
TEST_F(CollapseTest, NeighbourOfEitherEndIsLocked) {
  const std::vector<Tri> tris = {{8, 9, 2},  {9, 10, 2}, {10, 11, 2}, {11, 10, 6}, {10, 9, 6},
                                 {9, 8, 6},  {8, 2, 3},  {8, 3, 4},   {8, 4, 5},   {8, 5, 6},
                                 {11, 6, 7}, {11, 7, 0}, {11, 0, 1},  {11, 1, 2}};
  TestCap cap(ring_and(3, {-0.5, 0, 0, -0.3, 0, 0, 0.3, 0, 0, 0.55, 0, 0}), 8, tris, kRing, 4.0);
  CollapseCounts c = {0, 0, 0, 0};
  ASSERT_EQ(collapse_pass(&cap.V, &cap.T, &cap.B, cap.np, &c), 1);
  EXPECT_EQ(c.topo + c.geo + c.len, 0);
  EXPECT_FALSE(uses(cap.tris(), 9));
  EXPECT_TRUE(uses(cap.tris(), 11));
}

TEST_F(ChainTest, PhaseRunsUpToTheLimitAndStopsAfterAnIdlePass) {
  struct Case {
    int32_t passes;
    int64_t collapses;
    int64_t tris;
  } cases[] = {{3, 2, 8}, {1, 1, 10}, {0, 0, 12}, {-1, 0, 12}};
  for (const Case& k : cases) {
    g_par.collapse_passes = k.passes;
    TestCap cap(points(), 8, chain(), kRing, 4.0);
    const CollapseCounts c = collapse_phase(&cap.V, &cap.T, &cap.B, cap.np);
    EXPECT_EQ(c.collapses, k.collapses) << k.passes;
    EXPECT_EQ(c.topo + c.geo + c.len, 0) << k.passes;
    EXPECT_EQ(cap.T.count, k.tris) << k.passes;
  }
}

TEST_F(CollapseTest, PhaseSumsRefusalsOfItsPasses) {
  g_par.collapse_passes = 3;
  TestCap cap(ring_and(2, {-0.1, 0, 0, 0.1, 0, 0}), 8, two_fans(8, 9), kRing, 0.5);
  cap.V.target[8] = cap.V.target[9] = 3.0;
  const CollapseCounts c = collapse_phase(&cap.V, &cap.T, &cap.B, cap.np);
  // The first pass refuses and collapses nothing, which ends the phase.
  EXPECT_EQ(c.collapses, 0);
  EXPECT_EQ(c.len, 1);
}

// An n by n grid of points 1 apart, its rim the wall (listed first, around
// the square, as the contour) and its inside created points jittered by up
// to `jitter`, each cell cut into two triangles, all facing +z.
struct GridCap {
  std::vector<double> pts;
  std::vector<Tri> tris;
  std::vector<int32_t> contour;
  int32_t np = 0;
};

GridCap jittered_grid(int n, double jitter, std::mt19937_64* rng) {
  std::uniform_real_distribution<double> off(-jitter, jitter);
  std::vector<int32_t> index(static_cast<size_t>(n) * n, -1);
  GridCap g;
  auto add = [&](int i, int j, double dx, double dy) {
    index[static_cast<size_t>(j) * n + i] = static_cast<int32_t>(g.pts.size() / 3);
    g.pts.insert(g.pts.end(), {i + dx, j + dy, 0.0});
  };
  for (int i = 0; i < n - 1; ++i) add(i, 0, 0, 0);
  for (int j = 0; j < n - 1; ++j) add(n - 1, j, 0, 0);
  for (int i = n - 1; i > 0; --i) add(i, n - 1, 0, 0);
  for (int j = n - 1; j > 0; --j) add(0, j, 0, 0);
  g.np = static_cast<int32_t>(g.pts.size() / 3);
  for (int32_t v = 0; v < g.np; ++v) g.contour.push_back(v);
  for (int j = 1; j < n - 1; ++j)
    for (int i = 1; i < n - 1; ++i) add(i, j, off(*rng), off(*rng));
  auto at = [&](int i, int j) { return index[static_cast<size_t>(j) * n + i]; };
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      g.tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      g.tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return g;
}

// The same targets, drawn in [lo, hi) for every point in order, given to
// the created points of both caps (which have the same points).
void give_targets(double lo, double hi, std::mt19937_64* rng, TestCap* x, TestCap* y) {
  std::uniform_real_distribution<double> target(lo, hi);
  for (int64_t v = 0; v < x->V.count; ++v) {
    const double t = target(*rng);
    if (v >= x->np) x->V.target[v] = x->V.base[v] = y->V.target[v] = y->V.base[v] = t;
  }
}

// Two phases counted the same and left the same caps, bit for bit.
void expect_same_phase(const CollapseCounts& got, const CollapseCounts& want, const TestCap& x,
                       const TestCap& y, const char* name) {
  EXPECT_EQ(got.collapses, want.collapses) << name;
  EXPECT_EQ(got.topo, want.topo) << name;
  EXPECT_EQ(got.len, want.len) << name;
  EXPECT_EQ(got.geo, want.geo) << name;
  EXPECT_EQ(x.tris(), y.tris()) << name;
  ASSERT_EQ(x.V.count, y.V.count) << name;
  const size_t nv = static_cast<size_t>(x.V.count);
  EXPECT_EQ(memcmp(x.V.pos, y.V.pos, 3 * nv * sizeof(double)), 0) << name;
  EXPECT_EQ(memcmp(x.V.target, y.V.target, nv * sizeof(double)), 0) << name;
  EXPECT_EQ(memcmp(x.V.base, y.V.base, nv * sizeof(double)), 0) << name;
}

// The passes of a phase build on what the pass before them left, rather
// than listing the mesh afresh: on caps where many edges collapse, over
// several passes, next to refused and locked ones and with created points
// that neighbour two collapses of a pass, a phase gives bit for bit what
// single passes on fresh lists give, also with triangles that repeat a
// corner or another triangle.
TEST_F(CollapseTest, PhaseGivesWhatSinglePassesGive) {
  enum Extra { NONE, REPEATED_CORNER, REPEATED_TRIANGLE };
  struct Case {
    const char* name;
    uint64_t seed;
    double jitter;
    Extra extra;
  } cases[] = {
      {"grid", 1, 0.45, NONE},
      {"other grid", 2, 0.3, NONE},
      {"repeated corner", 3, 0.45, REPEATED_CORNER},
      {"repeated triangle", 4, 0.45, REPEATED_TRIANGLE},
  };
  for (const Case& k : cases) {
    std::mt19937_64 rng(k.seed);
    GridCap g = jittered_grid(30, k.jitter, &rng);
    // Wall points, which no collapse moves: the triangle stays until the
    // first pass that collapses anything drops it.
    if (k.extra == REPEATED_CORNER) g.tris.push_back({20, 20, 21});
    if (k.extra == REPEATED_TRIANGLE) g.tris.push_back(g.tris[g.tris.size() / 2]);
    // Targets above the spacing, so that many edges are candidates and the
    // length test refuses many of them.
    TestCap phase(g.pts, g.np, g.tris, g.contour, 1.0);
    TestCap single(g.pts, g.np, g.tris, g.contour, 1.0);
    give_targets(1.2, 3.0, &rng, &phase, &single);

    g_par.collapse_passes = 3;
    const CollapseCounts got = collapse_phase(&phase.V, &phase.T, &phase.B, phase.np);
    CollapseCounts want = {0, 0, 0, 0};
    std::vector<int64_t> per_pass;
    for (int p = 0; p < 3; ++p) {
      per_pass.push_back(collapse_pass(&single.V, &single.T, &single.B, single.np, &want));
      want.collapses += per_pass.back();
      if (per_pass.back() == 0) break;
    }
    ASSERT_GE(per_pass.size(), 2u) << k.name;
    EXPECT_GT(per_pass[1], 0) << k.name;
    EXPECT_GT(want.len, 0) << k.name;
    expect_same_phase(got, want, phase, single, k.name);
    // A pass that collapses anything drops every triangle that repeats a
    // corner, whatever made it.
    for (const Tri& t : phase.tris())
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[2] != t[0]) << k.name;
  }
}

// A cap large enough for the team to sort the neighbour lists, to judge
// candidates ahead of the walk and to measure and sort the candidates: the
// phase gives bit for bit what it gives on one thread, also when a
// triangle repeating a corner makes its second pass build the lists
// afresh, and when the triangles come shuffled (a vertex's triangles far
// apart, the candidates in another order).
TEST_F(CollapseTest, PhaseOnATeamGivesTheOneThreadPhase) {
  const int threads = omp_get_max_threads();
  for (const char* name : {"grid", "repeated corner", "shuffled", "large"}) {
    const std::string kind = name;
    std::mt19937_64 rng(5);
    // The large one has enough created points for their candidates to be
    // measured on the team.
    GridCap g = jittered_grid(kind == "large" ? 740 : 300, 0.4, &rng);
    if (kind == "repeated corner") g.tris.push_back({20, 20, 21});
    if (kind == "shuffled") std::shuffle(g.tris.begin(), g.tris.end(), rng);
    TestCap one(g.pts, g.np, g.tris, g.contour, 1.0);
    TestCap team(g.pts, g.np, g.tris, g.contour, 1.0);
    // Few enough collapses per pass that the passes after the first
    // bring the lists up to date rather than build them afresh.
    give_targets(1.2, 3.0, &rng, &one, &team);
    g_par.collapse_passes = 3;
    omp_set_num_threads(1);
    const CollapseCounts want = collapse_phase(&one.V, &one.T, &one.B, one.np);
    omp_set_num_threads(4);
    const CollapseCounts got = collapse_phase(&team.V, &team.T, &team.B, team.np);
    omp_set_num_threads(threads);
    EXPECT_GT(want.collapses, 10000) << name;
    EXPECT_GT(want.len, 10000) << name;
    expect_same_phase(got, want, team, one, name);
  }
}

TEST(CollapseOrder, CandidatesByLengthThenSmallerThenLargerIndex) {
  struct Case {
    CollapseCand x, y;
    int expect;
  } cases[] = {
      {{1.0, 5, 9}, {2.0, 1, 2}, -1}, {{2.0, 1, 2}, {1.0, 5, 9}, 1},
      {{1.0, 3, 9}, {1.0, 4, 5}, -1}, {{1.0, 4, 5}, {1.0, 3, 9}, 1},
      {{1.0, 4, 5}, {1.0, 4, 6}, -1}, {{1.0, 4, 6}, {1.0, 4, 5}, 1},
      {{1.0, 4, 6}, {1.0, 4, 6}, 0},  {{1.0, -1, 6}, {1.0, 1, 6}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(cmp_cand(&c.x, &c.y), c.expect) << c.x.a << " " << c.y.a;
}

// Candidates as the collapse lists them (by smaller end, then larger end),
// with lengths that tie often, span exponents, or are zero or subnormal:
// the sort gives cmp_cand's order exactly, on one thread and on a team
// (the large lists), also when every length is the same.
TEST(CollapseOrder, CandidateSortIsTheComparatorsOrder) {
  const int threads = omp_get_max_threads();
  for (int team : {1, 4})
  for (bool one_length : {false, true}) {
  omp_set_num_threads(team);
  std::mt19937_64 rng(11);
  const double pool[] = {0.0, 4.9e-324, 1e-300, 0.25, 0.5, 0.5000000000000001, 0.75, 1.0, 3.0, 1e300};
  for (int64_t n : {0, 1, 2, 3, 257, 5000, 70000, 200000, 600000}) {
    std::vector<CollapseCand> list;
    for (int32_t a = 0; static_cast<int64_t>(list.size()) < n; ++a)
      for (int32_t b = a + 1; b < a + 4 && static_cast<int64_t>(list.size()) < n; ++b) {
        const uint64_t r = rng();
        const double len = one_length ? 0.5
                           : r % 3 == 0 ? pool[r % 10]
                                        : std::ldexp(static_cast<double>(r >> 11), -53 - static_cast<int>(r % 7));
        list.push_back({len, a, b});
      }
    std::vector<CollapseCand> expect = list;
    std::sort(expect.begin(), expect.end(),
              [](const CollapseCand& x, const CollapseCand& y) { return cmp_cand(&x, &y) < 0; });
    CollapseCand* cand = static_cast<CollapseCand*>(xmalloc(bytes_for(n, sizeof(CollapseCand))));
    if (n > 0) memcpy(cand, list.data(), static_cast<size_t>(n) * sizeof(CollapseCand));
    cand = sort_candidates(cand, n);
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(cand[i].len, expect[i].len) << n << " " << i;
      ASSERT_EQ(cand[i].a, expect[i].a) << n << " " << i;
      ASSERT_EQ(cand[i].b, expect[i].b) << n << " " << i;
    }
    free(cand);
  }
  }
  omp_set_num_threads(threads);
}

TEST(CollapseOrder, NeighbourIndicesAsSignedValuesWithoutOverflow) {
  struct Case {
    int32_t x, y;
    int expect;
  } cases[] = {{1, 2, -1}, {2, 1, 1}, {3, 3, 0}, {-1, 0, -1}, {INT32_MIN, INT32_MAX, -1},
               {INT32_MAX, INT32_MIN, 1}, {INT32_MIN, INT32_MIN, 0}};
  for (const Case& c : cases) EXPECT_EQ(cmp_int32(&c.x, &c.y), c.expect) << c.x << " " << c.y;
}

}  // namespace
