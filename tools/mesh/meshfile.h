#pragma once
// Ordinary mesh files (STL, OBJ, PLY, OFF), read and written by OpenMesh.
// The library's own diagnostics are silenced: every message the tool prints
// is its own, and the conditions the library only reports in its log (faces
// it could not link) are found again from the mesh it builds.
#include <cstdint>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

struct OmTraits : OpenMesh::DefaultTraits {
  typedef OpenMesh::Vec3d Point;
  // The importer marks with this status the faces it could not link into
  // the mesh (a third face on an edge, a face against the orientation of
  // its neighbours, a vertex already closed all around).
  FaceAttributes(OpenMesh::Attributes::Status);
};
typedef OpenMesh::TriMesh_ArrayKernelT<OmTraits> OmMesh;
typedef OpenMesh::Vec3d Vec3;

enum MeshFormat { FORMAT_NONE, FORMAT_STL, FORMAT_OBJ, FORMAT_PLY, FORMAT_OFF };

// The format named by the path's extension (case-insensitive), or
// FORMAT_NONE.
MeshFormat mesh_format(const char* path);

// Fails with "format inconnu : %s (stl, obj, ply ou off)\n" and status 2
// unless the path names one of the four formats.
void require_mesh_format(const char* path);

// Reads a wall mesh and checks it can be a pellumatic wall: a known format,
// a readable file, at least one face, every face linked (a manifold,
// consistently oriented surface), every vertex on at most one border, and
// counts that fit the 32-bit fields of pellumatic's files. STL files store
// each triangle's corners separately; the library's STL reader welds the
// corners that have the same coordinates into one vertex. Polygons are
// split into triangles by the reader. Coordinates come out of the library
// in single precision. Failures print their line and raise RunFailure with
// status 2.
void read_wall_mesh(const char* path, OmMesh* mesh);

// Builds a mesh from points and triangles (three indices each, all in
// range). Returns how many triangles could not be linked to the ones before
// them (they are left out).
int64_t mesh_from_arrays(const double* pts, int64_t np, const int32_t* tris, int64_t nt,
                         OmMesh* mesh);

// Writes the mesh in the format of the path's extension: STL and PLY in
// little-endian binary, OBJ and OFF as text precise enough to give back the
// library's single-precision coordinates. Failure prints
// "sortie inaccessible : %s\n" and raises RunFailure with status 2.
void write_mesh_file(const char* path, const OmMesh& mesh);
