#include "meshfile.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>

#include <OpenMesh/Core/IO/MeshIO.hh>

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

int64_t unlinked_faces(const OmMesh& mesh) {
  int64_t count = 0;
  for (const auto f : mesh.faces())
    if (mesh.status(f).fixed_nonmanifold()) ++count;
  return count;
}

// A vertex where two separate fans of faces meet, or -1. The border loops
// through such a vertex cannot be told apart.
int64_t first_pinched_vertex(const OmMesh& mesh) {
  for (const auto v : mesh.vertices())
    if (!mesh.is_manifold(v)) return v.idx();
  return -1;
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

void read_wall_mesh(const char* path, OmMesh* mesh) {
  require_mesh_format(path);
  silence_library();
  OpenMesh::IO::Options opt;
  if (!OpenMesh::IO::read_mesh(*mesh, path, opt)) fail(EXIT_BAD_INPUT, "maillage illisible : %s\n", path);
  if (mesh->n_faces() == 0) fail(EXIT_BAD_INPUT, "maillage sans face : %s\n", path);
  const int64_t unlinked = unlinked_faces(*mesh);
  if (unlinked > 0)
    fail(EXIT_BAD_INPUT,
         "maillage non manifold : %s (%lld faces a contre-sens de leurs voisines ou sur une "
         "arete ou un sommet deja complet)\n",
         path, static_cast<long long>(unlinked));
  const int64_t pinched = first_pinched_vertex(*mesh);
  if (pinched >= 0) {
    const Vec3 p = mesh->point(OmMesh::VertexHandle(static_cast<int>(pinched)));
    fail(EXIT_BAD_INPUT, "maillage non manifold : %s (sommet %lld en %g %g %g sur plusieurs bords)\n",
         path, static_cast<long long>(pinched), p[0], p[1], p[2]);
  }
  if (mesh->n_vertices() > static_cast<size_t>(INT32_MAX) ||
      mesh->n_faces() > static_cast<size_t>(INT32_MAX / 3))
    fail(EXIT_BAD_INPUT, "maillage trop grand : %s\n", path);
}

int64_t mesh_from_arrays(const double* pts, int64_t np, const int32_t* tris, int64_t nt,
                         OmMesh* mesh) {
  silence_library();
  mesh->clear();
  mesh->reserve(static_cast<size_t>(np), static_cast<size_t>(3 * nt / 2 + 3),
                static_cast<size_t>(nt));
  for (int64_t i = 0; i < np; ++i) mesh->add_vertex(Vec3(pts[3 * i], pts[3 * i + 1], pts[3 * i + 2]));
  int64_t refused = 0;
  for (int64_t t = 0; t < nt; ++t) {
    const int32_t* c = tris + 3 * t;
    if (!mesh->add_face(OmMesh::VertexHandle(c[0]), OmMesh::VertexHandle(c[1]),
                        OmMesh::VertexHandle(c[2])).is_valid())
      ++refused;
  }
  return refused;
}

void write_mesh_file(const char* path, const OmMesh& mesh) {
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
  bool ok = os.is_open() && OpenMesh::IO::write_mesh(mesh, os, format_extension(format), opt, precision);
  os.close();
  if (!ok || os.fail()) fail(EXIT_BAD_INPUT, "sortie inaccessible : %s\n", path);
}
