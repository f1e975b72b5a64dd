/*
 * Joins wall and cap by concatenation: created points go after the np wall points, so a cap index
 * below np names a wall point and one from np up a created point.
 */
#include "assemble.h"

std::vector<double> all_points(const InputMesh& in, const std::vector<double>& created) {
  std::vector<double> pts(in.pts, in.pts + 3 * static_cast<size_t>(in.np));
  pts.insert(pts.end(), created.begin(), created.end());
  return pts;
}

MeshArrays assemble_full(const InputMesh& in, const std::vector<double>& created,
                         const std::vector<int32_t>& cap) {
  MeshArrays mesh;
  mesh.pts = all_points(in, created);
  mesh.tris.assign(in.faces, in.faces + 3 * static_cast<size_t>(in.nf));
  mesh.tris.insert(mesh.tris.end(), cap.begin(), cap.end());
  return mesh;
}

MeshArrays assemble_cap_only(const InputMesh& in, const std::vector<double>& created,
                             const std::vector<int32_t>& cap) {
  const std::vector<double> pts = all_points(in, created);
  std::vector<int32_t> renumber(pts.size() / 3, -1);
  // Marks the used points; the next loop turns each mark into a new index. A cap of 7 2 9 keeps
  // points 2, 7 and 9 as 0, 1 and 2, and its triangle becomes 1 0 2.
  for (const int32_t v : cap) renumber[v] = 0;
  MeshArrays mesh;
  int32_t next = 0;
  for (size_t v = 0; v < renumber.size(); ++v) {
    if (renumber[v] < 0) continue;
    renumber[v] = next++;
    mesh.pts.insert(mesh.pts.end(), pts.begin() + 3 * v, pts.begin() + 3 * v + 3);
  }
  mesh.tris.reserve(cap.size());
  for (const int32_t v : cap) mesh.tris.push_back(renumber[v]);
  return mesh;
}
