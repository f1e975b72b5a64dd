#pragma once
// Slivers left in a cap. Where a contour runs nearly straight (a CAD
// opening along a long edge), a coarse cap of its points alone holds
// triangles of three consecutive points with a middle angle near 180
// degrees, whose third side joins two wall points: the remesh never splits
// it while it is shorter than its target, nor flips it, so it comes back as
// a sliver; a collapse can leave a created point nearly on the side of
// such a triangle too.
#include <cstdint>
#include <vector>

// Flips the longest side of each cap triangle whose smallest angle is
// under the verdict's sliver bound (kSliverDegrees, 5), when that side lies inside the cap (not on the contour):
// the corner facing it joins the apex of the triangle across, when that
// raises the smaller of the pair's smallest angles and folds nothing (the
// two new triangles together no larger than the old pair by a thousandth,
// each turned as the pair was). pts holds 3 coordinates per point the cap
// names; contour the border's points in order; cap 3 corners per triangle.
// Returns the flips made.
int flip_slivers(const std::vector<double>& pts, const std::vector<int32_t>& contour, std::vector<int32_t>* cap);
