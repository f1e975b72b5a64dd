#pragma once
// The file readers behind read_wall_mesh, each a Debian library fed into
// plain arrays: OpenMesh for PLY, OFF and text STL, tinyobjloader for OBJ,
// assimp for binary STL. Each was picked as the fastest of these that gives
// back every coordinate exactly (correctly rounded to single precision).
// Polygons become fans of triangles from their first corner (add_polygon).
#include <cstdint>
#include <vector>

#include "soup.h"

LibraryRead read_ply(const char* path, MeshArrays* out);
LibraryRead read_off(const char* path, MeshArrays* out);
LibraryRead read_text_stl(const char* path, MeshArrays* out);

// Relative (negative) indices count back from the last point read so far.
// Material files named by the OBJ file are never opened.
LibraryRead read_obj(const char* path, MeshArrays* out);

// The facet count of a binary STL file, recognised as binary STL readers
// do, by its size: 84 bytes of header and count, then 50 bytes a facet. -1
// for any other file, text STL included.
int64_t binary_stl_facets(const char* path);

// Reads a binary STL file, whose triangles each hold their own three
// corners, and welds corners of equal coordinates (0 and -0 alike) into
// one point, numbered in order of first appearance.
LibraryRead read_binary_stl(const char* path, MeshArrays* out);

// The facets of a list of corners (3 corners a facet, 3 values a corner),
// the corners welded by their values rounded to Real (float or double)
// into points numbered in order of first appearance, as read_binary_stl
// welds them; empty when 32-bit indices cannot hold them.
template <class Real>
MeshArrays welded_corners(const std::vector<double>& corners);
