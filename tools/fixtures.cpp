#include "fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const double kPi = 3.141592653589793;

int32_t add_point(FixtureMesh& m, double x, double y, double z) {
  m.pts.push_back(x);
  m.pts.push_back(y);
  m.pts.push_back(z);
  return static_cast<int32_t>(m.pts.size() / 3 - 1);
}

void add_tri(std::vector<int32_t>& v, int32_t a, int32_t b, int32_t c) {
  v.push_back(a);
  v.push_back(b);
  v.push_back(c);
}

void append_i32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

void append_f64(std::vector<uint8_t>& out, double v) {
  uint8_t b[8];
  memcpy(b, &v, 8);
  out.insert(out.end(), b, b + 8);
}

// Triangulates the band between an outer ring (counter-clockwise from
// angle 0) and an inner one, walking both by angle; triangles face +z.
void stitch_rings(std::vector<int32_t>& cap, const std::vector<int32_t>& outer,
                  const std::vector<int32_t>& inner) {
  const size_t p = outer.size(), q = inner.size();
  size_t i = 0, j = 0;
  while (i < p || j < q) {
    const double next_outer = static_cast<double>(i + 1) / p;
    const double next_inner = static_cast<double>(j + 1) / q;
    if (j == q || (i < p && next_outer <= next_inner)) {
      add_tri(cap, inner[j % q], outer[i], outer[(i + 1) % p]);
      ++i;
    } else {
      add_tri(cap, inner[j], outer[i % p], inner[(j + 1) % q]);
      ++j;
    }
  }
}

// The coarse disc cap of flat_wall_with_hole: rings of new wall points
// inside the opening, stitched ring to ring, and a fan at the centre.
void add_disc_cap(FixtureMesh& m, const FlatHoleOptions& o) {
  std::vector<int32_t> outer(o.contour_points);
  for (int i = 0; i < o.contour_points; ++i) outer[i] = i;
  const int coarse = o.contour_points / 4 > 6 ? o.contour_points / 4 : 6;
  for (int k = 1; k <= o.cap_rings; ++k) {
    const double f = 1.0 - static_cast<double>(k) / (o.cap_rings + 1);
    const double r = o.hole_radius * f, z = o.apex_z * (1 - f * f);
    const int count = static_cast<int>(ceil(coarse * f)) > 6 ? static_cast<int>(ceil(coarse * f)) : 6;
    std::vector<int32_t> inner(count);
    for (int i = 0; i < count; ++i) {
      const double a = 2 * kPi * i / count;
      inner[i] = add_point(m, r * cos(a), r * sin(a), z);
    }
    stitch_rings(m.cap, outer, inner);
    outer = inner;
  }
  const int32_t apex = add_point(m, 0.0, 0.0, o.apex_z);
  for (size_t i = 0; i < outer.size(); ++i) add_tri(m.cap, apex, outer[i], outer[(i + 1) % outer.size()]);
}

// The pyramid obstacle as a grid of cells; each cell is cut along the
// diagonal parallel to its quadrant's ridge, so the ridges are edges.
void add_grid_pyramid(FixtureMesh& m, const FlatHoleOptions& o) {
  const int c = o.obstacle_cells;
  const double h = o.obstacle_half, step = 2 * h / c;
  const int32_t first = static_cast<int32_t>(m.pts.size() / 3);
  for (int y = 0; y <= c; ++y)
    for (int x = 0; x <= c; ++x) {
      const double px = -h + x * step, py = -h + y * step;
      const double r = fabs(px) > fabs(py) ? fabs(px) : fabs(py);
      add_point(m, px, py, o.obstacle_base_z + (o.obstacle_peak_z - o.obstacle_base_z) * (1 - r / h));
    }
  for (int y = 0; y < c; ++y)
    for (int x = 0; x < c; ++x) {
      const int32_t p = first + y * (c + 1) + x, q = p + 1, s = p + c + 1, t = s + 1;
      const bool same_sign = (2 * x + 1 - c) * (2 * y + 1 - c) > 0;
      if (same_sign) {
        add_tri(m.faces, p, q, t);
        add_tri(m.faces, p, t, s);
      } else {
        add_tri(m.faces, p, q, s);
        add_tri(m.faces, q, t, s);
      }
    }
}

}  // namespace

FixtureMesh flat_wall_with_hole(const FlatHoleOptions& o) {
  FixtureMesh m;
  const int n = o.contour_points;
  // ring j, point i at index j * n + i
  for (int j = 0; j <= o.rings; ++j) {
    const double r = o.hole_radius + j * o.ring_step;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * kPi * i / n;
      const double ri = r + o.hole_radius * o.star_depth * cos(o.star_tips * a);
      add_point(m, ri * cos(a), ri * sin(a), 0.0);
    }
  }
  for (int j = 0; j < o.rings; ++j)
    for (int i = 0; i < n; ++i) {
      const int32_t p = j * n + i, q = j * n + (i + 1) % n;
      add_tri(m.faces, p, p + n, q + n);
      add_tri(m.faces, p, q + n, q);
    }
  for (int i = 0; i < n; ++i) m.contour.push_back(i);
  if (o.fan_from_contour) {
    for (int i = 1; i + 1 < n; ++i) add_tri(m.cap, 0, i, i + 1);
  } else if (o.cap_rings > 0) {
    add_disc_cap(m, o);
  } else {
    const int32_t apex = add_point(m, 0.0, 0.0, o.apex_z);
    for (int i = 0; i < n; ++i) add_tri(m.cap, apex, i, (i + 1) % n);
  }

  if (o.floor_sheet) {
    const int c = o.floor_cells;
    const double half = o.hole_radius * 1.2, step = 2 * half / c;
    const int32_t first = static_cast<int32_t>(m.pts.size() / 3);
    for (int y = 0; y <= c; ++y)
      for (int x = 0; x <= c; ++x) add_point(m, -half + x * step, -half + y * step, o.floor_z);
    for (int y = 0; y < c; ++y)
      for (int x = 0; x < c; ++x) {
        const int32_t p = first + y * (c + 1) + x;
        add_tri(m.faces, p, p + 1, p + c + 2);
        add_tri(m.faces, p, p + c + 2, p + c + 1);
      }
  }
  if (o.obstacle_half > 0 && o.obstacle_cells > 1) {
    add_grid_pyramid(m, o);
  } else if (o.obstacle_half > 0) {
    const double h = o.obstacle_half;
    const int32_t peak = add_point(m, 0.0, 0.0, o.obstacle_peak_z);
    const int32_t c0 = add_point(m, -h, -h, o.obstacle_base_z);
    const int32_t c1 = add_point(m, h, -h, o.obstacle_base_z);
    const int32_t c2 = add_point(m, h, h, o.obstacle_base_z);
    const int32_t c3 = add_point(m, -h, h, o.obstacle_base_z);
    add_tri(m.faces, c0, c1, peak);
    add_tri(m.faces, c1, c2, peak);
    add_tri(m.faces, c2, c3, peak);
    add_tri(m.faces, c3, c0, peak);
  }
  return m;
}

FixtureMesh cylinder_with_hole(const CylinderHoleOptions& o) {
  FixtureMesh m;
  const int na = o.around, nz = o.along;
  for (int k = 0; k <= nz; ++k)
    for (int i = 0; i < na; ++i) {
      const double a = 2 * kPi * i / na;
      add_point(m, o.radius * cos(a), o.radius * sin(a), o.length * k / nz);
    }
  auto id = [&](int i, int k) { return static_cast<int32_t>(k * na + (i % na)); };
  // The window: columns c0 .. c0 + hole_cols - 1, rows r0 .. r0 + hole_rows - 1.
  const int c0 = (na - o.hole_cols) / 2, r0 = (nz - o.hole_rows) / 2;
  auto in_window = [&](int i, int k) {
    return i >= c0 && i < c0 + o.hole_cols && k >= r0 && k < r0 + o.hole_rows;
  };
  for (int k = 0; k < nz; ++k)
    for (int i = 0; i < na; ++i) {
      // Counter-clockwise seen from outside: around, then up.
      std::vector<int32_t>& dst = in_window(i, k) ? m.cap : m.faces;
      add_tri(dst, id(i, k), id(i + 1, k), id(i + 1, k + 1));
      add_tri(dst, id(i, k), id(i + 1, k + 1), id(i, k + 1));
    }
  // Contour: the window's border, walked bottom, right, top, left.
  const int c1 = c0 + o.hole_cols, r1 = r0 + o.hole_rows;
  for (int i = c0; i < c1; ++i) m.contour.push_back(id(i, r0));
  for (int k = r0; k < r1; ++k) m.contour.push_back(id(c1, k));
  for (int i = c1; i > c0; --i) m.contour.push_back(id(i, r1));
  for (int k = r1; k > r0; --k) m.contour.push_back(id(c0, k));
  return m;
}

std::vector<uint8_t> encode_input(const FixtureMesh& mesh) {
  std::vector<uint8_t> out;
  append_i32(out, static_cast<int32_t>(mesh.pts.size() / 3));
  for (double v : mesh.pts) append_f64(out, v);
  append_i32(out, static_cast<int32_t>(mesh.faces.size() / 3));
  for (int32_t v : mesh.faces) append_i32(out, v);
  append_i32(out, static_cast<int32_t>(mesh.contour.size()));
  for (int32_t v : mesh.contour) append_i32(out, v);
  append_i32(out, static_cast<int32_t>(mesh.cap.size() / 3));
  for (int32_t v : mesh.cap) append_i32(out, v);
  return out;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // fwrite must not be handed the null data() of an empty vector.
  const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool write_input_file(const std::string& path, const FixtureMesh& mesh) {
  return write_bytes(path, encode_input(mesh));
}

namespace {

// A deterministic value in [0, 1) for the integer pair (a, b).
double unit_hash(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h / 4294967296.0;
}

struct ScanHole {
  double x, y, r;  // centre and radius, in cells
};

std::vector<ScanHole> scan_holes(const ScanOptions& o) {
  std::vector<ScanHole> holes;
  // Centres half a spacing or more from the rim.
  for (int j = 1; 2 * j * o.spacing + o.spacing <= 2 * o.rows; ++j)
    for (int i = 1; 2 * i * o.spacing + o.spacing <= 2 * o.cols; ++i) {
      if (static_cast<int>(holes.size()) == o.holes) return holes;
      const double dx = (unit_hash(i, j) - 0.5) * 0.3 * o.spacing, dy = (unit_hash(j, i + 7) - 0.5) * 0.3 * o.spacing;
      holes.push_back({i * o.spacing + dx, j * o.spacing + dy,
                       o.hole_min + (o.hole_max - o.hole_min) * unit_hash(i + 31, j + 17)});
    }
  return holes;
}

}  // namespace

FixtureMesh scan_with_holes(const ScanOptions& o) {
  FixtureMesh m;
  const double k = 2 * kPi / o.wavelength;
  for (int y = 0; y <= o.rows; ++y)
    for (int x = 0; x <= o.cols; ++x) {
      // The rim stays straight; inner points move a little in the plane.
      const bool inner = x > 0 && y > 0 && x < o.cols && y < o.rows;
      const double px = (x + (inner ? (unit_hash(x, y) - 0.5) * 2 * o.jitter : 0.0)) * o.cell;
      const double py = (y + (inner ? (unit_hash(y + 101, x) - 0.5) * 2 * o.jitter : 0.0)) * o.cell;
      const double pz = o.amplitude * sin(k * px) * cos(0.7 * k * py);
      m.pts.insert(m.pts.end(), {px * o.scale, py * o.scale, pz * o.scale});
    }
  const std::vector<ScanHole> holes = scan_holes(o);
  // A cell is cut away when its centre lies in a hole. Cells taken by
  // centre from a disc never touch at a corner alone, so every hole's
  // border is a simple loop.
  for (int y = 0; y < o.rows; ++y)
    for (int x = 0; x < o.cols; ++x) {
      bool cut = false;
      for (const ScanHole& h : holes) {
        const double dx = x + 0.5 - h.x, dy = y + 0.5 - h.y;
        cut = cut || dx * dx + dy * dy < h.r * h.r;
      }
      if (cut) continue;
      const int32_t p = y * (o.cols + 1) + x;
      m.faces.insert(m.faces.end(), {p, p + 1, p + o.cols + 2, p, p + o.cols + 2, p + o.cols + 1});
    }
  return m;
}
