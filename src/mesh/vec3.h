#pragma once
// Three-component vector arithmetic on points stored as three doubles.
// Every operation keeps the textbook evaluation order (x, then y, then z;
// the cross product's terms as written) so that results are reproducible.
#include <cmath>
#include <cstdint>

inline void sub3(const double* u, const double* v, double* out) {
  out[0] = u[0] - v[0];
  out[1] = u[1] - v[1];
  out[2] = u[2] - v[2];
}

inline double dot3(const double* u, const double* v) {
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

inline void cross3(const double* u, const double* v, double* out) {
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
}

inline double dist2_3(const double* u, const double* v) {
  const double dx = u[0] - v[0], dy = u[1] - v[1], dz = u[2] - v[2];
  return dx * dx + dy * dy + dz * dz;
}

inline double dist3(const double* u, const double* v) { return sqrt(dist2_3(u, v)); }

// Distance between points a and b of an array of three doubles per point.
inline double vertex_distance(const double* pos, int64_t a, int64_t b) {
  return dist3(pos + 3 * a, pos + 3 * b);
}

inline double norm3(const double* u) { return sqrt(dot3(u, u)); }

// n = (p1 - p0) x (p2 - p0): twice the area of triangle p0 p1 p2 along its
// normal.
inline void tri_normal3(const double* p0, const double* p1, const double* p2, double* n) {
  double e1[3], e2[3];
  sub3(p1, p0, e1);
  sub3(p2, p0, e2);
  cross3(e1, e2, n);
}

// out = 0.5 * (p + q) per coordinate.
inline void midpoint3(const double* p, const double* q, double* out) {
  out[0] = 0.5 * (p[0] + q[0]);
  out[1] = 0.5 * (p[1] + q[1]);
  out[2] = 0.5 * (p[2] + q[2]);
}
