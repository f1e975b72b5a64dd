#pragma once
// What the file readers share: points and polygons as the readers find
// them, turned into the tool's triangle arrays, with a tally of what had to
// be left out.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesharrays.h"

// Why a text file was refused at a line of its own.
enum TextFault {
  TEXT_FINE,
  TEXT_NOT_A_NUMBER,   // a coordinate that is not a plain decimal number
  TEXT_BEYOND_FLOAT,   // a coordinate too large for single precision
  TEXT_READ_STOPPED    // the library's read failed there (PLY and OFF)
};

struct LibraryRead {
  bool ok = false;                // the library read the file
  int64_t unknown_corners = 0;    // faces naming a point the file does not have
  int64_t repeated_corners = 0;   // faces with a point twice, left out (no area)
  bool too_large = false;         // more points or triangles than 32-bit indices hold
  // The file announced more points or faces than its size can hold (3 bytes
  // a point and 1 a face at the very least); nothing was read.
  bool counts_beyond_size = false;
  TextFault text_fault = TEXT_FINE;
  int64_t fault_line = 0;         // the line of text_fault, from 1
  // The points' coordinates as the file writes them, 3 a point, as the
  // nearest doubles, for files whose values may hold more than single
  // precision; empty otherwise (see take_file_precision).
  std::vector<double> file_values;
  // Instead, for text STL whose corners single precision welds where
  // their own values do not: the mesh of the file's own points.
  MeshArrays file_mesh;
};

// Appends a point; false (and too_large set) once 32-bit indices are used
// up.
inline bool add_point(MeshArrays* m, double x, double y, double z, LibraryRead* r) {
  if (m->pts.size() / 3 >= static_cast<size_t>(INT32_MAX)) {
    r->too_large = true;
    return false;
  }
  m->pts.insert(m->pts.end(), {x, y, z});
  return true;
}

// Pairwise for the usual small polygons; sorted for long ones, so that a
// file with one huge polygon costs n log n, not n squared. Corners are
// known to name points below np.
template <class CornerAt>
bool names_a_point_twice(size_t n, CornerAt corner, int64_t np) {
  // More corners than points: some point comes twice.
  if (static_cast<int64_t>(n) > np) return true;
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if (corner(j) == corner(i)) return true;
    return false;
  }
  std::vector<int64_t> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = corner(i);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// Appends a polygon of n corners, corner(i) giving the index of its i-th
// point (negative for none), as a fan of triangles from its first corner.
// A polygon naming a point the mesh does not have, or one point twice, is
// left out and counted; fewer than 3 corners are dropped silently. Returns
// false once 32-bit indices are used up.
template <class CornerAt>
bool add_polygon(MeshArrays* m, size_t n, CornerAt corner, LibraryRead* r) {
  const int64_t np = static_cast<int64_t>(m->pts.size() / 3);
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = corner(i);
    if (v < 0 || v >= np) {
      ++r->unknown_corners;
      return true;
    }
  }
  if (names_a_point_twice(n, corner, np)) {
    ++r->repeated_corners;
    return true;
  }
  if (n < 3) return true;
  if (m->tris.size() / 3 + n - 2 > static_cast<size_t>(INT32_MAX / 3)) {
    r->too_large = true;
    return false;
  }
  const int32_t first = static_cast<int32_t>(corner(0));
  for (size_t i = 1; i + 1 < n; ++i)
    m->tris.insert(m->tris.end(), {first, static_cast<int32_t>(corner(i)), static_cast<int32_t>(corner(i + 1))});
  return true;
}
