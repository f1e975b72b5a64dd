#pragma once
// What each hole's run gave, judged and joined into the mesh: the caps that
// close their holes cleanly go in, in hole order, and each hole's verdict
// line is printed.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "holewall.h"
#include "mesharrays.h"
#include "verdict.h"

// One hole's run of pellumatic: its neighbourhood of the wall, the scales
// it runs at, its files and how its child ended.
struct HoleRun {
  int32_t index;
  HoleWall wall;
  double scale;        // of the length options, a power of ten
  int points_exponent;  // the run's points are the wall's times 2^points_exponent
  std::string in, out, log;
  // Triangles of the coarse cap (of the contour points alone) that cross
  // the wall or lie on it, for a border chosen by default: such a border is
  // set aside, not run (see coarse_cap_in_wall in fill.cpp).
  int64_t coarse_in_wall = 0;
  // Faces of the piece of wall this border runs round with every point on
  // it (pieces_wholly_on_loops), for a border chosen by default: set
  // aside too, before anything is made for it.
  int64_t piece_on_border = 0;
  pid_t pid = -1;
  int status = -1;  // the child's exit status once it has ended
};

// A wall drawn in a unit smaller than the millimetre is run at the power
// of two nearest to the millimetre twin, points and lengths alike: the
// run's own absolute bounds (a shortest side of 1e-12 mm for an angle, a
// determinant of 1e-12 for a crossing) are made for millimetres, and
// below about 1e-7 of them patches came out with 0-degree triangles and
// crossings went unseen. Scaling by a power of two is exact both ways;
// larger units are run as they are.
int points_exponent_for(double scale);

// pts[i] times 2^exponent, for count values.
void scale_points(double* pts, size_t count, int exponent);

// What one run gave: its cap over the hole's wall, the verdict, or why the
// hole stays open.
struct HoleResult {
  bool filled = false;
  bool set_aside = false;  // a border of the wall itself, left open without a run
  bool left_out = false;  // a cap that crosses: the hole stays open
  bool left_the_wall = false;  // a created point beyond the wall taken round the hole
  std::string why_open;
  CapVerdict verdict = {};
  std::vector<double> created;
  std::vector<int32_t> cap;  // over the hole's wall, then its created points
  std::string note;          // said after the hole's verdict (the fallbacks run)
  // The first run's result, when a fallback's was kept instead: the hole
  // goes back to it if the fallback's cap crosses another hole's.
  std::vector<HoleResult> first_run;
};

// The run's cap judged against its hole's wall, or why it cannot close the
// hole; the caps of other holes are not looked at yet.
HoleResult collect_hole(const HoleRun& run);

// Whether the cap passed its own verdict (other caps aside).
bool passed_alone(const HoleResult& r);

// Whether the cap failed in a way that another fairing of the same remesh
// may mend: a cap that crosses the wall or itself, leaves the wall taken,
// has a triangle under 5 degrees or a solve that did not converge, from a
// remesh that came to rest. A run that failed, a cap that cannot join the
// wall and a remesh stopped at a limit are the remesh's or the input's,
// the same for any fairing.
bool fairing_may_mend(const HoleResult& r);

// How the holes went: the caps joined, and the holes that failed.
struct Tally {
  int filled = 0;
  std::vector<int32_t> failed;     // border indices
  std::vector<int32_t> set_aside;  // border indices
};

// The mesh with every cap that joins cleanly and crosses nothing, the
// others marked left out (the judging starts afresh at each call). A cap
// that crosses the wall or itself is left out first, so that it condemns
// no other cap; then the caps that cross another one: a hole left open is
// a mesh as sound as the one read, where a crossing cap would make the
// surface cut through itself.
MeshArrays judge_caps(const MeshArrays& mesh, const std::vector<HoleRun>& runs, std::vector<HoleResult>* results);

// After judge_caps: the holes whose cap, from their first run (no
// fallback ran for it), crosses another hole's cap.
std::vector<size_t> first_caps_crossing_others(const std::vector<HoleResult>& results);

// Each hole's verdict line, printed in hole order, and the count.
Tally tally_holes(const std::vector<HoleRun>& runs, const std::vector<HoleResult>& results);
