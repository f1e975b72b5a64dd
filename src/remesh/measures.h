#pragma once
// Pure triangle measures.

// Smallest interior angle of triangle a b c in radians; 0 when a side is
// shorter than 1e-12.
double tri_min_angle(const double* a, const double* b, const double* c);

// tri_min_angle in two steps, for callers that compare many triangles'
// smallest angles with one floor and need the angle itself only for a few:
// the cosines of the three corners (no arc cosine yet), then the angle.
struct CornerCosines {
  enum Kind { k_no_area, k_clear, k_close };
  // k_no_area: a side shorter than 1e-12, angle 0, cosines unset;
  // k_clear: the largest cosine, cosine[top], gives the angle;
  // k_close: two cosines within 1e-9 of each other (or a NaN): the
  // smallest of the three arc cosines gives it.
  int kind;
  int top;
  double cosine[3];
};
CornerCosines tri_corner_cosines(const double* a, const double* b, const double* c);
double min_angle_from(const CornerCosines& m);

// How the smallest angle compares with a floor angle f, given cos(f):
// -1 surely below f, 1 surely above, 0 when the cosines cannot tell it
// apart from f (then min_angle_from decides, bit for bit). Inline: the
// relaxation asks it of every triangle of every position it tries.
inline int compare_to_floor(const CornerCosines& m, double floor_cosine) {
  // With a clear largest cosine the angle is acos of it; a cosine beyond
  // the floor's by 1e-9 gives an angle beyond the floor by at least as much
  // (the arc cosine's slope is at least 1 in size), a million times what
  // the library's cos and acos can be off by. NaN fails both tests.
  if (m.kind != CornerCosines::k_clear) return 0;
  if (m.cosine[m.top] > floor_cosine + 1e-9) return -1;
  if (m.cosine[m.top] < floor_cosine - 1e-9) return 1;
  return 0;
}

// Distance from p to the closed triangle a b c.
double dist_point_tri(const double* p, const double* a, const double* b, const double* c);

// The point of the closed triangle a b c nearest to p, written to out. The
// edge interpolations are evaluated in the order the wall query uses
// (vector times numerator, then divided).
void closest_point_tri(const double* p, const double* a, const double* b, const double* c,
                       double* out);

// A triangle normal (P1 - P0) x (P2 - P0) shorter than this (twice an area
// of 5e-13 mm2) is taken as degenerate: its direction is too small to be
// trusted against rounding, so such a triangle has no orientation.
const double k_degenerate_normal = 1e-12;

bool normal_degenerate(const double* n);

// Whether a new triangle of normal n may stand where triangles of summed
// normal ref stood: it is not degenerate and keeps their side (a positive
// dot product; NaN fails).
bool normal_replaces(const double* n, const double* ref);
