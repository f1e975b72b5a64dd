#pragma once
// A triangle mesh as plain arrays, the form every part of the tool works on.
#include <cstdint>
#include <vector>

#include <OpenMesh/Core/Geometry/VectorT.hh>

typedef OpenMesh::Vec3d Vec3;

struct MeshArrays {
  std::vector<double> pts;    // 3 per point
  std::vector<int32_t> tris;  // 3 per triangle, corner order gives the orientation
};

inline Vec3 point_of(const MeshArrays& m, int64_t i) {
  return Vec3(m.pts[3 * i], m.pts[3 * i + 1], m.pts[3 * i + 2]);
}
