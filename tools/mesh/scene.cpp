#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "mesharrays.h"

namespace {

const int kWidth = 800, kHeight = 600;
const double kMargin = 16.0;
const double kPi = 3.141592653589793;
const double kShownRadii = 1.6;   // wall shown around the opening, in opening radii
const double kAutoTiltDeg = 20.0; // the automatic view looks slightly from above

Vec3 point_at(const std::vector<double>& pts, int32_t i) {
  return Vec3(pts[3 * static_cast<size_t>(i)], pts[3 * static_cast<size_t>(i) + 1],
              pts[3 * static_cast<size_t>(i) + 2]);
}

// What the picture is of: its centre, put in the middle of the picture,
// and the side the automatic view looks at it from. For an opening, the
// contour's centre and radius and its mean normal (Newell's sum, oriented
// like the cap).
struct Opening {
  Vec3 centre;
  double radius;
  Vec3 normal;
};

Opening opening_of(const InputMesh& in, const std::vector<double>& pts) {
  Opening o;
  o.centre = Vec3(0.0, 0.0, 0.0);
  for (int32_t j = 0; j < in.n; ++j) o.centre += point_at(pts, in.contour[j]);
  o.centre /= static_cast<double>(in.n);
  o.radius = 0.0;
  Vec3 sum(0.0, 0.0, 0.0);
  for (int32_t j = 0; j < in.n; ++j) {
    const Vec3 p = point_at(pts, in.contour[j]) - o.centre;
    const Vec3 q = point_at(pts, in.contour[(j + 1) % in.n]) - o.centre;
    o.radius = std::max(o.radius, p.norm());
    sum += p % q;
  }
  if (o.radius <= 1e-12) o.radius = 1.0;
  o.normal = sum.norm() > 1e-12 ? sum.normalized() : Vec3(0.0, 0.0, 1.0);
  return o;
}

// A world axis not close to d, for building a frame around it.
Vec3 helper_axis(const Vec3& d) {
  return std::fabs(d[2]) > 0.99 ? Vec3(0.0, 1.0, 0.0) : Vec3(0.0, 0.0, 1.0);
}

// Unit vector from the scene towards the viewer.
Vec3 view_direction(const View& view, const Opening& o) {
  if (!view.automatic) {
    const double az = view.azimuth * kPi / 180.0, el = view.elevation * kPi / 180.0;
    return Vec3(cos(el) * cos(az), cos(el) * sin(az), sin(el));
  }
  const Vec3 h = helper_axis(o.normal);
  const Vec3 up = (h - (h | o.normal) * o.normal).normalized();
  const double tilt = kAutoTiltDeg * kPi / 180.0;
  return (cos(tilt) * o.normal + sin(tilt) * up).normalized();
}

struct Frame {
  Vec3 right, up, toward;  // toward the viewer
};

Frame frame_for(const Vec3& d) {
  Frame f;
  f.toward = d;
  f.right = (helper_axis(d) % d).normalized();
  f.up = d % f.right;
  return f;
}

enum Shading { SHADE_WALL, SHADE_CAP, SHADE_SURFACE };

// Diffuse light from the upper left of the viewer, on either side of a
// face, over a little ambient light: faces turned towards the light are
// brighter, so a curved surface shows its curvature instead of one tone.
double lighting(const Vec3& n, const Frame& f) {
  const Vec3 light = (f.toward + 0.9 * f.up - 0.7 * f.right).normalized();
  return 0.3 + 0.75 * std::fabs(n | light);
}

void shade(const Vec3& n, const Frame& f, Shading kind, uint8_t* rgb) {
  const double lit = lighting(n, f);
  double c[3];
  if (kind == SHADE_CAP) {
    // The cap seen from behind (from the material side) takes another hue.
    const bool front = (n | f.toward) >= 0.0;
    const double base[2][3] = {{0.45, 0.55, 0.85}, {0.95, 0.55, 0.24}};
    for (int k = 0; k < 3; ++k) c[k] = base[front][k] * lit;
  } else if (kind == SHADE_SURFACE) {
    for (int k = 0; k < 3; ++k) c[k] = 0.85 * lit;
  } else {
    for (int k = 0; k < 3; ++k) c[k] = 0.5 * (0.85 * lit) + 0.5;  // faded towards white
  }
  for (int k = 0; k < 3; ++k) rgb[k] = static_cast<uint8_t>(lrint(255.0 * std::min(1.0, c[k])));
}

SceneTri make_tri(const Vec3 (&p)[3], const Frame& f, const Opening& o, Shading kind, int64_t order) {
  SceneTri t;
  t.depth = 0.0;
  for (int k = 0; k < 3; ++k) {
    const Vec3 r = p[k] - o.centre;
    t.x[k] = r | f.right;
    t.y[k] = r | f.up;
    t.depth += (r | f.toward) / 3.0;
  }
  shade(unit_tri_normal(p[0], p[1], p[2]), f, kind, t.fill);
  t.order = order;
  t.cap = kind == SHADE_CAP;
  return t;
}

bool near_opening(const InputMesh& in, const std::vector<double>& pts, int32_t face, const Opening& o) {
  for (int k = 0; k < 3; ++k)
    if ((point_at(pts, in.faces[3 * face + k]) - o.centre).norm() <= kShownRadii * o.radius) return true;
  return false;
}

// Scales the view-plane coordinates into the picture, y downwards, with
// the opening's centre (the origin of the view plane) in the middle.
void fit_to_picture(Scene* s) {
  double reach_x = 1e-12, reach_y = 1e-12;
  for (const SceneTri& t : s->tris)
    for (int k = 0; k < 3; ++k) {
      reach_x = std::max(reach_x, std::fabs(t.x[k]));
      reach_y = std::max(reach_y, std::fabs(t.y[k]));
    }
  const double room_x = s->width - 2 * kMargin, room_y = s->height - 2 * kMargin;
  const double scale = std::min(room_x / (2 * reach_x), room_y / (2 * reach_y));
  const double cx = kMargin + 0.5 * room_x, cy = kMargin + 0.5 * room_y;
  for (SceneTri& t : s->tris)
    for (int k = 0; k < 3; ++k) {
      t.x[k] = cx + scale * t.x[k];
      t.y[k] = cy - scale * t.y[k];
    }
}

// The side a whole mesh is seen from by the automatic view: where its
// faces look on the whole (the sum of their area-weighted normals), or,
// when they look every way alike (a closed surface), from the upper front
// of its x and -y sides.
Vec3 overall_normal(const MeshArrays& m) {
  Vec3 sum(0.0, 0.0, 0.0);
  double area = 0.0;
  for (size_t t = 0; t < m.tris.size(); t += 3) {
    const Vec3 a = point_of(m, m.tris[t]), b = point_of(m, m.tris[t + 1]), c = point_of(m, m.tris[t + 2]);
    const Vec3 n = (b - a) % (c - a);
    sum += n;
    area += n.norm();
  }
  const double kOneSided = 0.2;  // the least share of the area facing one way
  if (area > 0.0 && sum.norm() > kOneSided * area) return sum.normalized();
  return Vec3(1.0, -1.0, 1.0).normalized();
}

// The centre of the mesh's bounding box.
Vec3 box_centre(const MeshArrays& m) {
  Vec3 lo = point_of(m, 0), hi = lo;
  for (size_t i = 0; i < m.pts.size() / 3; ++i) {
    lo.minimize(point_of(m, static_cast<int64_t>(i)));
    hi.maximize(point_of(m, static_cast<int64_t>(i)));
  }
  return 0.5 * (lo + hi);
}

// Back to front; equal depths keep the file order.
int cmp_scene_tri(const void* a, const void* b) {
  const SceneTri* s = static_cast<const SceneTri*>(a);
  const SceneTri* t = static_cast<const SceneTri*>(b);
  if (s->depth < t->depth) return -1;
  if (s->depth > t->depth) return 1;
  if (s->order < t->order) return -1;
  if (s->order > t->order) return 1;
  return 0;
}

Scene blank_scene() {
  Scene s;
  s.width = kWidth;
  s.height = kHeight;
  s.wall_shown = 0;
  return s;
}

// Scaled into the picture and sorted back to front.
Scene finish(Scene s) {
  fit_to_picture(&s);
  qsort(s.tris.data(), s.tris.size(), sizeof(SceneTri), cmp_scene_tri);
  return s;
}

}  // namespace

bool parse_view(const char* text, View* out) {
  if (strcmp(text, "auto") == 0) {
    *out = View{true, 0.0, 0.0};
    return true;
  }
  char* end;
  const double az = strtod(text, &end);
  if (end == text || *end != ',') return false;
  const char* second = end + 1;
  const double el = strtod(second, &end);
  if (end == second || *end != '\0' || !std::isfinite(az) || !std::isfinite(el)) return false;
  *out = View{false, az, el};
  return true;
}

Scene build_scene(const InputMesh& in, const std::vector<double>& pts,
                  const std::vector<int32_t>& cap, const View& view) {
  const Opening o = opening_of(in, pts);
  const Frame f = frame_for(view_direction(view, o));
  Scene s = blank_scene();
  Vec3 p[3];
  for (int32_t face = 0; face < in.nf; ++face) {
    if (!near_opening(in, pts, face, o)) continue;
    for (int k = 0; k < 3; ++k) p[k] = point_at(pts, in.faces[3 * face + k]);
    s.tris.push_back(make_tri(p, f, o, SHADE_WALL, face));
    ++s.wall_shown;
  }
  for (size_t t = 0; t < cap.size() / 3; ++t) {
    for (int k = 0; k < 3; ++k) p[k] = point_at(pts, cap[3 * t + k]);
    s.tris.push_back(make_tri(p, f, o, SHADE_CAP, in.nf + static_cast<int64_t>(t)));
  }
  return finish(std::move(s));
}

Scene build_mesh_scene(const MeshArrays& mesh, const View& view) {
  const Opening whole = {box_centre(mesh), 1.0, overall_normal(mesh)};
  const Frame f = frame_for(view_direction(view, whole));
  Scene s = blank_scene();
  Vec3 p[3];
  for (size_t t = 0; t < mesh.tris.size() / 3; ++t) {
    for (int k = 0; k < 3; ++k) p[k] = point_of(mesh, mesh.tris[3 * t + k]);
    s.tris.push_back(make_tri(p, f, whole, SHADE_SURFACE, static_cast<int64_t>(t)));
  }
  return finish(std::move(s));
}
