#pragma once
// Ordinary mesh files (STL, OBJ, PLY, OFF), read and written by OpenMesh's
// readers and writers. The library's own diagnostics are silenced: every
// message the tool prints is its own.
#include "mesharrays.h"
#include "topology.h"

enum MeshFormat { FORMAT_NONE, FORMAT_STL, FORMAT_OBJ, FORMAT_PLY, FORMAT_OFF };

// The format named by the path's extension (case-insensitive), or
// FORMAT_NONE.
MeshFormat mesh_format(const char* path);

// Fails with "format inconnu : %s (stl, obj, ply ou off)\n" and status 2
// unless the path names one of the four formats.
void require_mesh_format(const char* path);

// Reads a wall mesh and checks that it can be a pellumatic wall: a known
// format, a readable file whose faces name existing points, at least one
// triangle, counts that fit 32-bit indices, and a manifold, consistently
// oriented surface (no manifold_faults). STL files store each triangle's
// corners separately; the library's STL reader welds the corners that have
// the same coordinates into one point. Polygons are split into fans of
// triangles; faces that name a point twice have no area and are left out.
// Coordinates come out of the library in single precision. Fills *h with
// the mesh's directed edges. Failures print their line and raise
// RunFailure with status 2.
MeshArrays read_wall_mesh(const char* path, Halfedges* h);

// Writes the mesh in the format of the path's extension: STL and PLY in
// little-endian binary, OBJ and OFF as text precise enough to give back the
// single-precision coordinates that the library writes. Failure prints
// "sortie inaccessible : %s\n" and raises RunFailure with status 2.
void write_mesh_file(const char* path, const MeshArrays& mesh);
