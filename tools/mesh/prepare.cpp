/*
 * Turns a wall mesh and one border loop into a record that owns copies of its arrays, which the
 * caller releases with input_free. The cap is triangulated first, then copied in with the wall and
 * contour. Neither step checks the border's length, so require_cap_size must be called beforehand.
 */
#include "prepare.h"

#include <cstdlib>
#include <cstring>

#include "captri.h"
#include "mesh/fail.h"

namespace {

template <typename T>
T* copy_of(const T* from, int64_t count) {
  T* to = static_cast<T*>(xmalloc(bytes_for(count, sizeof(T))));
  // An empty vector's data() may be null, which memcpy must not receive even for zero bytes.
  if (count > 0) memcpy(to, from, static_cast<size_t>(count) * sizeof(T));
  return to;
}

}  // namespace

std::vector<int32_t> coarse_cap(const MeshArrays& mesh, const Loop& loop, CoarseCap shape) {
  std::vector<Vec3> q;
  q.reserve(loop.verts.size());
  for (const int32_t v : loop.verts) q.push_back(point_of(mesh, v));
  const std::vector<Vec3> normals = loop_edge_normals(mesh, loop);
  std::vector<int32_t> cap = shape == CAP_FLAT       ? triangulate_loop_flat(q, normals)
                             : shape == CAP_ROUNDEST ? triangulate_loop_roundest(q, normals)
                                                     : triangulate_loop(q, normals);
  // The triangulators number corners by position in q: with loop.verts {7, 2, 9}, triangle 0 1 2
  // becomes 7 2 9.
  for (int32_t& v : cap) v = loop.verts[v];
  return cap;
}

InputMesh prepared_input(const MeshArrays& mesh, const Loop& loop) {
  return prepared_input(mesh, loop, coarse_cap(mesh, loop, CAP_LEAST_WEIGHT));
}

InputMesh prepared_input(const MeshArrays& mesh, const Loop& loop, const std::vector<int32_t>& cap) {
  InputMesh in = {};
  in.np = static_cast<int32_t>(mesh.pts.size() / 3);
  in.nf = static_cast<int32_t>(mesh.tris.size() / 3);
  in.n = static_cast<int32_t>(loop.verts.size());
  in.m = static_cast<int32_t>(cap.size() / 3);
  try {
    // Widened before tripling: 800 million points make 2.4e9 values, past int32_t.
    in.pts = copy_of(mesh.pts.data(), 3 * static_cast<int64_t>(in.np));
    in.faces = copy_of(mesh.tris.data(), 3 * static_cast<int64_t>(in.nf));
    in.contour = copy_of(loop.verts.data(), in.n);
    in.cap = copy_of(cap.data(), 3 * static_cast<int64_t>(in.m));
  } catch (...) {
    // The caller gets no record when a copy throws, so earlier copies are released here.
    input_free(&in);
    throw;
  }
  return in;
}

void require_cap_size(const char* wall, int32_t index, const Loop& loop) {
  if (loop.verts.size() > kCapMaxPoints)
    fail(EXIT_BAD_INPUT, "bord %d trop long : %s, %zu points (au plus %zu)\n", static_cast<int>(index), wall,
         loop.verts.size(), kCapMaxPoints);
}
