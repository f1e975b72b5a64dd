// The flip pass: when an edge is flipped, what a flip writes, and the edges
// that are never flipped.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "remesh/measures.h"
#include "mesh/vec3.h"
#include "remesh/single_pass.h"
#include "remesh_cases.h"

namespace {

class FlipTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_params(); }
  void TearDown() override { g_par = k_default_params; }
};

// A thin diamond cut along its long diagonal 0-2; corners 1 and 3 rise to
// height h. Flipping to 1-3 raises the smallest angle.
std::vector<double> diamond(double h) { return {0, 0, 0, 2, -0.5, h, 4, 0, 0, 2, 0.5, h}; }
const std::vector<Tri> kDiamond = {{0, 1, 2}, {0, 2, 3}};
const std::vector<Tri> kPair = {{0, 1, 2}, {1, 0, 3}};

int64_t flip_once(TestCap& cap, int64_t* refused) {
  return flip_pass(&cap.V, &cap.T, &cap.K, cap.np, refused);
}

TEST_F(FlipTest, FlipKeepsOrientationAndRaisesTheSmallestAngle) {
  TestCap cap(diamond(0), 0, kDiamond, {}, 1.0);
  int64_t refused = 77;  // reset at entry
  EXPECT_EQ(flip_once(cap, &refused), 1);
  EXPECT_EQ(refused, 0);
  // Edge 0-2 runs 2 -> 0 in T0, so v = 2, u = 0, c = 1, d = 3.
  EXPECT_EQ(cap.tris(), (std::vector<Tri>{{2, 3, 1}, {3, 0, 1}}));
  for (const Tri& t : cap.tris()) EXPECT_GT(normal_z(cap.V, t), 0);
  // The next sweep finds nothing to improve.
  EXPECT_EQ(flip_once(cap, &refused), 0);
  EXPECT_EQ(refused, 0);
}

TEST_F(FlipTest, EqualSplitsOfARectangleStay) {
  TestCap cap({0, 0, 0, 4, 0, 0, 4, 1, 0, 0, 1, 0}, 0, {{0, 1, 2}, {0, 2, 3}}, {}, 1.0);
  int64_t refused = 5;
  EXPECT_EQ(flip_once(cap, &refused), 0);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(cap.tris(), (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}}));
}

// A 4 x 1 rectangle with corner 3 lowered by drop: the flip to 1-3 gains
// about 0.0147 drop radian, which must exceed 1e-9.
TEST_F(FlipTest, AngleGainMustExceedTheMargin) {
  struct Case {
    double drop;
    double gain_lo, gain_hi;
    int64_t flips;
  } cases[] = {{3e-8, 1e-10, 1e-9, 0}, {3e-7, 1e-9, 1e-8, 1}};
  for (const Case& c : cases) {
    TestCap cap({0, 0, 0, 4, 0, 0, 4, 1, 0, 0, 1 - c.drop, 0}, 0, {{0, 1, 2}, {0, 2, 3}}, {}, 1.0);
    const double old_min = std::min(tri_min_angle(cap.pos(0), cap.pos(1), cap.pos(2)),
                                    tri_min_angle(cap.pos(0), cap.pos(2), cap.pos(3)));
    const double new_min = std::min(tri_min_angle(cap.pos(2), cap.pos(3), cap.pos(1)),
                                    tri_min_angle(cap.pos(3), cap.pos(0), cap.pos(1)));
    ASSERT_GT(new_min - old_min, c.gain_lo) << c.drop;
    ASSERT_LT(new_min - old_min, c.gain_hi) << c.drop;
    int64_t refused = -1;
    EXPECT_EQ(flip_once(cap, &refused), c.flips) << c.drop;
  }
}

// Across a quadrilateral that is barely non-convex at u, the flip's two
// triangles overlap by less than --area-grow lets through, and the second
// one is turned over. The old pair are slivers from the far corner v, so the
// flip would raise the smallest angle: only the side test refuses it.
TEST_F(FlipTest, FlipThatWouldTurnATriangleOverIsRefused) {
  // v = 0, u = 1 (just left of c-d), c = 2, d = 3.
  TestCap cap({-100, 0, 0, -0.02, 0, 0, 0, 1, 0, 0, -1, 0}, 0, {{0, 1, 2}, {1, 0, 3}}, {}, 1.0);
  const double old_area = 0.5 * (normal_z(cap.V, {0, 1, 2}) + normal_z(cap.V, {1, 0, 3}));
  const double new_area = 0.5 * (normal_z(cap.V, {0, 3, 2}) - normal_z(cap.V, {3, 1, 2}));
  ASSERT_LT(new_area, old_area * g_par.area_grow);
  ASSERT_LT(normal_z(cap.V, {3, 1, 2}), 0);
  ASSERT_GT(std::min(tri_min_angle(cap.pos(0), cap.pos(3), cap.pos(2)),
                     tri_min_angle(cap.pos(3), cap.pos(1), cap.pos(2))),
            std::min(tri_min_angle(cap.pos(0), cap.pos(1), cap.pos(2)),
                     tri_min_angle(cap.pos(1), cap.pos(0), cap.pos(3))));
  int64_t refused = -1;
  EXPECT_EQ(flip_once(cap, &refused), 0);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(cap.tris(), kPair);
}

TEST_F(FlipTest, NonConvexQuadFailsTheAreaTest) {
  // Edge 0-1 with apexes (3, 1) and (3, -1): old area 1, flipped area 5.
  TestCap cap({0, 0, 0, 1, 0, 0, 3, 1, 0, 3, -1, 0}, 0, {{0, 1, 2}, {1, 0, 3}}, {}, 1.0);
  int64_t refused = 0;
  EXPECT_EQ(flip_once(cap, &refused), 0);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(cap.tris(), (std::vector<Tri>{{0, 1, 2}, {1, 0, 3}}));
}

// The deviation of the lifted diamond's flip, computed as the pass does.
double diamond_deviation(const TestCap& cap) {
  double m_new[3], m_old[3];
  midpoint3(cap.pos(1), cap.pos(3), m_new);
  midpoint3(cap.pos(0), cap.pos(2), m_old);
  const double dev_new = std::min(dist_point_tri(m_new, cap.pos(0), cap.pos(1), cap.pos(2)),
                                  dist_point_tri(m_new, cap.pos(0), cap.pos(2), cap.pos(3)));
  const double dev_old = std::min(dist_point_tri(m_old, cap.pos(2), cap.pos(3), cap.pos(1)),
                                  dist_point_tri(m_old, cap.pos(3), cap.pos(0), cap.pos(1)));
  return std::max(dev_new, dev_old);
}

TEST_F(FlipTest, DeviationLimitIsStrictAndTighterNearWallPoints) {
  const double h = 0.2;
  double dev;
  {
    TestCap probe(diamond(h), 0, kDiamond, {}, 1.0);
    dev = diamond_deviation(probe);
  }
  ASSERT_GT(dev, 0.01);
  const double below = std::nextafter(dev, 0.0);
  struct Case {
    const char* name;
    int32_t np;  // 1 makes corner 0 a wall point
    double dev_rim, dev_in;
    int64_t flips, refused;
  } cases[] = {
      {"created, exactly at the limit", 0, 0.0, dev, 1, 0},
      {"created, just above the limit", 0, 1.0, below, 0, 1},
      {"wall corner judged by dev_rim", 1, below, 1.0, 0, 1},
      {"wall corner at dev_rim", 1, dev, 0.0, 1, 0},
  };
  for (const Case& c : cases) {
    g_par.dev_rim = c.dev_rim;
    g_par.dev_in = c.dev_in;
    TestCap cap(diamond(h), c.np, kDiamond, {}, 1.0);
    int64_t refused = -1;
    EXPECT_EQ(flip_once(cap, &refused), c.flips) << c.name;
    EXPECT_EQ(refused, c.refused) << c.name;
  }
}

TEST_F(FlipTest, EdgesThatAreNeverFlipped) {
  struct Case {
    const char* name;
    std::vector<double> pts;
    int32_t np;
    std::vector<Tri> tris;
    std::vector<int32_t> contour;
  } cases[] = {
      {"contour edge", diamond(0), 0, kDiamond, {0, 2}},
      {"both ends wall points", diamond(0), 3, kDiamond, {}},
      // Relabelled diamond: the long diagonal is 2-3, the apexes 0 and 1.
      {"new diagonal between wall points",
       {2, -0.5, 0, 2, 0.5, 0, 0, 0, 0, 4, 0, 0},
       2,
       {{2, 0, 3}, {2, 3, 1}},
       {}},
      {"edge on three triangles",
       {0, 0, 0, 2, -0.5, 0, 4, 0, 0, 2, 0.5, 0, 2, 0, 3},
       0,
       {{0, 1, 2}, {0, 2, 3}, {0, 2, 4}},
       {}},
      {"edge on one triangle", diamond(0), 0, {{0, 1, 2}}, {}},
      {"diagonal already an edge",
       {0, 0, 0, 2, -0.5, 0, 4, 0, 0, 2, 0.5, 0, 2, 0, 5},
       0,
       {{0, 1, 2}, {0, 2, 3}, {1, 3, 4}},
       {}},
  };
  for (const Case& c : cases) {
    TestCap cap(c.pts, c.np, c.tris, c.contour, 1.0);
    int64_t refused = -1;
    EXPECT_EQ(flip_once(cap, &refused), 0) << c.name;
    EXPECT_EQ(refused, 0) << c.name;
    EXPECT_EQ(cap.tris(), c.tris) << c.name;
  }
}

TEST_F(FlipTest, EmptyCapHasNothingToFlip) {
  TestCap cap({0, 0, 0}, 0, {}, {}, 1.0);
  int64_t refused = -1;
  EXPECT_EQ(flip_once(cap, &refused), 0);
  EXPECT_EQ(refused, 0);
}

// A jittered n x n grid of created points, each cell cut along its long
// diagonal: a patch with plenty of flips to make.
void jittered_grid(int n, std::vector<double>* pts, std::vector<Tri>* tris) {
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double jx = 0.3 * sin(1.7 * i + 2.3 * j), jy = 0.3 * cos(2.9 * i - 1.1 * j);
      pts->insert(pts->end(), {i * 1.0 + jx, j * 0.4 + jy * 0.3, 0.05 * sin(0.5 * i * j)});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int32_t p = j * (n + 1) + i, q = p + 1, r = p + n + 1, s = r + 1;
      tris->push_back({p, q, s});
      tris->push_back({p, s, r});
    }
}

// Sweeps that share one scratch flip exactly as sweeps with a fresh one
// each: the edge table is left as good as new and the kept angles match
// fresh measures.
TEST_F(FlipTest, SharedTableSweepsMatchFreshOnes) {
  std::vector<double> pts;
  std::vector<Tri> tris;
  jittered_grid(12, &pts, &tris);
  g_par.dev_in = 1.0;
  TestCap fresh(pts, 0, tris, {}, 1.0), shared(pts, 0, tris, {}, 1.0);
  PassScratch s;
  flip_measure(&s, &shared.V, &shared.T);
  for (int sweep = 0; sweep < 6; ++sweep) {
    int64_t r1, r2;
    const int64_t f1 = flip_pass(&fresh.V, &fresh.T, &fresh.K, 0, &r1);
    const int64_t f2 = flip_pass_in(&s, &shared.V, &shared.T, &shared.K, 0, &r2);
    EXPECT_EQ(f1, f2) << sweep;
    EXPECT_EQ(r1, r2) << sweep;
    EXPECT_EQ(fresh.tris(), shared.tris()) << sweep;
    EXPECT_EQ(s.E.count, 0);
    // Every measure the sweeps kept is that of the triangle as it stands.
    int64_t kept = 0;
    for (int64_t t = 0; t < shared.T.count; ++t) {
      if (s.measured[t] != s.loop) continue;
      const Tri c = shared.tris()[t];
      double n[3];
      tri_normal3(shared.pos(c[0]), shared.pos(c[1]), shared.pos(c[2]), n);
      EXPECT_EQ(s.angle[t], tri_min_angle(shared.pos(c[0]), shared.pos(c[1]), shared.pos(c[2])))
          << t;
      EXPECT_EQ(s.area[t], 0.5 * norm3(n)) << t;
      kept += 1;
    }
    EXPECT_GT(kept, 0) << sweep;
  }
}

// A jittered grid cut along its long diagonals, swept until no flip is
// left: the triangles stay a consistently oriented manifold patch and the
// smallest angle of the patch never decreases.
TEST_F(FlipTest, SweepsKeepAConsistentPatch) {
  std::vector<double> pts;
  std::vector<Tri> tris;
  jittered_grid(12, &pts, &tris);
  g_par.dev_in = 1.0;
  TestCap cap(pts, 0, tris, {}, 1.0);
  auto smallest = [&]() {
    double m = 10;
    for (const Tri& t : cap.tris()) m = std::min(m, tri_min_angle(cap.pos(t[0]), cap.pos(t[1]), cap.pos(t[2])));
    return m;
  };
  double before = smallest();
  int64_t total = 0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    int64_t refused;
    const int64_t f = flip_once(cap, &refused);
    total += f;
    const double now = smallest();
    EXPECT_GE(now, before);
    before = now;
    if (f == 0) break;
  }
  EXPECT_GT(total, 0);
  ASSERT_EQ(cap.T.count, static_cast<int64_t>(tris.size()));
  std::map<std::pair<int32_t, int32_t>, int> directed;
  for (const Tri& t : cap.tris()) {
    EXPECT_GT(normal_z(cap.V, t), 0);
    for (int k = 0; k < 3; ++k) directed[{t[k], t[(k + 1) % 3]}] += 1;
  }
  for (const auto& e : directed) EXPECT_EQ(e.second, 1);  // each directed edge once
}

}  // namespace

// Patches for the loop tests. A bumpy jittered grid in which some cells get
// a point at their middle (a corner of valence three, whose spokes are
// blocked by an existing edge between their opposite corners until a flip
// removes it) and some edges carry a fin, a third triangle standing on
// them, which no record of two triangles can follow.
struct LoopCase {
  const char* name;
  int n;
  double bump;       // height of the grid's waves
  double dev_in;     // deviation limit: small values refuse flips
  int centre_every;  // every so many cells gets a middle point (0: none)
  int fin_every;     // every so many cells gets a fin (0: none)
};

void loop_mesh(const LoopCase& c, std::vector<double>* pts, std::vector<Tri>* tris) {
  jittered_grid(c.n, pts, tris);
  for (size_t i = 2; i < pts->size(); i += 3) (*pts)[i] *= c.bump / 0.05;
  const int32_t cells = c.n * c.n;
  for (int32_t cell = 0; cell < cells; ++cell) {
    Tri& first = (*tris)[2 * cell];
    const int32_t p = first[0], q = first[1], s = first[2];
    const int32_t id = static_cast<int32_t>(pts->size() / 3);
    if (c.centre_every > 0 && cell % c.centre_every == 1) {
      for (int k = 0; k < 3; ++k)
        pts->push_back(((*pts)[3 * p + k] + (*pts)[3 * q + k] + (*pts)[3 * s + k]) / 3);
      first = {p, q, id};
      tris->push_back({q, s, id});
      tris->push_back({s, p, id});
    } else if (c.fin_every > 0 && cell % c.fin_every == 2) {
      pts->insert(pts->end(), {(*pts)[3 * p], (*pts)[3 * p + 1] + 0.2, (*pts)[3 * p + 2] + 1.0});
      tris->push_back({p, q, id});
    }
  }
}

// A grid of unit cells with random heights, a random share of whose first
// triangles are split at a spike: a rough patch where an edge's way is
// often blocked by an edge that a later flip removes.
void spiky_mesh(unsigned seed, std::vector<double>* pts, std::vector<Tri>* tris) {
  auto rnd = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xffff) / 65535.0;
  };
  const int n = 4 + static_cast<int>(seed % 5);
  const double h = 0.2 + 2.0 * rnd();
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      pts->insert(pts->end(), {i + 0.4 * (rnd() - 0.5), j + 0.4 * (rnd() - 0.5), h * (rnd() - 0.5)});
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int32_t p = j * (n + 1) + i, q = p + 1, r = p + n + 1, s = r + 1;
      if (rnd() < 0.4) {
        const int32_t id = static_cast<int32_t>(pts->size() / 3);
        pts->insert(pts->end(), {i + 0.66, j + 0.33, 3 * h * (rnd() - 0.5)});
        tris->insert(tris->end(), {{p, q, id}, {q, s, id}, {s, p, id}});
      } else {
        tris->push_back({p, q, s});
      }
      tris->push_back({p, s, r});
    }
}

// The record of each corner's edge that record_triangles hands out is the
// one the table's index finds for that edge: on fins (edges of three
// triangles), on triangles with a repeated corner (an edge twice in one
// triangle), and on a table too small at first, whose records move as it
// grows.
TEST_F(FlipTest, CornerRecordsAreTheIndexsAnswers) {
  std::vector<double> pts;
  std::vector<Tri> tris;
  loop_mesh({"everything", 16, 0.3, 0.05, 4, 7}, &pts, &tris);
  tris.push_back({tris[0][0], tris[0][1], tris[0][0]});
  tris.push_back({tris[5][2], tris[5][2], tris[5][2]});
  TestCap cap(pts, 0, tris, {}, 1.0);
  for (int64_t expected : {int64_t{0}, expected_edges(&cap.T)}) {
    Edgetab E = {};
    edgetab_init(&E, expected);
    std::vector<uint32_t> rec(3 * tris.size());
    record_triangles(&cap.T, &E, rec.data());
    for (size_t t = 0; t < tris.size(); ++t)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(edgetab_at(&E, rec[3 * t + k]),
                  edgetab_find(&E, edge_key(tris[t][k], tris[t][(k + 1) % 3])))
            << expected << " " << t << " " << k;
    edgetab_free(&E);
  }
}

// Runs one flip loop of `passes` sweeps and the same number of sweeps over
// tables rebuilt from the triangles; both must flip and refuse alike.
void expect_loop_matches_sweeps(const std::vector<double>& pts, const std::vector<Tri>& tris,
                                int32_t passes, const std::string& label) {
  g_par.flip_passes = passes;
  TestCap looped(pts, 0, tris, {}, 1.0), swept(pts, 0, tris, {}, 1.0);
  int64_t loop_flips = 0, loop_refused = 0;
  PassScratch s;
  flip_loop(&s, &looped.V, &looped.T, &looped.K, 0, &loop_flips, &loop_refused, false);
  EXPECT_EQ(s.E.count, 0) << label;
  int64_t flips = 0, refused = 0;
  for (int32_t i = 0; i < passes; ++i) {
    int64_t r;
    const int64_t f = flip_pass(&swept.V, &swept.T, &swept.K, 0, &r);
    flips += f;
    refused += r;
    if (f == 0) break;
  }
  EXPECT_EQ(loop_flips, flips) << label;
  EXPECT_EQ(loop_refused, refused) << label;
  EXPECT_EQ(looped.tris(), swept.tris()) << label;
}

// The sweeps of one loop after its first visit only the edges whose
// verdict may have changed: the loop must flip and refuse exactly as the
// same number of sweeps over tables rebuilt from the triangles.
TEST_F(FlipTest, LoopFlipsAsSweepsOverRebuiltTables) {
  const LoopCase cases[] = {
      {"flat grid", 14, 0.0, 1.0, 0, 0},
      {"bumpy grid, refusals", 14, 0.4, 0.02, 0, 0},
      {"valence-three corners", 14, 0.2, 1.0, 3, 0},
      {"fins", 14, 0.2, 1.0, 0, 5},
      {"everything", 16, 0.3, 0.05, 4, 7},
  };
  for (const LoopCase& c : cases) {
    std::vector<double> pts;
    std::vector<Tri> tris;
    loop_mesh(c, &pts, &tris);
    g_par.dev_in = c.dev_in;
    for (int32_t passes : {1, 2, 3, 5, 9})
      expect_loop_matches_sweeps(pts, tris, passes, std::string(c.name) + ", " +
                                                        std::to_string(passes) + " sweeps");
  }
  g_par.dev_in = 10;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::vector<double> pts;
    std::vector<Tri> tris;
    spiky_mesh(seed, &pts, &tris);
    for (int32_t passes : {2, 5})
      expect_loop_matches_sweeps(pts, tris, passes, "spiky patch " + std::to_string(seed));
  }
}

// A loop resumed after some points moved visits at its first sweep only
// the carried edges and the triangles around the moved points: it must
// flip and refuse as a loop that starts by visiting every edge. A small
// sweep limit leaves flips pending at the end of the first loop, so that
// what it carries matters too.
TEST_F(FlipTest, ResumedLoopFlipsAsAFreshOne) {
  g_par.dev_in = 0.3;
  for (unsigned seed = 1; seed <= 120; ++seed) {
    std::vector<double> pts;
    std::vector<Tri> tris;
    spiky_mesh(seed, &pts, &tris);
    for (int32_t passes : {1, 2, 5}) {
      g_par.flip_passes = passes;
      const std::string label = "spiky patch " + std::to_string(seed) + ", " +
                                std::to_string(passes) + " sweeps";
      TestCap resumed(pts, 0, tris, {}, 1.0), fresh(pts, 0, tris, {}, 1.0);
      PassScratch s;
      int64_t rf = 0, rr = 0, ff = 0, fr = 0;
      flip_loop(&s, &resumed.V, &resumed.T, &resumed.K, 0, &rf, &rr, true);
      {
        PassScratch once;
        flip_loop(&once, &fresh.V, &fresh.T, &fresh.K, 0, &ff, &fr, false);
      }
      uint8_t* moved = moved_marks(&s, resumed.V.count, resumed.V.count);
      for (int64_t v = seed % 5; v < resumed.V.count; v += 9) {
        for (double* p : {resumed.V.pos + 3 * v, fresh.V.pos + 3 * v}) {
          p[0] += 0.3;
          p[2] -= 0.5;
        }
        moved[v] = 1;
      }
      flip_loop(&s, &resumed.V, &resumed.T, &resumed.K, 0, &rf, &rr, true);
      {
        PassScratch again;
        flip_loop(&again, &fresh.V, &fresh.T, &fresh.K, 0, &ff, &fr, false);
      }
      EXPECT_EQ(rf, ff) << label;
      EXPECT_EQ(rr, fr) << label;
      EXPECT_EQ(resumed.tris(), fresh.tris()) << label;
    }
  }
}

// On a cap large enough for the thread team, a sweep over every edge
// judges them all ahead on the team and settles, without looking at them
// again, the edges whose triangles no flip has rewritten since: the loops
// must flip, refuse and rewrite exactly as on one thread, which judges
// every edge on the way, also when a loop resumes from what the last one
// carried after some points moved. The patch has edges that go stale as
// their triangles are flipped, spokes of valence-three corners blocked by a
// diagonal that a flip removes and others make again, fins (edges of three
// triangles), refusals, and a row of wall points (whose edges never flip
// and whose flips are held to the tighter limit).
TEST_F(FlipTest, TeamJudgesAheadAsOneThreadJudgesOnTheWay) {
  std::vector<double> pts;
  std::vector<Tri> tris;
  const LoopCase big = {"everything", 262, 0.3, 0.05, 4, 7};
  loop_mesh(big, &pts, &tris);
  // Above the count at which the flip loop works on the team.
  ASSERT_GT(tris.size(), 150000u);
  g_par.dev_in = big.dev_in;
  g_par.dev_rim = big.dev_in / 4;
  const int32_t wall_points = big.n + 1;
  struct Outcome {
    int64_t flips = 0, refused = 0;
    std::vector<Tri> first, second;
  };
  // A loop, then some points moved and a loop resumed.
  auto run = [&](int threads) {
    omp_set_num_threads(threads);
    TestCap cap(pts, wall_points, tris, {}, 1.0);
    PassScratch s;
    Outcome o;
    flip_loop(&s, &cap.V, &cap.T, &cap.K, cap.np, &o.flips, &o.refused, true);
    o.first = cap.tris();
    uint8_t* moved = moved_marks(&s, cap.V.count, cap.V.count);
    for (int64_t v = wall_points; v < cap.V.count; v += 7) {
      cap.V.pos[3 * v + 2] += 0.2;
      moved[v] = 1;
    }
    flip_loop(&s, &cap.V, &cap.T, &cap.K, cap.np, &o.flips, &o.refused, true);
    o.second = cap.tris();
    return o;
  };
  const int saved = omp_get_max_threads();
  for (int32_t passes : {1, 4}) {
    g_par.flip_passes = passes;
    const Outcome alone = run(1);
    EXPECT_GT(alone.flips, 10000) << passes;
    EXPECT_GT(alone.refused, 100) << passes;
    for (int threads : {2, 5}) {
      const Outcome team = run(threads);
      const std::string label =
          std::to_string(passes) + " sweeps, " + std::to_string(threads) + " threads";
      EXPECT_EQ(team.flips, alone.flips) << label;
      EXPECT_EQ(team.refused, alone.refused) << label;
      EXPECT_EQ(team.first, alone.first) << label;
      EXPECT_EQ(team.second, alone.second) << label;
    }
  }
  omp_set_num_threads(saved);
}
