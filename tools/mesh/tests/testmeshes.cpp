/*
 * Builds the wall meshes that the tests run on, and holds a few small helpers for writing files
 * and listing directories. A builder appends points and triangles to flat arrays, three numbers
 * each, and works out corner numbers from the order the points went in, so its point loops and its
 * index formula must change together. Plates, sheets, the disc and the cut dome get their holes by
 * leaving faces out; the points stay, so some may belong to no face. Nothing is random and no
 * state is kept between calls, so the same options give the same mesh.
 */
#include <array>
#include "testmeshes.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "meshfile.h"

namespace {

const double kPi = 3.141592653589793;

// Returns the new point's index, counted after the insertion: the first point of an empty mesh is
// 0.
int32_t add_point(MeshArrays* m, double x, double y, double z) {
  m->pts.insert(m->pts.end(), {x, y, z});
  return static_cast<int32_t>(m->pts.size() / 3 - 1);
}

void add_tri(MeshArrays* m, int32_t a, int32_t b, int32_t c) { m->tris.insert(m->tris.end(), {a, b, c}); }

// Half-open on both axes, so blocks that share a bound, such as [2, 6) and [6, 10), have no cell
// in common.
bool in_rect(int x, int y, int x0, int x1, int y0, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }

}  // namespace

MeshArrays flat_wall_arrays(const FlatHoleOptions& o) {
  const FixtureMesh f = flat_wall_with_hole(o);
  return MeshArrays{f.pts, f.faces};
}

namespace {

struct Cells {
  int x0, x1, y0, y1;  // cells [x0, x1) x [y0, y1)
};

// A cols x rows plate of unit cells in z = 0 without the cells (x, y) for
// which removed(x, y); each cell is two triangles split along its rising
// diagonal.
template <class Removed>
MeshArrays plate_without_cells(int cols, int rows, const Removed& removed) {
  MeshArrays m;
  // Row by row, so that point (x, y) has index y * (cols + 1) + x, which the face loop relies on.
  // Points inside a hole are added too, which keeps that formula free of gaps.
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= cols; ++x) add_point(&m, x, y, 0.0);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (removed(x, y)) continue;
      const int32_t p = y * (cols + 1) + x;
      // Both triangles run counterclockwise seen from above. With 12 columns, cell (2, 1) has p =
      // 15 and gives 15 16 29 and 15 29 28.
      add_tri(&m, p, p + 1, p + cols + 2);
      add_tri(&m, p, p + cols + 2, p + cols + 1);
    }
  return m;
}

// Without the two given blocks of cells.
MeshArrays plate_without(int cols, int rows, const Cells& a, const Cells& b) {
  return plate_without_cells(cols, rows, [&](int x, int y) {
    return in_rect(x, y, a.x0, a.x1, a.y0, a.y1) || in_rect(x, y, b.x0, b.x1, b.y0, b.y1);
  });
}

}  // namespace

MeshArrays plate_with_two_holes() { return plate_without(12, 8, {2, 5, 2, 4}, {7, 10, 3, 6}); }

MeshArrays plate_with_touching_holes() { return plate_without(12, 12, {2, 6, 2, 6}, {6, 10, 6, 10}); }

MeshArrays disc_with_three_holes_meeting_at_its_centre() {
  const int sectors = 12, rings = 6;
  MeshArrays m;
  add_point(&m, 0, 0, 0);
  for (int r = 1; r <= rings; ++r)
    for (int k = 0; k < sectors; ++k) {
      const double a = 2 * 3.141592653589793 * k / sectors;
      add_point(&m, r * std::cos(a), r * std::sin(a), 0);
    }
  // Ring 0 is the centre, whatever k is; the remainder closes each ring, so at(1, 12) is at(1, 0),
  // point 1.
  const auto at = [&](int r, int k) { return r == 0 ? 0 : 1 + (r - 1) * sectors + k % sectors; };
  // Cell (r, k) lies between rings r and r + 1, so r < 4 cuts out to radius 4. Sectors 0, 1, 4, 5,
  // 8 and 9 go, leaving pairs such as 2 and 3 as the fans at the centre.
  const auto in_hole = [](int r, int k) { return r < 4 && k % 4 < 2; };
  for (int k = 0; k < sectors; ++k) {
    if (!in_hole(0, k)) add_tri(&m, at(0, 0), at(1, k), at(1, k + 1));
    for (int r = 1; r < rings; ++r) {
      if (in_hole(r, k)) continue;
      add_tri(&m, at(r, k), at(r + 1, k), at(r + 1, k + 1));
      add_tri(&m, at(r, k), at(r + 1, k + 1), at(r, k + 1));
    }
  }
  return m;
}

MeshArrays plate_with_hanging_island() {
  // Of the block's 16 cells, the island's 4 and the cell (4, 4) stay, so 11 are removed.
  return plate_without_cells(12, 12, [](int x, int y) {
    return in_rect(x, y, 4, 8, 4, 8) && !in_rect(x, y, 5, 7, 5, 7) && !(x == 4 && y == 4);
  });
}

MeshArrays corners_apart(const MeshArrays& m) {
  MeshArrays soup;
  for (const int32_t v : m.tris) {
    // Taken before the point is appended, so it is the index that point is about to get; the
    // corners simply count 0, 1, 2 and so on.
    soup.tris.push_back(static_cast<int32_t>(soup.pts.size() / 3));
    soup.pts.insert(soup.pts.end(), &m.pts[3 * static_cast<size_t>(v)], &m.pts[3 * static_cast<size_t>(v)] + 3);
  }
  return soup;
}

MeshArrays one_sided_band(int32_t n) {
  MeshArrays m;
  for (int32_t i = 0; i < n; ++i) {
    const double a = 2 * 3.141592653589793 * i / n;
    for (const double z : {-1.0, 1.0}) m.pts.insert(m.pts.end(), {10 * std::cos(a), 10 * std::sin(a), z});
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = 2 * i, b = 2 * i + 1;
    // The last quad joins back to points 1 and 0 instead of 0 and 1, which is the half twist. For
    // n = 5 it has a = 8, b = 9, c = 1, d = 0.
    const int32_t c = i + 1 < n ? a + 2 : 1, d = i + 1 < n ? b + 2 : 0;
    m.tris.insert(m.tris.end(), {a, b, c, b, d, c});
  }
  return m;
}

MeshArrays dome(const DomeOptions& o) {
  MeshArrays all;
  const int rings = o.full_sphere ? 2 * o.rings : o.rings, seg = o.segments;
  const int32_t north = add_point(&all, 0.0, 0.0, o.radius);
  for (int k = 1; k <= rings; ++k) {
    if (o.full_sphere && k == rings) break;  // the south pole closes the last ring
    // The step depends on o.rings, not on the doubled count: 12 rings give 7.5 degrees each, with
    // the equator at k = 12 and the south pole at k = 24.
    const double theta = 0.5 * kPi * k / o.rings;
    for (int j = 0; j < seg; ++j) {
      const double phi = 2 * kPi * j / seg;
      add_point(&all, o.radius * sin(theta) * cos(phi), o.radius * sin(theta) * sin(phi), o.radius * cos(theta));
    }
  }
  auto ring = [&](int k, int j) { return static_cast<int32_t>(1 + (k - 1) * seg + (j % seg)); };
  // The last ring that has points of its own; on a full sphere the one after it is the single
  // south pole.
  const int last = o.full_sphere ? rings - 1 : rings;
  for (int j = 0; j < seg; ++j) add_tri(&all, north, ring(1, j), ring(1, j + 1));
  for (int k = 1; k < last; ++k)
    for (int j = 0; j < seg; ++j) {
      add_tri(&all, ring(k, j), ring(k + 1, j), ring(k + 1, j + 1));
      add_tri(&all, ring(k, j), ring(k + 1, j + 1), ring(k, j + 1));
    }
  if (o.full_sphere) {
    const int32_t south = add_point(&all, 0.0, 0.0, -o.radius);
    // The ring corners are taken in reverse compared with the north fan, so that the normals point
    // outward here as well.
    for (int j = 0; j < seg; ++j) add_tri(&all, south, ring(last, j + 1), ring(last, j));
  }
  if (o.cut_deg <= 0.0) return all;
  // Cut: drop every face with a corner inside the (wobbling) cone.
  const double el = o.axis_elevation_deg * kPi / 180.0;
  const Vec3 axis(cos(el), 0.0, sin(el));
  // The axis lies in the xz plane, at right angles to y, so this cross product never vanishes.
  // side and other span the plane in which the angle round the axis is measured.
  const Vec3 side = (Vec3(0.0, 1.0, 0.0) % axis).normalized();
  const Vec3 other = axis % side;
  auto inside = [&](int32_t v) {
    const Vec3 d = point_of(all, v).normalized();
    const double psi = atan2(d | other, d | side);
    const double limit = o.cut_deg * (1.0 + o.wobble * sin(3.0 * psi)) * kPi / 180.0;
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN; the
    // comparison would then be false and a point on the axis would count as outside.
    return acos(std::max(-1.0, std::min(1.0, d | axis))) < limit;
  };
  // All points are copied, so the corner numbers of the kept faces stay valid.
  MeshArrays cut{all.pts, {}};
  for (size_t t = 0; t < all.tris.size(); t += 3)
    if (!inside(all.tris[t]) && !inside(all.tris[t + 1]) && !inside(all.tris[t + 2]))
      add_tri(&cut, all.tris[t], all.tris[t + 1], all.tris[t + 2]);
  return cut;
}

MeshArrays sphere_with_one_opening() {
  DomeOptions o;
  o.full_sphere = true;
  // With the wobble of 0.3 the limit swings between 21 and 39 degrees round the axis.
  o.cut_deg = 30.0;
  o.axis_elevation_deg = 10.0;
  o.wobble = 0.3;
  return dome(o);
}

MeshArrays with_fin(const MeshArrays& m, double x0, double y0, double x1, double y1) {
  const auto point_at = [&m](double x, double y) {
    for (size_t v = 0; v < m.pts.size() / 3; ++v)
      if (m.pts[3 * v] == x && m.pts[3 * v + 1] == y && m.pts[3 * v + 2] == 0) return static_cast<int32_t>(v);
    abort();
  };
  MeshArrays out = m;
  const int32_t a = point_at(x0, y0), b = point_at(x1, y1);
  add_tri(&out, a, b, add_point(&out, (x0 + x1) / 2, (y0 + y1) / 2, 1.0));
  return out;
}

MeshArrays sphere_opening_over_a_plate(double plate_z) {
  DomeOptions o;
  o.full_sphere = true;
  // Between the rings at 30 and 37.5 degrees, off either.
  o.cut_deg = 33.0;
  // The plate is added after the cut, which therefore cannot remove its faces.
  MeshArrays m = dome(o);
  const int32_t a = add_point(&m, -3.0, -3.0, plate_z), b = add_point(&m, 3.0, -3.0, plate_z);
  const int32_t c = add_point(&m, 3.0, 3.0, plate_z), d = add_point(&m, -3.0, 3.0, plate_z);
  add_tri(&m, a, b, c);
  add_tri(&m, a, c, d);
  return m;
}

Vec3 dome_normal(const Vec3& p) { return p.normalized(); }

MeshArrays bumpy_sheet_with_lobed_hole(const BumpySheet& s) {
  const int n = 40;
  MeshArrays m;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x)
      add_point(&m, x, y, s.a * std::sin(x / s.fx) * std::cos(y / s.fy) + 0.3 * s.a * std::sin((x + y) / (0.5 * s.fx)));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The cell's centre measured from the middle of the sheet, (20, 20).
      const double cx = x + 0.5 - n / 2.0, cy = y + 0.5 - n / 2.0;
      if (std::hypot(cx, cy) < s.radius * (1 + s.lobe * std::sin(s.lobes * std::atan2(cy, cx) + s.phase))) continue;
      const int32_t p = y * (n + 1) + x;
      add_tri(&m, p, p + 1, p + n + 2);
      add_tri(&m, p, p + n + 2, p + n + 1);
    }
  return m;
}

// The hole's limit runs from 9.5 * 0.45 = 4.275 to 9.5 * 1.55 = 14.725, short of the outermost
// cells, whose centres lie at least 19.5 from the middle.
MeshArrays bumpy_sheet_with_lobed_hole() { return bumpy_sheet_with_lobed_hole({7, 3, 4, 9.5, 4, 0.55, 4}); }

MeshArrays bumpy_sheet_with_seven_lobed_hole() {
  return bumpy_sheet_with_lobed_hole({8.882318, 2.312616, 3.298201, 13.572206, 7, 0.276637, 5.713261});
}

namespace {

// A flat ring round an opening star-shaped from the origin: its outer side
// the opening scaled by 2.
MeshArrays ring_round(const std::vector<std::array<double, 2>>& xy) {
  // The opening's corners are points 0 to n - 1 and their scaled copies n to 2n - 1. Corners
  // listed counterclockwise give normals up. For n = 11 the last side wraps to j = 0, with faces
  // 10 21 11 and 10 11 0.
  const int32_t n = static_cast<int32_t>(xy.size());
  MeshArrays m;
  for (const double scale : {1.0, 2.0})
    for (const auto& p : xy) add_point(&m, scale * p[0], scale * p[1], 0.0);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = (i + 1) % n;
    add_tri(&m, i, n + i, n + j);
    add_tri(&m, i, n + j, j);
  }
  return m;
}

}  // namespace

MeshArrays ring_round_a_sliver_prone_opening() {
  return ring_round({{14.07, 0.00}, {16.97, 2.62}, {12.60, 6.62}, {-3.77, 6.30}, {-19.74, 5.47}, {-20.77, 1.46},
                     {-26.15, -1.84}, {-22.12, -6.13}, {-3.87, -6.46}, {5.22, -2.75}, {14.81, -2.28}});
}

MeshArrays ring_round_a_nearly_straight_opening() {
  return ring_round({{-10.0, -4.98}, {-5.0, -4.98}, {0.0, -4.96}, {5.0, -5.13}, {10.0, -5.1}, {14.58, 5.85},
                     {6.09, 6.36}, {1.78, 6.5}, {-2.21, 8.05}, {-8.76, 3.52}, {-8.84, 9.23}});
}

void write_arrays(const std::string& path, const MeshArrays& mesh) { write_mesh_file(path.c_str(), mesh); }

void write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  // fclose is checked too, since buffered text may only reach the disk there. A failure aborts the
  // run rather than leaving a test to read a short file.
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) abort();
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list, the same as an empty one.
  if (!d) return names;
  while (const dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  // readdir promises no order, so sorting makes the list comparable in a test.
  std::sort(names.begin(), names.end());
  return names;
}
