#pragma once
// A triangle mesh as plain arrays, the form every part of the tool works on.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <OpenMesh/Core/Geometry/VectorT.hh>

#include "mesh/vec3.h"

typedef OpenMesh::Vec3d Vec3;

struct MeshArrays {
  std::vector<double> pts;    // 3 per point
  std::vector<int32_t> tris;  // 3 per triangle, corner order gives the orientation
  // Points kept, and written, in double precision (precision.h); otherwise
  // they are written in single precision.
  bool double_precision = false;
};

inline Vec3 point_of(const MeshArrays& m, int64_t i) {
  return Vec3(m.pts[3 * i], m.pts[3 * i + 1], m.pts[3 * i + 2]);
}

// Point i for a message: "%g %g %g", or, for a mesh kept in double
// precision, each coordinate in the shortest fixed-point digits that give
// it back (six digits would print every point of a sheet at map
// coordinates as 500000 5e+06), scientific where those run long.
inline std::string point_text(const MeshArrays& m, int64_t i) {
  const double* p = &m.pts[3 * static_cast<size_t>(i)];
  char text[128];
  if (!m.double_precision) {
    snprintf(text, sizeof text, "%g %g %g", p[0], p[1], p[2]);
    return text;
  }
  std::string s;
  for (int k = 0; k < 3; ++k) {
    std::to_chars_result r = std::to_chars(text, text + 40, p[k], std::chars_format::fixed);
    if (r.ec != std::errc()) r = std::to_chars(text, text + sizeof text, p[k]);
    s.append(k > 0 ? " " : "").append(text, r.ptr);
  }
  return s;
}

// Unit normal of triangle a b c, oriented by its corner order; the zero
// vector when its cross product is not longer than 1e-12 (degenerate).
inline Vec3 unit_tri_normal(const Vec3& a, const Vec3& b, const Vec3& c) {
  double n[3];
  tri_normal3(a.data(), b.data(), c.data(), n);
  const double len = norm3(n);
  if (!(len > 1e-12)) return Vec3(0.0, 0.0, 0.0);
  const double inv = 1.0 / len;
  return Vec3(n[0] * inv, n[1] * inv, n[2] * inv);
}

// Single precision, which most mesh files store: values from halfway
// between the largest float and 2^128 up round to infinity there.
inline bool fits_single_precision(double v) { return std::fabs(v) < 0x1.ffffffp127; }
