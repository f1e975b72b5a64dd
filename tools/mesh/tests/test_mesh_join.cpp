// Joining the holes' caps into the mesh: which caps go in when they cross
// each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "holejoin.h"
#include "holewall.h"
#include "loops.h"
#include "prepare.h"
#include "testmeshes.h"

namespace {

// Hole k of the plate, its neighbourhood taken as fill takes it.
HoleRun run_of(const MeshArrays& plate, const std::vector<Loop>& loops, int32_t k) {
  const Halfedges h = halfedges_of(plate);
  const LoopStats box = loop_stats(plate, loops[k]);
  std::vector<int32_t> numbering(plate.pts.size() / 3, -1);
  HoleRun r;
  r.index = k;
  r.scale = 1;
  r.points_exponent = 0;
  r.wall = hole_wall(plate, face_bins(plate), loops[k], box, hole_reach(box, edge_sizes_at_loop(plate, h, loops[k]), 1.0),
                     &numbering);
  return r;
}

// A cap that passes, over its hole's wall, and `created` points after it.
HoleResult passing(const std::vector<int32_t>& cap, const std::vector<double>& created) {
  HoleResult res;
  res.filled = true;
  res.cap = cap;
  res.created = created;
  res.verdict.tris = static_cast<int64_t>(cap.size() / 3);
  res.verdict.min_angle_deg = 30;
  return res;
}

}  // namespace

// A fallback's cap that crosses another hole's cap gives way to the hole's
// first result, so that the other hole keeps its place; first-run caps
// that cross each other are left out both, and named to run again gentler.
TEST(Join, FallbackCapsCrossingAnotherGiveWayToTheFirstRun) {
  const MeshArrays plate = plate_with_two_holes();
  const std::vector<Loop> loops = find_loops(plate, halfedges_of(plate));
  ASSERT_EQ(loops.size(), 3u);
  std::vector<HoleRun> runs = {run_of(plate, loops, 1), run_of(plate, loops, 2)};
  // Hole 2's flat cap; hole 1's fallback cap reaches over hole 2 with a
  // triangle from above the plate to below it, through hole 2's cap.
  const std::vector<int32_t> flat1 = coarse_cap(runs[0].wall.mesh, runs[0].wall.loop, CAP_LEAST_WEIGHT);
  const std::vector<int32_t> flat2 = coarse_cap(runs[1].wall.mesh, runs[1].wall.loop, CAP_LEAST_WEIGHT);
  const int32_t np1 = static_cast<int32_t>(runs[0].wall.mesh.pts.size() / 3);
  std::vector<int32_t> reaching = flat1;
  reaching.insert(reaching.end(), {runs[0].wall.loop.verts[0], np1, np1 + 1});
  const std::vector<double> over_and_under = {8.5, 4.5, 1.0, 8.5, 4.5, -1.0};
  for (const bool from_fallback : {true, false}) {
    SCOPED_TRACE(from_fallback ? "a fallback's cap" : "a first run's cap");
    std::vector<HoleResult> results = {passing(reaching, over_and_under), passing(flat2, {})};
    if (from_fallback) {
      results[0].note = " (repli : --fair-order 2)";
      results[0].first_run.push_back(passing(flat1, {}));
    }
    testing::internal::CaptureStderr();
    const MeshArrays joined = judge_caps(plate, runs, &results);
    const Tally tally = tally_holes(runs, results);
    const std::string lines = testing::internal::GetCapturedStderr();
    if (from_fallback) {
      EXPECT_EQ(tally.filled, 2) << lines;
      EXPECT_TRUE(tally.failed.empty()) << lines;
      EXPECT_NE(lines.find("  bord 1 : 8 tris, angle min 30.0 deg, 0 tris < 5 deg, 0 tris traversant la paroi, 0 "
                           "croisement(s) du cap avec lui-meme, 0 croisement(s) avec d'autres caps : bon (repli : "
                           "--fair-order 2, ecarte : son cap croisait celui d'un autre bord)\n"),
                std::string::npos)
          << lines;
      EXPECT_EQ(joined.tris.size(), plate.tris.size() + flat1.size() + flat2.size());
      EXPECT_TRUE(first_caps_crossing_others(results).empty());
    } else {
      EXPECT_EQ(tally.filled, 0) << lines;
      EXPECT_EQ(tally.failed, (std::vector<int32_t>{1, 2})) << lines;
      EXPECT_EQ(joined.tris, plate.tris);
      // Both run again gentler (fill); judged afresh once one no longer
      // reaches over, both go in.
      EXPECT_EQ(first_caps_crossing_others(results), (std::vector<size_t>{0, 1}));
      results[0] = passing(flat1, {});
      results[0].note = " (repli : --fair-order 2, son premier cap croisait celui d'un autre bord)";
      const MeshArrays again = judge_caps(plate, runs, &results);
      EXPECT_EQ(again.tris.size(), plate.tris.size() + flat1.size() + flat2.size());
      EXPECT_FALSE(results[1].left_out);
    }
  }
}
