#pragma once
// Ordinary mesh files (STL, OBJ, PLY, OFF): read through Debian's mesh
// libraries (readers.h), whose own diagnostics are silenced so that every
// message the tool prints is its own, and written by the tool itself.
#include "mesharrays.h"
#include "precision.h"
#include "topology.h"

enum MeshFormat { FORMAT_NONE, FORMAT_STL, FORMAT_OBJ, FORMAT_PLY, FORMAT_OFF };

// The format named by the path's extension (case-insensitive), or
// FORMAT_NONE.
MeshFormat mesh_format(const char* path);

// Fails with "format inconnu : %s (stl, obj, ply ou off)\n" and status 2
// unless the path names one of the four formats.
void require_mesh_format(const char* path);

// Reads a wall mesh and checks that it can be a pellumatic wall: a known
// format, a readable file whose faces name existing points, finite
// coordinates within pellumatic's 1e15, at least one triangle, counts that
// fit 32-bit indices, and a manifold, consistently oriented surface (no
// manifold_faults). STL files store each triangle's corners separately;
// corners with the same coordinates are welded into one point. Polygons
// are split into fans of triangles; faces that name a point twice have no
// area and are left out. Coordinates come out of the readers in single
// precision, or as the file writes them when single precision would change
// the mesh's shape (take_file_precision). Fills *h with the mesh's directed edges. Failures print their
// line and raise RunFailure with status 2.
MeshArrays read_wall_mesh(const char* path, Halfedges* h);

// prepare, fill and render read meshes as they come from scans and
// exports: border points of equal coordinates are welded into one, as STL
// corners are (a file that gives every face its own corners would
// otherwise be all holes, and a seam written twice a crack), a face
// written twice is kept once, the faces of each piece are turned to run
// the way most of them do, and a vertex where sheets only touch (more than
// one fan of faces) is let through.
struct ScanReading {
  int64_t welded_points = 0;   // points that went into an equal one
  int64_t repeated_faces = 0;  // faces left out as repeats of earlier ones
  int64_t turned_faces = 0;    // faces turned to agree with their piece
  int64_t crowded_edges = 0;   // edges of three faces or more, kept
  PointPrecision precision;    // the points as kept
};
MeshArrays read_scanned_mesh(const char* path, Halfedges* h, ScanReading* reading);

// The listing's lines on what the reading mended, when it mended anything.
void print_scan_reading(const ScanReading& reading);

// Writes the mesh in the format of the path's extension, points in single
// precision, or in double precision when the mesh keeps them so: STL and
// PLY in little-endian binary, OBJ and OFF as text with the shortest digits
// that give the same values back. The file appears complete or not at all.
// Failure prints "sortie inaccessible : %s\n" and raises RunFailure with
// status 2; so does require_precision_kept first.
void write_mesh_file(const char* path, const MeshArrays& mesh);

// Binary STL holds single precision only: a mesh kept in double precision
// is refused for it, before anything is written, with
// "sortie STL refusee : %s (...)" and status 2.
void require_precision_kept(const char* path, const MeshArrays& mesh);
