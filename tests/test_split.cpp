// The split pass (templates, midpoint numbering, which edges split) and the
// remesh pass loop (pass line, face ceiling, stop rule, pass limit).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "remesh/measures.h"
#include "remesh/single_pass.h"
#include "remesh/remesh.h"
#include "remesh_cases.h"
#include "support.h"

namespace {

class SplitTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_params(); }
  void TearDown() override { g_par = k_default_params; }
};

// One triangle given in each of its three rotations: the split edges and
// the children must not depend on which corner the triangle starts with.
struct TemplateCase {
  const char* name;
  std::vector<double> pts;  // four or fewer corners; all wall points
  double target;
  std::vector<Tri> children;  // for the rotation (0, 1, 2)
};

const std::vector<Tri> kRotations = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};

std::vector<TemplateCase> template_cases() {
  return {
      // Only 1-2 (sqrt 10) is longer than 3.1: rotation (1, 2, 0).
      {"one_edge", {0, 0, 0, 3, 0, 0, 0, 1, 0}, 3.1, {{1, 3, 0}, {3, 2, 0}}},
      // 0-1 and 1-2 split (midpoints 3 and 4), 2-0 is 12.37 long. Distance
      // from m01 to 2 (sqrt 193) beats 0 to m12 (sqrt 168.25): cut along
      // 0-m12.
      {"two_edges_cut_from_A", {0, 0, 0, 20, 0, 0, 3, 12, 0}, 15, {{3, 1, 4}, {0, 3, 4}, {0, 4, 2}}},
      // Both diagonals exactly sqrt 180: the tie cuts along m01-2.
      {"two_edges_tie", {0, 0, 0, 20, 0, 0, 4, 12, 0}, 15, {{3, 1, 4}, {0, 3, 2}, {3, 4, 2}}},
      // m01 to 2 (13) is shorter than 0 to m12 (sqrt 192.25).
      {"two_edges_cut_from_mAB", {0, 0, 0, 20, 0, 0, 5, 12, 0}, 15, {{3, 1, 4}, {0, 3, 2}, {3, 4, 2}}},
      // All three: midpoints 3 (0-1), 4 (0-2), 5 (1-2) in sorted edge order.
      {"three_edges", {0, 0, 0, 4, 0, 0, 2, 3, 0}, 1, {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}, {3, 5, 4}}},
      {"none", {0, 0, 0, 4, 0, 0, 2, 3, 0}, 10, {{0, 1, 2}}},
  };
}

// The children of rotation r of the case's triangle are the children of
// rotation 0 with the same triangles, each possibly rotated itself; compare
// them as cyclic sequences.
Tri canonical(Tri t) {
  while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
  return t;
}

std::vector<Tri> canonical_sorted(std::vector<Tri> v) {
  for (Tri& t : v) t = canonical(t);
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(SplitTest, TemplatesForEveryRotation) {
  for (const TemplateCase& c : template_cases()) {
    for (const Tri& rot : kRotations) {
      TestCap cap(c.pts, 3, {rot}, {}, c.target);
      const int64_t expected_splits = static_cast<int64_t>(c.children.size()) - 1;
      EXPECT_EQ(split_pass(&cap.V, &cap.T, &cap.B, &cap.K), expected_splits) << c.name;
      EXPECT_EQ(cap.V.count, 3 + expected_splits) << c.name;
      if (rot == kRotations[0]) {
        EXPECT_EQ(cap.tris(), c.children) << c.name;  // exact order and corners
      } else {
        EXPECT_EQ(canonical_sorted(cap.tris()), canonical_sorted(c.children)) << c.name;
      }
      for (const Tri& t : cap.tris()) EXPECT_GT(normal_z(cap.V, t), 0) << c.name;
    }
  }
}

TEST_F(SplitTest, MidpointsNumberedInSortedEdgeOrderWithMeanBase) {
  TestCap cap({0, 0, 0, 4, 0, 0, 2, 3, 0}, 3, {{2, 0, 1}}, {}, 1.0);
  cap.V.base[0] = 1.0;
  cap.V.base[1] = 2.0;
  cap.V.base[2] = 4.0;
  ASSERT_EQ(split_pass(&cap.V, &cap.T, &cap.B, &cap.K), 3);
  const struct {
    int32_t mid, a, b;
  } expect[] = {{3, 0, 1}, {4, 0, 2}, {5, 1, 2}};
  for (const auto& e : expect) {
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(cap.pos(e.mid)[k], 0.5 * (cap.pos(e.a)[k] + cap.pos(e.b)[k])) << e.mid;
    const double base = 0.5 * (cap.V.base[e.a] + cap.V.base[e.b]);
    EXPECT_EQ(cap.V.base[e.mid], base) << e.mid;
    EXPECT_EQ(cap.V.target[e.mid], base) << e.mid;  // grad 0, ceiling far above
  }
}

TEST_F(SplitTest, NewTargetsComeFromTheFillAndTheCeiling) {
  g_par.grad = 0.5;
  // Contour point 0 at the origin; the midpoint of 1-2 lies 4 from it.
  TestCap cap({0, 0, 0, 8, -1, 0, 8, 1, 0}, 3, {{0, 1, 2}}, {0}, 1.0, 3.0);
  cap.V.base[1] = cap.V.base[2] = 0.4;
  ASSERT_EQ(split_pass(&cap.V, &cap.T, &cap.B, &cap.K), 3);
  EXPECT_EQ(cap.V.target[5], 3.0);  // 8 * 0.5 + 0.4 capped at the ceiling
  // The midpoint of 0-1, (4, -0.5, 0), with base 0.5 * (1 + 0.4).
  EXPECT_EQ(cap.V.target[3], sqrt(16.25) * 0.5 + 0.5 * (1.0 + 0.4));
}

TEST_F(SplitTest, SharedEdgeGetsOneMidpoint) {
  // Rhombus: only the shared diagonal 1-2 (length 4) exceeds the target 3.
  TestCap cap({0, 0, 0, 1, 2, 0, 1, -2, 0, 2, 0, 0}, 4, {{0, 2, 1}, {1, 2, 3}}, {}, 3.0);
  ASSERT_EQ(split_pass(&cap.V, &cap.T, &cap.B, &cap.K), 1);
  EXPECT_EQ(cap.tris(), (std::vector<Tri>{{2, 4, 0}, {4, 1, 0}, {1, 4, 3}, {4, 2, 3}}));
  EXPECT_EQ(cap.pos(4)[0], 1.0);
  EXPECT_EQ(cap.pos(4)[1], 0.0);
}

TEST_F(SplitTest, ThresholdIsStrictAndUsesTheMeanTarget) {
  struct Case {
    double ta, tb;
    int64_t splits;
  } cases[] = {{2.0, 2.0, 0}, {1.5, 2.5, 0}, {1.9, 2.0, 1}, {NAN, 1.0, 0}};
  for (const Case& c : cases) {
    // Edge 0-1 is exactly 2 long; the other two edges are far below target.
    TestCap cap({0, 0, 0, 2, 0, 0, 1, 0.5, 0}, 3, {{0, 1, 2}}, {}, 10.0);
    cap.V.target[0] = c.ta;
    cap.V.target[1] = c.tb;
    EXPECT_EQ(split_pass(&cap.V, &cap.T, &cap.B, &cap.K), c.splits) << c.ta << " " << c.tb;
  }
}

TEST_F(SplitTest, ContourEdgesNeverSplitButChordsDo) {
  // Square opening 0-1-2-3 closed by two triangles; every edge is long.
  const std::vector<double> square = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0};
  TestCap cap(square, 4, {{0, 1, 2}, {0, 2, 3}}, {0, 1, 2, 3}, 1.0);
  ASSERT_EQ(split_pass(&cap.V, &cap.T, &cap.B, &cap.K), 1);  // only the chord 0-2
  EXPECT_EQ(cap.T.count, 4);
  EXPECT_EQ(cap.pos(4)[0], 2.0);
  EXPECT_EQ(cap.pos(4)[1], 2.0);

  TestCap one(square, 4, {{0, 1, 2}}, {0, 1, 2}, 1.0);
  EXPECT_EQ(split_pass(&one.V, &one.T, &one.B, &one.K), 0);
  EXPECT_EQ(one.tris(), (std::vector<Tri>{{0, 1, 2}}));
  EXPECT_EQ(one.V.count, 4);
}

TEST_F(SplitTest, EmptyCapSplitsNothing) {
  TestCap cap({0, 0, 0}, 1, {}, {}, 1.0);
  EXPECT_EQ(split_pass(&cap.V, &cap.T, &cap.B, &cap.K), 0);
  EXPECT_EQ(cap.T.count, 0);
}

// A split that would leave a triangle of no area, turned over, or with a
// smallest angle that reads 0 is refused with every other split of that
// triangle, and the pass is rewritten without them; a triangle that has no
// area already is split as before, for the collapses to remove.
TEST_F(SplitTest, SplitsThatWouldLeaveASliverOfNothingAreRefused) {
  // Apex 2 stands 4e-13 above the 4 long edge 0-1: its normal (1.6e-12) is
  // sound, the normals of its quarters would not be.
  const std::vector<double> sliver = {0, 0, 0, 4, 0, 0, 2, 4e-13, 0, 2, -2, 0};
  // Contour edge 0-1 and apex 2 at height 6e-8: only the spoke 1-2 is long.
  const std::vector<double> spoke = {0, 0, 0, 4, 0, 0, 1, 6e-8, 0};
  const double mid[3] = {2.5, 3e-8, 0};
  ASSERT_GT(tri_min_angle(&spoke[0], &spoke[3], &spoke[6]), 0);
  ASSERT_EQ(tri_min_angle(&spoke[3], mid, &spoke[0]), 0);  // its child (1, m, 0)
  struct Case {
    const char* name;
    std::vector<double> pts;
    std::vector<Tri> tris;
    std::vector<int32_t> contour;
    double target;
    int64_t splits;
    std::vector<Tri> after;
  } cases[] = {
      {"sliver", {sliver.begin(), sliver.begin() + 9}, {{0, 1, 2}}, {}, 1.0, 0, {{0, 1, 2}}},
      // The shared edge 0-1 stays whole: the sound triangle splits 0-3 and
      // 3-1 only (midpoints 4 and 5, cut along the tied diagonal 4-1).
      {"sliver beside a sound triangle",
       sliver,
       {{0, 1, 2}, {1, 0, 3}},
       {},
       1.0,
       2,
       {{0, 1, 2}, {4, 3, 5}, {0, 4, 1}, {4, 5, 1}}},
      {"spoke of a sliver on the contour", spoke, {{0, 1, 2}}, {0, 1}, 2.0, 0, {{0, 1, 2}}},
      {"zero-area triangle", {0, 0, 0, 4, 0, 0}, {{0, 1, 1}}, {}, 1.0, 1,
       {{2, 0, 2}, {1, 2, 1}, {2, 2, 1}}},
  };
  for (const Case& c : cases) {
    TestCap cap(c.pts, static_cast<int32_t>(c.pts.size() / 3), c.tris, c.contour, c.target);
    EXPECT_EQ(split_pass(&cap.V, &cap.T, &cap.B, &cap.K), c.splits) << c.name;
    EXPECT_EQ(cap.V.count, static_cast<int64_t>(c.pts.size() / 3) + c.splits) << c.name;
    EXPECT_EQ(cap.tris(), c.after) << c.name;
  }
}

// A split of a large cap on several threads gives the triangles, points
// and counts of the split on one thread: on a jittered grid whose
// triangles have from none to three long edges (so every template, and
// both cuts of two split edges), alone and with the sliver of the case
// above and its sound neighbour in the middle of the list, whose refusal
// changes the neighbour's template in a second rewrite. The midpoints'
// targets are filled on the team there (more than 32768 of them).
TEST_F(SplitTest, SplitOnSeveralThreadsGivesTheOneThreadSplit) {
  const int n = 262;  // n x n points: 136,242 triangles, some 140,000 midpoints
  std::vector<double> pts;
  uint64_t state = 7;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double jitter[2];
      for (double& u : jitter) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        u = 0.3 * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
      }
      pts.insert(pts.end(), {i + jitter[0], j + jitter[1], 0});
    }
  std::vector<Tri> grid;
  for (int32_t j = 0; j + 1 < n; ++j)
    for (int32_t i = 0; i + 1 < n; ++i) {
      const int32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      grid.push_back({a, b, d});
      grid.push_back({a, d, c});
    }
  std::vector<double> with_sliver = pts;
  const int32_t s = n * n;
  with_sliver.insert(with_sliver.end(), {0, 0, 5, 4, 0, 5, 2, 4e-13, 5, 2, -2, 5});
  std::vector<Tri> tris_with_sliver = grid;
  tris_with_sliver.insert(tris_with_sliver.begin() + static_cast<int64_t>(grid.size() / 2),
                          {{s, s + 1, s + 2}, {s + 1, s, s + 3}});
  const struct {
    const char* name;
    const std::vector<double>& pts;
    const std::vector<Tri>& tris;
  } cases[] = {{"grid", pts, grid}, {"grid with a sliver", with_sliver, tris_with_sliver}};
  const int threads = omp_get_max_threads();
  for (const auto& c : cases) {
    struct Result {
      int64_t splits;
      std::vector<double> pos;
      std::vector<Tri> tris;
    } got[2];
    for (int run = 0; run < 2; ++run) {
      omp_set_num_threads(run == 0 ? 1 : 4);
      TestCap cap(c.pts, static_cast<int32_t>(c.pts.size() / 3), c.tris, {}, 1.0);
      got[run].splits = split_pass(&cap.V, &cap.T, &cap.B, &cap.K);
      got[run].pos.assign(cap.V.pos, cap.V.pos + 3 * cap.V.count);
      got[run].tris = cap.tris();
    }
    omp_set_num_threads(threads);
    EXPECT_GT(got[0].splits, 32768) << c.name;
    EXPECT_EQ(got[1].splits, got[0].splits) << c.name;
    ASSERT_EQ(got[1].pos.size(), got[0].pos.size()) << c.name;
    EXPECT_EQ(memcmp(got[1].pos.data(), got[0].pos.data(), got[0].pos.size() * sizeof(double)), 0)
        << c.name;
    EXPECT_EQ(got[1].tris, got[0].tris) << c.name;
  }
}

// The pass loop, on an open fan of five triangles around wall point 0 whose
// six spokes (10 long) exceed the target 3 and whose rim edges (about 1)
// do not.
class PassLoopTest : public SplitTest {
 protected:
  static std::vector<double> fan_points() {
    std::vector<double> p = {0, 0, 0};
    for (int i = 0; i < 6; ++i) {
      p.push_back(10 * cos(0.1 * i));
      p.push_back(10 * sin(0.1 * i));
      p.push_back(0);
    }
    return p;
  }
  static std::vector<Tri> fan() {
    std::vector<Tri> t;
    for (int32_t i = 1; i <= 5; ++i) t.push_back({0, i, i + 1});
    return t;
  }
  // Runs the remesher on the fan with the given contour; returns its log.
  std::string run(const std::vector<int32_t>& contour, std::vector<Tri>* out = nullptr) {
    TestCap cap(fan_points(), 7, fan(), contour, 3.0);
    testing::internal::CaptureStderr();
    remesh(&cap.V, &cap.T, &cap.B, &cap.K, cap.np);
    const std::string log = testing::internal::GetCapturedStderr();
    if (out) *out = cap.tris();
    return without_seconds(log);
  }
  void only_splits() {
    g_par.flip_passes = 0;
    g_par.collapse_passes = 0;
  }
};

const char kPass0Six[] =
    "  remaillage passe 0: 6 coupes, 0 fusions (refus topo 0, geo 0, longueur 0), 0 bascules "
    "(refus ecart 0), 15 faces\n";

TEST_F(PassLoopTest, NoPassWhenTheLimitIsZero) {
  for (int32_t limit : {0, -3}) {
    g_par.max_passes = limit;
    std::vector<Tri> tris;
    const std::vector<std::string> lines = log_lines(run({}, &tris));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  cible d'arete des points crees : min 0.00 / max 0.00 mm");
    EXPECT_EQ(lines[1].rfind("  remaillage : # s ; arete max 10.00 mm ; plus petit angle", 0), 0u)
        << lines[1];
    EXPECT_EQ(tris, fan());
  }
}

TEST_F(PassLoopTest, StopRuleCountsSplitsAgainstFiveOrTheFaceShare) {
  only_splits();
  g_par.max_passes = 1;
  // Six splits are more than 5: the pass limit ends the loop without the
  // stable line.
  EXPECT_EQ(log_lines(run({})).front() + "\n", kPass0Six);
  EXPECT_EQ(log_lines(run({})).size(), 3u);
  // With spoke 0-1 on the contour only five split: stable after one pass.
  const std::vector<std::string> lines = log_lines(run({0, 1}));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "  remaillage passe 0: 5 coupes, 0 fusions (refus topo 0, geo 0, longueur 0), 0 "
            "bascules (refus ecart 0), 14 faces");
  EXPECT_EQ(lines[1], "  remaillage : stable apres 1 passe(s) (5 coupes + 0 fusions residuelles)");
  // 15 faces x 0.4 = 6 covers the six splits (the comparison includes
  // equality); 15 x 0.39 does not.
  g_par.stop_frac = 0.4;
  EXPECT_EQ(log_lines(run({}))[1],
            "  remaillage : stable apres 1 passe(s) (6 coupes + 0 fusions residuelles)");
  g_par.stop_frac = 0.39;
  EXPECT_EQ(log_lines(run({})).size(), 3u);
}

TEST_F(PassLoopTest, PassesRunUntilStableAndNumberFromZero) {
  std::vector<Tri> tris;
  const std::vector<std::string> lines = log_lines(run({}, &tris));
  ASSERT_GE(lines.size(), 5u);
  const size_t passes = lines.size() - 3;
  EXPECT_GT(passes, 1u);
  for (size_t p = 0; p < passes; ++p)
    EXPECT_EQ(lines[p].rfind("  remaillage passe " + std::to_string(p) + ": ", 0), 0u) << lines[p];
  // The last pass line shows the final face count; the stable line repeats
  // its splits and collapses.
  const std::string& last = lines[passes - 1];
  EXPECT_NE(last.find(", " + std::to_string(tris.size()) + " faces"), std::string::npos) << last;
  long long splits = -1, collapses = -1;
  ASSERT_EQ(sscanf(last.c_str(), "  remaillage passe %*d: %lld coupes, %lld fusions", &splits,
                   &collapses),
            2);
  EXPECT_LE(splits + collapses, 5);
  EXPECT_EQ(lines[passes], "  remaillage : stable apres " + std::to_string(passes) + " passe(s) (" +
                               std::to_string(splits) + " coupes + " + std::to_string(collapses) +
                               " fusions residuelles)");
}

TEST_F(PassLoopTest, FaceCeilingStopsRightAfterTheSplit) {
  g_par.max_faces = 14;
  std::vector<Tri> tris;
  const std::vector<std::string> lines = log_lines(run({}, &tris));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "  coupe : PLAFOND 14 faces depasse, arret");
  EXPECT_EQ(tris.size(), 15u);  // the split stays; nothing else of the pass ran
  EXPECT_EQ(lines[1], "  cible d'arete des points crees : min 3.00 / max 3.00 mm");

  // A cap already above the ceiling stops even though the split did nothing.
  g_par.max_faces = 4;
  TestCap cap(fan_points(), 7, fan(), {}, 100.0);
  testing::internal::CaptureStderr();
  remesh(&cap.V, &cap.T, &cap.B, &cap.K, cap.np);
  EXPECT_EQ(log_lines(testing::internal::GetCapturedStderr())[0],
            "  coupe : PLAFOND 4 faces depasse, arret");
  EXPECT_EQ(cap.tris(), fan());
}

}  // namespace
