#include "prepare.h"

#include <cstdlib>

#include "captri.h"
#include "mesh/fail.h"

namespace {

template <typename T>
T* array_of(int64_t count) {
  return static_cast<T*>(xmalloc(bytes_for(count, sizeof(T))));
}

void copy_wall(const OmMesh& mesh, InputMesh* in) {
  in->np = static_cast<int32_t>(mesh.n_vertices());
  in->nf = static_cast<int32_t>(mesh.n_faces());
  in->pts = array_of<double>(3 * static_cast<int64_t>(in->np));
  in->faces = array_of<int32_t>(3 * static_cast<int64_t>(in->nf));
  for (const auto v : mesh.vertices())
    for (int k = 0; k < 3; ++k) in->pts[3 * static_cast<int64_t>(v.idx()) + k] = mesh.point(v)[k];
  for (const auto f : mesh.faces()) {
    int k = 0;
    for (const auto v : mesh.fv_range(f)) in->faces[3 * static_cast<int64_t>(f.idx()) + k++] = v.idx();
  }
}

void cap_loop(const OmMesh& mesh, const Loop& loop, InputMesh* in) {
  std::vector<Vec3> q;
  q.reserve(loop.verts.size());
  for (const int32_t v : loop.verts) q.push_back(mesh.point(OmMesh::VertexHandle(v)));
  const std::vector<int32_t> tris = triangulate_loop(q, loop_edge_normals(mesh, loop));
  in->n = static_cast<int32_t>(loop.verts.size());
  in->contour = array_of<int32_t>(in->n);
  for (int32_t j = 0; j < in->n; ++j) in->contour[j] = loop.verts[j];
  in->m = static_cast<int32_t>(tris.size() / 3);
  in->cap = array_of<int32_t>(3 * static_cast<int64_t>(in->m));
  for (size_t i = 0; i < tris.size(); ++i) in->cap[i] = loop.verts[tris[i]];
}

}  // namespace

InputMesh prepared_input(const OmMesh& mesh, const Loop& loop) {
  InputMesh in = {};
  try {
    copy_wall(mesh, &in);
    cap_loop(mesh, loop, &in);
  } catch (...) {
    input_free(&in);
    throw;
  }
  return in;
}
