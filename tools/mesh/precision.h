#pragma once
// Whether a mesh's points are kept, and written, in double precision.
// Most mesh files hold single-precision values, and the tool keeps their
// points so, which is what every file it writes has always held. A mesh far
// from the origin in its own units (a scan in metres at map coordinates,
// x ~ 5e5 and y ~ 5e6, with centimetre detail) would be crushed by single
// precision, whose step is 0.5 at 5e6: such a mesh is kept in double
// precision, decided once for the whole mesh by this rule: when rounding
// the points to single precision would move some coordinate by more than a
// thousandth of the mesh's median edge length (single precision would
// visibly change its shape).
#include <vector>

#include "mesharrays.h"
#include "soup.h"

struct PointPrecision {
  bool in_double = false;
  double largest_shift = 0.0;  // the most single precision moves a coordinate
  double median_edge = 0.0;    // measured when in_double only
};

// Whether the rule above keeps a mesh in single precision whatever values
// its file holds beside the library's reading of them, judged from that
// reading alone: no coordinate can round by more than a few steps of its
// magnitude, and fewer than half the edges are short beside a thousand
// such steps (some margin given). Most meshes are so, and their file's
// own values then need no second reading.
bool single_precision_keeps(const MeshArrays& library);

// A mesh read from a file: m holds the library's single-precision values,
// r->file_values (3 a point, or empty when the reader has none) the
// nearest doubles of what the file says. Kept in double precision by the
// rule above, m's points become file_values and m->double_precision is
// set. File values that do not round to the library's own (within a
// single-precision step) or do not match its point count are not taken:
// the library's reading stands. A reader's r->file_mesh, when it has one,
// replaces m whole when kept in double precision. Both are emptied.
PointPrecision take_file_precision(MeshArrays* m, LibraryRead* r);

// A mesh made of pellumatic's doubles (a wall and its cap): kept in double
// precision, m->double_precision set, by the same rule. Values beyond
// single precision are left to the writer, which refuses them.
PointPrecision choose_precision(MeshArrays* m);

// The listing's line when the points are kept in double precision.
void print_precision(const PointPrecision& p);
