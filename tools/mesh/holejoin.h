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

// One hole's run of pellumatic: its neighbourhood of the wall, the scales
// it runs at, its files and how its child ended.
struct HoleRun {
  int32_t index;
  HoleWall wall;
  double scale;        // of the length options, a power of ten
  int points_exponent;  // the run's points are the wall's times 2^points_exponent
  std::string in, out, log;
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

// How the holes went: the caps joined, and the holes that failed.
struct Tally {
  int filled = 0;
  std::vector<int32_t> failed;  // border indices
};

// The mesh with every cap that joins cleanly and crosses nothing, each
// hole's verdict line printed in hole order. A cap that crosses the wall
// or itself is left out first, so that it condemns no other cap; then the
// caps that cross another one: a hole left open is a mesh as sound as the
// one read, where a crossing cap would make the surface cut through
// itself.
MeshArrays join_holes(const MeshArrays& mesh, const std::vector<HoleRun>& runs, Tally* tally);
