#pragma once
// OpenMesh's file readers and writers, fed from and into plain arrays.
// The library's own mesh would build its halfedge connectivity face by
// face, which costs more than reading or writing the file; the tool only
// needs the points and triangles, and finds its borders itself. The
// library's interfaces for this are classes with virtual functions, so the
// two adapters here are the only such classes of the tool.
#include <cstdint>
#include <ostream>

#include <OpenMesh/Core/IO/Options.hh>

#include "mesharrays.h"

struct LibraryRead {
  bool ok;                    // the library read the file
  int64_t unknown_corners;    // faces naming a point the file does not have
  int64_t repeated_corners;   // faces with a point twice, left out (no area)
  bool too_large;             // more points or triangles than 32-bit indices hold
};

// Reads with the library's reader for the path's extension. Polygons are
// split into fans of triangles from their first corner.
LibraryRead read_with_library(const char* path, MeshArrays* out);

// Writes with the library's writer for the extension (lower case).
bool write_with_library(std::ostream& os, const char* ext, const MeshArrays& mesh,
                        OpenMesh::IO::Options opt, std::streamsize precision);
