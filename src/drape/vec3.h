#pragma once
// Three-component vector arithmetic shared by the draping files. Every
// operation keeps the textbook evaluation order (x, then y, then z; the
// cross product's terms as written) so that results are reproducible.
#include <cmath>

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
