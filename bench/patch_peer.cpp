// The peer library's hole filling for the patch benchmark (see patch_peer.h).
#include "patch_peer.h"

#include <omp.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <iterator>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

}  // namespace

// Builds a CGAL surface mesh from the flat arrays, fills the hole behind one border halfedge, then
// flattens the mesh points and the new faces back into arrays. The early returns leave ok false
// and both arrays empty.
PeerPatch peer_fill(const std::vector<double>& pts, const std::vector<int32_t>& faces) {
  PeerPatch out;
  Mesh mesh;
  std::vector<Mesh::Vertex_index> vertex;
  for (size_t v = 0; v < pts.size() / 3; ++v)
    vertex.push_back(mesh.add_vertex(Kernel::Point_3(pts[3 * v], pts[3 * v + 1], pts[3 * v + 2])));
  // add_face returns the null face when a triangle would make the mesh non-manifold.
  for (size_t f = 0; f < faces.size(); f += 3)
    if (mesh.add_face(vertex[faces[f]], vertex[faces[f + 1]], vertex[faces[f + 2]]) ==
        Mesh::null_face())
      return out;
  Mesh::Halfedge_index border = Mesh::null_halfedge();
  // One halfedge is enough to name the hole, since the fill follows its border loop; the search
  // stops at the first found.
  for (const Mesh::Halfedge_index h : mesh.halfedges())
    if (mesh.is_border(h)) {
      border = h;
      break;
    }
  if (border == Mesh::null_halfedge()) return out;
  std::vector<Mesh::Face_index> patch;
  std::vector<Mesh::Vertex_index> added;
  // Building the mesh and copying the result stay outside the timed span.
  const double t0 = omp_get_wtime();
  const auto result = CGAL::Polygon_mesh_processing::triangulate_refine_and_fair_hole(
      mesh, border, std::back_inserter(patch), std::back_inserter(added));
  out.seconds = omp_get_wtime() - t0;
  // The first element tells whether fairing succeeded; points and triangles are copied out either
  // way.
  out.ok = std::get<0>(result);
  // No vertex was removed, so the mesh's indices are the input's, then the
  // added points'.
  for (const Mesh::Vertex_index v : mesh.vertices()) {
    const Kernel::Point_3& p = mesh.point(v);
    out.pos.insert(out.pos.end(), {p.x(), p.y(), p.z()});
  }
  // With 100 input points, the first added point has index 100 in these triangles.
  for (const Mesh::Face_index f : patch)
    for (const Mesh::Vertex_index v : mesh.vertices_around_face(mesh.halfedge(f)))
      out.tris.push_back(static_cast<int32_t>(v.idx()));
  return out;
}
