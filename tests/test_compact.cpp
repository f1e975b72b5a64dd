// Compaction of the vertex store after the passes, and the closing report.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "remesh/passes.h"
#include "remesh_cases.h"
#include "support.h"

namespace {

// Small hand-made meshes go into a TestCap, compact_mesh or remesh_report runs on them, and the
// outcome is compared with exact expected values. The compaction tests follow vertex data,
// triangle corners and edge keys through the renumbering. The report tests read stderr back
// through report(), so wording and rounding of the printed lines are part of what is checked. The
// parameters are the global g_par, which the fixture sets before and restores after each of its
// tests.
const double kPi = 3.141592653589793;

class CompactTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_params(); }
  void TearDown() override { g_par = k_default_params; }
};

TEST_F(CompactTest, UnusedCreatedVertexDropsAndLaterOnesMoveDown) {
  // Wall 0..2 (2 unused by the cap), created 3..6 of which 4 is unused.
  const std::vector<double> pts = {0, 0, 0, 1, 0, 0, 9, 9, 9, 0, 1, 0, 7, 7, 7, 1, 1, 0, 2, 1, 0};
  TestCap cap(pts, 3, {{0, 1, 3}, {1, 5, 3}, {1, 6, 5}}, {}, 1.0);
  // The values 10..16 and 20..26 do not overlap, so each one tells both its old vertex and its
  // array: a missed move or a mix-up of target and base shows.
  for (int v = 0; v < 7; ++v) {
    cap.V.target[v] = 10.0 + v;
    cap.V.base[v] = 20.0 + v;
  }
  compact_mesh(&cap.V, &cap.T, cap.np);
  EXPECT_EQ(cap.V.count, 6);
  // Triangles keep their order and their corner order; only the numbers above the dropped 4 go
  // down by one.
  EXPECT_EQ(cap.tris(), (std::vector<Tri>{{0, 1, 3}, {1, 4, 3}, {1, 5, 4}}));
  // Old 5 and 6 now at 4 and 5 with their data; wall point 2 stays.
  const struct {
    int now, was;
  } moved[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 6}};
  for (const auto& m : moved) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(cap.pos(m.now)[k], pts[3 * m.was + k]) << m.now;
    EXPECT_EQ(cap.V.target[m.now], 10.0 + m.was) << m.now;
    EXPECT_EQ(cap.V.base[m.now], 20.0 + m.was) << m.now;
  }
}

// Edge keys passed along are renumbered with their ends, in place and in
// their order; a key with an end that no triangle uses stops the run with
// the compaction's message and status, as a corner would.
TEST_F(CompactTest, EdgeKeysFollowTheirEnds) {
  const std::vector<double> pts = {0, 0, 0, 1, 0, 0, 9, 9, 9, 0, 1, 0, 7, 7, 7, 1, 1, 0, 2, 1, 0};
  const std::vector<Tri> tris = {{0, 1, 3}, {1, 5, 3}, {1, 6, 5}};
  {
    TestCap cap(pts, 3, tris, {}, 1.0);
    // The first key is given larger end first: 6 and 5 become 5 and 4, and the result must equal
    // edge_key(4, 5).
    std::vector<uint64_t> edges = {edge_key(6, 5), edge_key(0, 1), edge_key(3, 5), edge_key(1, 6)};
    compact_mesh(&cap.V, &cap.T, cap.np, edges.data(), static_cast<int64_t>(edges.size()));
    EXPECT_EQ(edges, (std::vector<uint64_t>{edge_key(4, 5), edge_key(0, 1), edge_key(3, 4),
                                            edge_key(1, 5)}));
  }
  {
    TestCap cap(pts, 3, tris, {}, 1.0);
    std::vector<uint64_t> edges = {edge_key(1, 3), edge_key(4, 5)};  // 4 is unused
    testing::internal::CaptureStderr();
    int status = 0;
    try {
      compact_mesh(&cap.V, &cap.T, cap.np, edges.data(), static_cast<int64_t>(edges.size()));
    } catch (const RunFailure& f) {
      status = f.status;
    }
    EXPECT_EQ(status, EXIT_COMPACTION);
    // Read after the try block, so the capture ends whether or not RunFailure was thrown.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "compactage : sommet non remappe\n");
  }
}

TEST_F(CompactTest, NothingCreatedLeavesTheStores) {
  // All four points are wall points (np = 4), so point 3 stays although no triangle uses it.
  TestCap cap({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, 4, {{0, 1, 2}}, {}, 1.0);
  compact_mesh(&cap.V, &cap.T, cap.np);
  EXPECT_EQ(cap.V.count, 4);
  EXPECT_EQ(cap.tris(), (std::vector<Tri>{{0, 1, 2}}));
}

// Right triangles (0,0,0), (1,0,0), (1, tan a, 0): smallest angle a.
std::vector<double> right_triangles(const std::vector<double>& degrees) {
  std::vector<double> p;
  for (size_t i = 0; i < degrees.size(); ++i) {
    const double x = 10.0 * i;
    // The legs are 1 and tan a, so the longest edge is 1 / cos a: 1.1547 for 30 degrees, the 1.15
    // mm expected below. This holds for a up to 45 degrees; beyond that a is no longer the
    // smallest angle.
    p.insert(p.end(), {x, 0, 0, x + 1, 0, 0, x + 1, tan(degrees[i] * kPi / 180), 0});
  }
  return p;
}

// Triangle i takes points 3i to 3i + 2, the layout right_triangles writes, so no two triangles
// share a vertex.
std::vector<Tri> separate(size_t n) {
  std::vector<Tri> t;
  for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) t.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  return t;
}

std::vector<std::string> report(const TestCap& cap) {
  testing::internal::CaptureStderr();
  remesh_report(&cap.V, &cap.T, cap.np, 0.0);
  // The elapsed time differs from run to run; the expected lines carry # in its place.
  return log_lines(without_seconds(testing::internal::GetCapturedStderr()));
}

// An even count averages the two middle angles, (8 + 20) / 2 = 14; an odd count takes the middle
// one, 20. The 4 degree triangle counts under both limits. No triangles at all must give zeros.
TEST_F(CompactTest, ReportsMedianAndSmallAngleCounts) {
  struct Case {
    std::vector<double> degrees;
    const char* line;
  } cases[] = {
      {{30, 20, 8, 4},
       "  remaillage : # s ; arete max 1.15 mm ; plus petit angle : median 14.0 deg, 2 tris < 10 "
       "deg, 1 tris < 5 deg"},
      {{30, 20, 8},
       "  remaillage : # s ; arete max 1.15 mm ; plus petit angle : median 20.0 deg, 1 tris < 10 "
       "deg, 0 tris < 5 deg"},
      {{}, "  remaillage : # s ; arete max 0.00 mm ; plus petit angle : median 0.0 deg, 0 tris < 10 "
           "deg, 0 tris < 5 deg"},
  };
  for (const Case& c : cases) {
    const std::vector<double> pts = right_triangles(c.degrees);
    // Every point is passed as a wall point, so there are no created targets and the range prints
    // as 0.00 / 0.00.
    TestCap cap(pts, static_cast<int32_t>(pts.size() / 3), separate(c.degrees.size()), {}, 1.0);
    const std::vector<std::string> lines = report(cap);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  cible d'arete des points crees : min 0.00 / max 0.00 mm");
    EXPECT_EQ(lines[1], c.line);
  }
}

TEST_F(CompactTest, DegenerateTriangleCountsBelowBothLimits) {
  // Corners 1 and 2 coincide: the edges are 1, 0 and 1 long, and the smallest angle is reported as
  // 0.
  TestCap cap({0, 0, 0, 1, 0, 0, 1, 0, 0}, 3, {{0, 1, 2}}, {}, 1.0);
  EXPECT_EQ(report(cap)[1],
            "  remaillage : # s ; arete max 1.00 mm ; plus petit angle : median 0.0 deg, 1 tris < "
            "10 deg, 1 tris < 5 deg");
}

TEST_F(CompactTest, TargetRangeOfCreatedPointsSkipsNaN) {
  TestCap cap({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0}, 2, {{0, 1, 2}, {1, 3, 2}, {3, 4, 2}},
              {}, 0.3);
  cap.V.target[2] = 2.25;
  // The NaN sits between the two valid targets, so it must neither appear in the range nor keep
  // the later 1.5 from becoming the minimum.
  cap.V.target[3] = NAN;
  cap.V.target[4] = 1.5;
  EXPECT_EQ(report(cap)[0], "  cible d'arete des points crees : min 1.50 / max 2.25 mm");
}

TEST(CompactOrder, CmpDoubleReturnsSignOnly) {
  struct Case {
    double x, y;
    // The result must be exactly -1, 0 or 1. The two zeros compare equal, and the 1e300 pair has a
    // difference far outside the range of int.
    int expect;
  } cases[] = {{1.0, 2.0, -1}, {2.0, 1.0, 1}, {-0.0, 0.0, 0}, {3.5, 3.5, 0}, {-1e300, 1e300, -1}};
  for (const Case& c : cases) EXPECT_EQ(cmp_double(&c.x, &c.y), c.expect) << c.x << " " << c.y;
}

}  // namespace
