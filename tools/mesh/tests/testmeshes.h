#pragma once
// Wall meshes for the tests of pellumatic-mesh, as points and triangles.
#include <string>
#include <vector>

#include "fixtures.h"
#include "mesharrays.h"

// The wall of pellumatic's flat fixture (an annulus around a round hole;
// its extra centre point stays as a point that no face uses). Two loops:
// the outer rim (vertex 0 is on the hole, so the hole is loop 0).
MeshArrays flat_wall_arrays(const FlatHoleOptions& o = FlatHoleOptions());

// A square grid of cols x rows cells of 1 mm in z = 0 with two rectangular
// holes: cells [2, 5) x [2, 4) and [7, 10) x [3, 6) of a 12 x 8 grid.
// Loops in order: the outer rim, the first hole, the second hole.
MeshArrays plate_with_two_holes();

// A 12 x 12 mm plate of unit cells, without the cells [2,6) x [2,6) and
// [6,10) x [6,10): two square holes that touch at the point (6, 6), where
// the plate's faces make two fans.
MeshArrays plate_with_touching_holes();

// A flat disc of radius 6 mm (12 sectors of 30 degrees, rings 1 mm apart)
// without three wedges of 60 degrees and radius 4 round its centre, a
// third of a turn apart: three holes meeting at the centre, where the
// disc's faces make three fans.
MeshArrays disc_with_three_holes_meeting_at_its_centre();

// A 12 x 12 mm plate of unit cells with a ring of cells [4,8) x [4,8)
// cut out round the island [5,7) x [5,7), but for the cell [4,5) x [4,5),
// whose corner (5, 5) is the one point the island hangs on by.
MeshArrays plate_with_hanging_island();

// The mesh with every triangle's corners points of their own, as some
// exports write meshes.
MeshArrays corners_apart(const MeshArrays& m);

// A band of 2 n triangles round a circle whose two rows of points swap
// over once round: one-sided, so no orientation of its faces agrees.
MeshArrays one_sided_band(int32_t n);

// A unit-free radius r hemisphere (z >= 0, outward normals, a pole fan and
// `rings` rings of `segments` points down to the equator).
struct DomeOptions {
  double radius = 20.0;
  int rings = 12;
  int segments = 48;
  bool full_sphere = false;  // go on down to the south pole: a closed sphere
  // Faces with a corner within this angle (degrees) of the axis are cut
  // away; 0 keeps them all.
  double cut_deg = 0.0;
  double axis_elevation_deg = 90.0;  // the cut's axis, in the xz plane
  double wobble = 0.0;  // relative change of the cut angle around its axis (3 lobes)
};
MeshArrays dome(const DomeOptions& o);

// A closed sphere with one wobbly opening cut near its equator: the part
// that a filled hole must turn back into a watertight surface.
MeshArrays sphere_with_one_opening();

// The mesh with a fin: a triangle of its own standing on the edge between
// the points at (x0, y0, 0) and (x1, y1, 0), its apex 1 mm above the
// edge's middle, a third triangle on an inner edge.
MeshArrays with_fin(const MeshArrays& m, double x0, double y0, double x1, double y1);

// A closed sphere of radius 20 with an opening of 37.5 degrees round its
// north pole and, inside it, a square plate of its own (side 6, at height
// `plate_z`, its normal up) between the flat cap of the contour points
// alone and the sphere: a faired patch that follows the sphere runs
// through a plate close enough to the pole, the flat cap does not.
MeshArrays sphere_opening_over_a_plate(double plate_z);

// A bumpy 40 x 40 sheet of unit cells (z = a sin(x/fx) cos(y/fy) + 0.3 a
// sin((x + y)/(fx/2))) without the cells whose centre (c, t in polar
// coordinates round the middle) has c < radius (1 + lobe sin(lobes t +
// phase)): a winding hole in a winding wall.
struct BumpySheet {
  double a, fx, fy, radius, lobes, lobe, phase;
};
MeshArrays bumpy_sheet_with_lobed_hole(const BumpySheet& s);

// Four lobes round the middle of a sheet of 7 sin(x/3) cos(y/4) + 2.1
// sin((x + y)/1.5): its coarse cap of least weight closes it folded over
// itself, while seen from above the hole is a simple polygon.
MeshArrays bumpy_sheet_with_lobed_hole();

// Seven lobes, on steeper bumps: seen from above the hole is not a simple
// polygon, so there is no flat coarse cap, and every cap remeshed from its
// coarse cap of least weight crosses itself.
MeshArrays bumpy_sheet_with_seven_lobed_hole();

// A flat ring of 22 faces round an eleven-sided opening (star-shaped from
// the origin, its outer side the opening scaled by 2) whose coarse cap of
// shortest diagonals has a sliver of 1.5 degrees (a flip of its longest
// side mends it), and whose roundest cap has none under 10.
MeshArrays ring_round_a_sliver_prone_opening();

// The same kind of ring round an opening whose lower side runs nearly
// straight through five points: its coarse cap of shortest diagonals has
// a sliver of 3.6 degrees that no flip inside it mends, its roundest cap
// none under 18.
MeshArrays ring_round_a_nearly_straight_opening();

// The unit normal at the dome's point nearest to p (its direction from the
// centre).
Vec3 dome_normal(const Vec3& p);

// Writes the arrays in the format of the path's extension with the tool's
// own writer.
void write_arrays(const std::string& path, const MeshArrays& mesh);

void write_text(const std::string& path, const std::string& text);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entries_of(const std::string& dir);
