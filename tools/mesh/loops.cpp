#include "loops.h"

namespace {

Loop walk_loop(const OmMesh& mesh, OmMesh::HalfedgeHandle start, std::vector<uint8_t>* seen) {
  Loop loop;
  OmMesh::HalfedgeHandle h = start;
  do {
    (*seen)[h.idx()] = 1;
    loop.verts.push_back(mesh.from_vertex_handle(h).idx());
    loop.faces.push_back(mesh.face_handle(mesh.opposite_halfedge_handle(h)).idx());
    h = mesh.next_halfedge_handle(h);
  } while (h != start);
  return loop;
}

}  // namespace

std::vector<Loop> find_loops(const OmMesh& mesh) {
  std::vector<Loop> loops;
  std::vector<uint8_t> seen(mesh.n_halfedges(), 0);
  // Vertices in index order: the first vertex met of each loop is its
  // smallest. Each halfedge is looked at once from its start vertex and
  // once more if it is on a border.
  for (const auto v : mesh.vertices())
    for (const auto h : mesh.voh_range(v))
      if (mesh.is_boundary(h) && !seen[h.idx()]) loops.push_back(walk_loop(mesh, h, &seen));
  return loops;
}

LoopStats loop_stats(const OmMesh& mesh, const Loop& loop) {
  const size_t n = loop.verts.size();
  LoopStats s;
  s.length = 0.0;
  s.lo = s.hi = mesh.point(OmMesh::VertexHandle(loop.verts[0]));
  for (size_t j = 0; j < n; ++j) {
    const Vec3& p = mesh.point(OmMesh::VertexHandle(loop.verts[j]));
    const Vec3& q = mesh.point(OmMesh::VertexHandle(loop.verts[(j + 1) % n]));
    s.length += (q - p).norm();
    s.lo.minimize(p);
    s.hi.maximize(p);
  }
  return s;
}

int32_t longest_loop(const std::vector<LoopStats>& stats) {
  int32_t best = 0;
  for (size_t i = 1; i < stats.size(); ++i)
    if (stats[i].length > stats[best].length) best = static_cast<int32_t>(i);
  return best;
}

std::vector<Vec3> loop_edge_normals(const OmMesh& mesh, const Loop& loop) {
  std::vector<Vec3> normals;
  normals.reserve(loop.faces.size());
  for (const int32_t f : loop.faces) {
    Vec3 corner[3];
    int k = 0;
    for (const auto v : mesh.fv_range(OmMesh::FaceHandle(f))) corner[k++] = mesh.point(v);
    const Vec3 cross = (corner[1] - corner[0]) % (corner[2] - corner[0]);
    const double len = cross.norm();
    normals.push_back(len > 1e-12 ? cross / len : Vec3(0.0, 0.0, 0.0));
  }
  return normals;
}
