#pragma once
// Slivers of a cap between three consecutive contour points. Where a
// contour runs nearly straight (a CAD opening along a long edge), a coarse
// cap of its points alone holds triangles of three consecutive points with
// a middle angle near 180 degrees; their third side joins two wall points,
// which the remesh never splits while it is shorter than its target, nor
// flips, so they come back in the cap as slivers.
#include <cstdint>
#include <vector>

// Flips the third side of each such triangle whose smallest angle is
// under 5 degrees, making two triangles of the middle point and the apex
// of the triangle across it, when that raises the smaller of the pair's
// smallest angles and folds nothing (the two new triangles together no
// larger than the old pair by a thousandth, each turned as the pair was).
// pts holds 3 coordinates per point the cap names; contour the border's
// points in order; cap 3 corners per triangle. Returns the flips made.
int flip_contour_slivers(const std::vector<double>& pts, const std::vector<int32_t>& contour,
                         std::vector<int32_t>* cap);
