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
