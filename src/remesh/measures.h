#pragma once
// Pure triangle measures.

// Smallest interior angle of triangle a b c in radians; 0 when a side is
// shorter than 1e-12.
double tri_min_angle(const double* a, const double* b, const double* c);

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
