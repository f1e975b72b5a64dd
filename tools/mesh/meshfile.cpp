#include "meshfile.h"

#include <strings.h>

#include <cstring>
#include <fstream>

#include <OpenMesh/Core/System/omstream.hh>

#include "arrayio.h"
#include "mesh/fail.h"

namespace {

// OpenMesh reports through its own three streams; the tool keeps standard
// error for its own lines.
void silence_library() {
  omerr().disable();
  omlog().disable();
  omout().disable();
}

const char* extension_of(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(slash ? slash + 1 : path, '.');
  return dot ? dot + 1 : "";
}

// The library picks its stream writer by a lower-case extension.
const char* format_extension(MeshFormat format) {
  switch (format) {
    case FORMAT_STL: return "stl";
    case FORMAT_OBJ: return "obj";
    case FORMAT_PLY: return "ply";
    default: return "off";
  }
}

void require_manifold(const char* path, const MeshArrays& m, const Halfedges& h) {
  const ManifoldFaults f = manifold_faults(m, h);
  if (f.doubled_edges > 0)
    fail(EXIT_BAD_INPUT,
         "maillage non manifold : %s (%lld aretes parcourues deux fois dans le meme sens : "
         "faces a contre-sens de leurs voisines ou plus de deux faces sur une arete)\n",
         path, static_cast<long long>(f.doubled_edges));
  if (f.pinched_vertex >= 0) {
    const Vec3 p = point_of(m, f.pinched_vertex);
    fail(EXIT_BAD_INPUT, "maillage non manifold : %s (sommet %lld en %g %g %g : plusieurs eventails de faces)\n",
         path, static_cast<long long>(f.pinched_vertex), p[0], p[1], p[2]);
  }
}

}  // namespace

MeshFormat mesh_format(const char* path) {
  const char* ext = extension_of(path);
  if (strcasecmp(ext, "stl") == 0) return FORMAT_STL;
  if (strcasecmp(ext, "obj") == 0) return FORMAT_OBJ;
  if (strcasecmp(ext, "ply") == 0) return FORMAT_PLY;
  if (strcasecmp(ext, "off") == 0) return FORMAT_OFF;
  return FORMAT_NONE;
}

void require_mesh_format(const char* path) {
  if (mesh_format(path) == FORMAT_NONE)
    fail(EXIT_BAD_INPUT, "format inconnu : %s (stl, obj, ply ou off)\n", path);
}

MeshArrays read_wall_mesh(const char* path, Halfedges* h) {
  require_mesh_format(path);
  silence_library();
  MeshArrays m;
  const LibraryRead r = read_with_library(path, &m);
  if (!r.ok) fail(EXIT_BAD_INPUT, "maillage illisible : %s\n", path);
  if (r.unknown_corners > 0)
    fail(EXIT_BAD_INPUT, "maillage illisible : %s (%lld faces vers des sommets inexistants)\n", path,
         static_cast<long long>(r.unknown_corners));
  if (r.too_large) fail(EXIT_BAD_INPUT, "maillage trop grand : %s\n", path);
  if (m.tris.empty()) fail(EXIT_BAD_INPUT, "maillage sans face : %s\n", path);
  *h = halfedges_of(m);
  require_manifold(path, m, *h);
  return m;
}

void write_mesh_file(const char* path, const MeshArrays& mesh) {
  require_mesh_format(path);
  const MeshFormat format = mesh_format(path);
  silence_library();
  OpenMesh::IO::Options opt;
  if (format == FORMAT_STL || format == FORMAT_PLY) opt += OpenMesh::IO::Options::Binary;
  if (format == FORMAT_PLY) opt += OpenMesh::IO::Options::LSB;
  // The OBJ writer prints a fixed number of decimals, the others significant
  // digits; 9 significant digits give back any single-precision value.
  const std::streamsize precision = format == FORMAT_OBJ ? 17 : 9;
  std::ofstream os(path, std::ios::binary | std::ios::trunc);
  bool ok = os.is_open() && write_with_library(os, format_extension(format), mesh, opt, precision);
  os.close();
  if (!ok || os.fail()) fail(EXIT_BAD_INPUT, "sortie inaccessible : %s\n", path);
}
