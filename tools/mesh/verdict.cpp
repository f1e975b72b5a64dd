/*
 * Judges a triangulated cap that closes a contour in a wall mesh, with the cap and the wall
 * indexing one shared point array. Geometry checks measure the cap's angles, then file its
 * triangles in a uniform grid, so that each wall face or cap triangle is tested for crossings only
 * against those in nearby cells. The results gather in a CapVerdict, which add_run_log may
 * complete from the text log of the run. The pass decision and the French summary read that struct
 * alone, so it must be filled first.
 */
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drape/drape.h"
#include "remesh/measures.h"

namespace {

const double kPi = 3.14159265358979323846;

// Axis-aligned and closed: the bounds belong to the box, so a flat triangle has a box of zero
// width that can still meet others.
struct Box {
  double lo[3], hi[3];
};

// The index is widened before it is multiplied by 3, which could overflow 32 bits. The pointer
// lasts only as long as pts is not resized.
const double* point(const std::vector<double>& pts, int32_t v) { return &pts[3 * static_cast<size_t>(v)]; }

Box tri_box(const std::vector<double>& pts, const int32_t* c) {
  Box b;
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = b.hi[a] = point(pts, c[0])[a];
    for (int k = 1; k < 3; ++k) {
      b.lo[a] = std::min(b.lo[a], point(pts, c[k])[a]);
      b.hi[a] = std::max(b.hi[a], point(pts, c[k])[a]);
    }
  }
  return b;
}

// Boxes that share just a face or a corner count as meeting, so this filter drops no touching pair
// before the finer test.
bool boxes_meet(const Box& p, const Box& q) {
  for (int a = 0; a < 3; ++a)
    if (p.hi[a] < q.lo[a] || q.hi[a] < p.lo[a]) return false;
  return true;
}

// The cap triangles filed by bounding box in a uniform grid over the cap,
// of cells about as wide as the cap's triangles, but no more cells than
// about two per triangle (4096 at least): a grid with a fixed bound per
// axis filed hundreds of a large cap's triangles in each cell, and the
// verdict of a cap of 1e5 triangles over a wall of 2e6 faces took
// minutes.
struct CapGrid {
  Box all;
  double cell;
  int32_t n[3];
  // The triangles of cell c are items[start[c]] up to, but not including, items[start[c + 1]].
  std::vector<int32_t> start;  // per cell, plus one
  // A triangle stands here once for each cell its box overlaps, so the list can be longer than the
  // cap.
  std::vector<int32_t> items;  // cap triangles
};

// Lower bound of the limit on cells, not of their number: 100 triangles may use up to 4096 cells,
// 10000 triangles up to 20000.
const double kFewestCells = 4096;

// Both ends are inclusive. A wall face can reach beyond the grid, and for_cells uses these indices
// unchecked, so grid_axis_cell has to keep them within 0 to n - 1.
void cells_of(const CapGrid& g, const Box& b, int32_t* lo, int32_t* hi) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = grid_axis_cell((b.lo[a] - g.all.lo[a]) / g.cell, g.n[a]);
    hi[a] = grid_axis_cell((b.hi[a] - g.all.lo[a]) / g.cell, g.n[a]);
  }
}

// Filing and lookup both go through here, so they agree on which cells a box covers. x runs
// fastest: with n = {4, 3, 2}, cell x = 1, y = 2, z = 1 has index (1 * 3 + 2) * 4 + 1 = 21.
template <class Visit>
void for_cells(const CapGrid& g, const Box& b, const Visit& visit) {
  int32_t lo[3], hi[3];
  cells_of(g, b, lo, hi);
  for (int32_t z = lo[2]; z <= hi[2]; ++z)
    for (int32_t y = lo[1]; y <= hi[1]; ++y)
      for (int32_t x = lo[0]; x <= hi[0]; ++x) visit((z * g.n[1] + y) * g.n[0] + x);
}

// Needs at least one box; callers return early on an empty cap.
CapGrid cap_grid(const std::vector<Box>& boxes) {
  CapGrid g;
  g.all = boxes[0];
  double widths = 0;
  for (const Box& b : boxes)
    for (int a = 0; a < 3; ++a) {
      g.all.lo[a] = std::min(g.all.lo[a], b.lo[a]);
      g.all.hi[a] = std::max(g.all.hi[a], b.hi[a]);
      widths += b.hi[a] - b.lo[a];
    }
  // The mean box width over all three axes: a single box of 1 by 2 by 3 gives 6 / 3 = 2.
  g.cell = widths / (3.0 * static_cast<double>(boxes.size()));
  double widest = 0;
  for (int a = 0; a < 3; ++a) widest = std::max(widest, g.all.hi[a] - g.all.lo[a]);
  // Boxes that are all single points have a mean width of zero, which cannot divide; the extent of
  // the whole cap stands in, or 1 if that is zero too. The negated test also catches NaN.
  if (!(g.cell > 0) || !std::isfinite(g.cell)) g.cell = widest > 0 && std::isfinite(widest) ? widest : 1.0;
  const double most = std::max(kFewestCells, 2.0 * static_cast<double>(boxes.size()));
  // The added cell gives a flat axis one cell and holds the upper bound: an extent of 10 with
  // cells of 2.5 makes 5. The counts stay in double, so their product cannot overflow an integer
  // while cells are still being widened to meet the limit.
  const auto cells_along = [&g](int a) { return std::floor((g.all.hi[a] - g.all.lo[a]) / g.cell) + 1; };
  while (cells_along(0) * cells_along(1) * cells_along(2) > most) g.cell *= 1.25;
  for (int a = 0; a < 3; ++a) g.n[a] = static_cast<int32_t>(cells_along(a));
  g.start.assign(static_cast<size_t>(g.n[0]) * g.n[1] * g.n[2] + 1, 0);
  // Counts go one slot late, so that the running sum turns them into starts: counts 2, 0, 3 become
  // 0, 2, 2, 5.
  for (const Box& b : boxes) for_cells(g, b, [&g](int32_t c) { ++g.start[c + 1]; });
  for (size_t c = 1; c < g.start.size(); ++c) g.start[c] += g.start[c - 1];
  // A separate write position per cell, since start must keep its values for the lookups.
  std::vector<int32_t> fill(g.start.begin(), g.start.end() - 1);
  g.items.resize(static_cast<size_t>(g.start.back()));
  for (size_t t = 0; t < boxes.size(); ++t)
    for_cells(g, boxes[t], [&](int32_t c) { g.items[fill[c]++] = static_cast<int32_t>(t); });
  return g;
}

// Calls visit(t) once for each cap triangle t filed in a cell that box b
// overlaps; seen holds a stamp per cap triangle, `stamp` this query's.
template <class Visit>
void for_near_tris(const CapGrid& g, const Box& b, std::vector<int64_t>* seen, int64_t stamp, const Visit& visit) {
  for_cells(g, b, [&](int32_t c) {
    for (int32_t k = g.start[c]; k < g.start[c + 1]; ++k) {
      const int32_t t = g.items[k];
      // A triangle filed in several visited cells comes up again. Stamps spare clearing the array
      // between queries, provided each query has its own stamp and none equals the initial -1;
      // callers pass their loop index.
      if ((*seen)[t] == stamp) continue;
      (*seen)[t] = stamp;
      visit(t);
    }
  });
}

// Finds only edges of p through q. An edge of q through p goes unnoticed, which is why tris_cross
// asks both ways.
bool edges_pierce(const std::vector<double>& pts, const int32_t* p, const int32_t* q) {
  double t;
  for (int k = 0; k < 3; ++k)
    if (seg_tri_cross_t(point(pts, p[k]), point(pts, p[(k + 1) % 3]), point(pts, q[0]), point(pts, q[1]),
                        point(pts, q[2]), &t))
      return true;
  return false;
}

bool tris_cross(const std::vector<double>& pts, const int32_t* p, const int32_t* q) {
  return edges_pierce(pts, p, q) || edges_pierce(pts, q, p);
}

// Compares indices, not coordinates: two points at the same place but with different indices are
// not shared.
int shared_corners(const int32_t* p, const int32_t* q) {
  int shared = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) shared += p[i] == q[j];
  return shared;
}

// An empty cap keeps 180 degrees and no slivers. An angle of exactly kSliverDegrees is not counted
// as one.
void angle_items(const std::vector<double>& pts, const std::vector<int32_t>& cap, CapVerdict* v) {
  v->min_angle_deg = 180.0;
  v->below5 = 0;
  for (size_t t = 0; t < cap.size(); t += 3) {
    const double deg = tri_min_angle_deg(point(pts, cap[t]), point(pts, cap[t + 1]), point(pts, cap[t + 2]));
    v->min_angle_deg = std::min(v->min_angle_deg, deg);
    if (deg < kSliverDegrees) ++v->below5;
  }
}

// The cap triangles that meet (meets(wall face, cap triangle)) a wall face
// without a corner on the contour, or with `at_contour` one with a corner
// on it.
template <class Meets>
int64_t tris_meeting_wall(const std::vector<double>& pts, const int32_t* faces, int64_t nf, const int32_t* contour,
                          int32_t n, const std::vector<int32_t>& cap, const std::vector<Box>& boxes, const CapGrid& g,
                          bool at_contour, const Meets& meets) {
  std::vector<uint8_t> on_contour(pts.size() / 3, 0);
  for (int32_t i = 0; i < n; ++i) on_contour[contour[i]] = 1;
  const int64_t m = static_cast<int64_t>(cap.size() / 3);
  std::vector<int64_t> seen(static_cast<size_t>(m), -1);
  // One flag per cap triangle, so a triangle that meets five wall faces counts once.
  std::vector<uint8_t> crossed(static_cast<size_t>(m), 0);
  for (int64_t f = 0; f < nf; ++f) {
    const int32_t* c = faces + 3 * f;
    const bool touches = on_contour[c[0]] || on_contour[c[1]] || on_contour[c[2]];
    // Each face belongs to exactly one of the two modes, so a call with each covers the whole wall
    // without overlap.
    if (touches != at_contour) continue;
    const Box b = tri_box(pts, c);
    if (!boxes_meet(b, g.all)) continue;
    for_near_tris(g, b, &seen, f, [&](int32_t t) {
      const int32_t* q = &cap[3 * static_cast<size_t>(t)];
      // Cheapest test first: a triangle already flagged needs no more work, and sharing a cell
      // does not mean that the boxes meet.
      if (!crossed[t] && boxes_meet(b, boxes[t]) && meets(c, q)) crossed[t] = 1;
    });
  }
  return std::count(crossed.begin(), crossed.end(), 1);
}

// Pairs of cap triangles that cross; neighbours along an edge never do.
int64_t self_crossings(const std::vector<double>& pts, const std::vector<int32_t>& cap, const std::vector<Box>& boxes,
                       const CapGrid& g) {
  const int64_t m = static_cast<int64_t>(cap.size() / 3);
  std::vector<int64_t> seen(static_cast<size_t>(m), -1);
  int64_t pairs = 0;
  for (int64_t s = 0; s < m; ++s) {
    const int32_t* p = &cap[3 * static_cast<size_t>(s)];
    for_near_tris(g, boxes[s], &seen, s, [&](int32_t t) {
      const int32_t* q = &cap[3 * static_cast<size_t>(t)];
      // t > s counts each pair once and leaves out the triangle itself. Two triangles that share a
      // single corner are still tested.
      if (t > s && shared_corners(p, q) < 2 && boxes_meet(boxes[s], boxes[t]) && tris_cross(pts, p, q)) ++pairs;
    });
  }
  return pairs;
}

std::vector<Box> boxes_of(const std::vector<double>& pts, const std::vector<int32_t>& tris) {
  std::vector<Box> boxes;
  boxes.reserve(tris.size() / 3);
  for (size_t t = 0; t < tris.size(); t += 3) boxes.push_back(tri_box(pts, &tris[t]));
  return boxes;
}

// The number after `tag` on the line that starts at `at`.
double number_after(const std::string& log, size_t at, const char* tag) {
  // Bounds the search to this line, so a tag on a later line is not taken for this one's; without
  // the tag here the result is NAN.
  const size_t end = log.find('\n', at);
  const size_t found = log.find(tag, at);
  if (found == std::string::npos || (end != std::string::npos && found > end)) return NAN;
  return strtod(log.c_str() + found + strlen(tag), nullptr);
}

// Matches a prefix, and only at the start of the log or right after a newline, so the same words
// in mid-line do not count.
bool has_line(const std::string& log, const char* start) {
  return log.compare(0, strlen(start), start) == 0 || log.find(std::string("\n") + start) != std::string::npos;
}

}  // namespace

double tri_min_angle_deg(const double* a, const double* b, const double* c) { return tri_min_angle(a, b, c) * 180 / kPi; }

CapVerdict cap_verdict(const std::vector<double>& pts, const int32_t* faces, int64_t nf, const int32_t* contour,
                       int32_t n, const std::vector<int32_t>& cap) {
  // Zeroing also clears log_read and others_checked, so the log has no say until add_run_log runs.
  CapVerdict v = {};
  v.tris = static_cast<int64_t>(cap.size() / 3);
  angle_items(pts, cap, &v);
  if (v.tris == 0) return v;
  const std::vector<Box> boxes = boxes_of(pts, cap);
  const CapGrid g = cap_grid(boxes);
  v.wall_crossings = tris_meeting_wall(pts, faces, nf, contour, n, cap, boxes, g, false,
                                       [&pts](const int32_t* c, const int32_t* q) { return tris_cross(pts, c, q); });
  v.self_crossings = self_crossings(pts, cap, boxes, g);
  return v;
}

// A cap triangle lying flat on the wall may have no edge that pierces it, so its centroid is
// tested as well. The two counts are separate: one triangle can be in both.
CapOnWall cap_tris_in_wall(const std::vector<double>& pts, const int32_t* faces, int64_t nf, const int32_t* contour,
                           int32_t n, const std::vector<int32_t>& cap) {
  CapOnWall on_wall = {0, 0};
  if (cap.empty()) return on_wall;
  const std::vector<Box> boxes = boxes_of(pts, cap);
  const CapGrid g = cap_grid(boxes);
  double size = 0;
  for (int a = 0; a < 3; ++a) size = std::max(size, g.all.hi[a] - g.all.lo[a]);
  // Relative to the cap's largest extent, so the test does not depend on units: a cap 50 wide
  // allows 5e-8.
  const double on = 1e-9 * size;
  const auto lies_on = [&](const int32_t* c, const int32_t* q) {
    double centroid[3];
    // The centroid rather than the corners, because a cap triangle at the contour can have corners
    // on the wall without lying in it.
    for (int a = 0; a < 3; ++a) centroid[a] = (point(pts, q[0])[a] + point(pts, q[1])[a] + point(pts, q[2])[a]) / 3;
    return dist_point_tri(centroid, point(pts, c[0]), point(pts, c[1]), point(pts, c[2])) <= on;
  };
  on_wall.away = tris_meeting_wall(pts, faces, nf, contour, n, cap, boxes, g, false,
                                   [&](const int32_t* c, const int32_t* q) {
                                     return tris_cross(pts, c, q) || lies_on(c, q);
                                   });
  on_wall.at_contour = tris_meeting_wall(pts, faces, nf, contour, n, cap, boxes, g, true, lies_on);
  return on_wall;
}

// Takes the triangles of all caps in one list, with owner naming the cap of each, from 0 to count
// - 1. A crossing pair adds one to both caps: three pairs between caps 0 and 2 of three give 3, 0,
// 3.
std::vector<int64_t> crossings_between_caps(const std::vector<double>& pts, const std::vector<int32_t>& tris,
                                            const std::vector<int32_t>& owner, int32_t count) {
  std::vector<int64_t> crossings(static_cast<size_t>(count), 0);
  const int64_t m = static_cast<int64_t>(tris.size() / 3);
  if (m == 0) return crossings;
  const std::vector<Box> boxes = boxes_of(pts, tris);
  const CapGrid g = cap_grid(boxes);
  std::vector<int64_t> seen(static_cast<size_t>(m), -1);
  for (int64_t s = 0; s < m; ++s) {
    const int32_t* p = &tris[3 * static_cast<size_t>(s)];
    for_near_tris(g, boxes[s], &seen, s, [&](int32_t t) {
      const int32_t* q = &tris[3 * static_cast<size_t>(t)];
      if (t > s && owner[t] != owner[s] && boxes_meet(boxes[s], boxes[t]) && tris_cross(pts, p, q)) {
        ++crossings[owner[s]];
        ++crossings[owner[t]];
      }
    });
  }
  return crossings;
}

void add_run_log(const std::string& log, double cg_tol, CapVerdict* v) {
  v->log_read = true;
  // The tolerance as the log would print it, so that a residual printed
  // equal to it counts as reached.
  char printed[32];
  // For example, 1.04e-6 becomes 1.0e-06, the form in which a residual of that size appears.
  snprintf(printed, sizeof printed, "%.1e", cg_tol);
  const double tol = strtod(printed, nullptr);
  // One solve above the tolerance is enough to clear this, and later ones cannot restore it.
  v->solve_converged = true;
  for (size_t at = log.find("sommets libres, CG "); at != std::string::npos;
       at = log.find("sommets libres, CG ", at + 1)) {
    const double residual = number_after(log, at, "residu relatif max ");
    if (residual > tol) v->solve_converged = false;
  }
  // The face limit takes precedence over the pass messages. Passes without a line reporting
  // stability mean the pass limit; a log without any pass counts as stable.
  if (has_line(log, "  coupe : PLAFOND"))
    v->remesh_end = REMESH_FACE_LIMIT;
  else if (has_line(log, "  remaillage passe ") && !has_line(log, "  remaillage : stable apres"))
    v->remesh_end = REMESH_PASS_LIMIT;
  else
    v->remesh_end = REMESH_STABLE;
}

bool cap_crosses(const CapVerdict& v) {
  return v.wall_crossings > 0 || v.self_crossings > 0 || v.other_crossings > 0;
}

// Slivers decide through below5, not through min_angle_deg. The solve and the remeshing count only
// if a log was read.
bool verdict_passed(const CapVerdict& v) {
  const bool geometry = v.below5 == 0 && !cap_crosses(v);
  return geometry && (!v.log_read || (v.solve_converged && v.remesh_end == REMESH_STABLE));
}

// The angle is rounded for display: 4.96 prints as 5.0, though the count beside it used the full
// value.
std::string verdict_text(const CapVerdict& v) {
  char text[400];
  snprintf(text, sizeof text,
           "%lld tris, angle min %.1f deg, %lld tris < 5 deg, %lld tris traversant la paroi, "
           "%lld croisement(s) du cap avec lui-meme",
           static_cast<long long>(v.tris), v.min_angle_deg, static_cast<long long>(v.below5),
           static_cast<long long>(v.wall_crossings), static_cast<long long>(v.self_crossings));
  std::string s = text;
  if (v.others_checked) s += ", " + std::to_string(v.other_crossings) + " croisement(s) avec d'autres caps";
  if (v.log_read) {
    s += v.solve_converged ? ", resolution convergee" : ", resolution NON convergee";
    s += v.remesh_end == REMESH_FACE_LIMIT   ? ", remaillage arrete au plafond de faces"
         : v.remesh_end == REMESH_PASS_LIMIT ? ", remaillage arrete a la limite de passes"
                                             : ", remaillage stable";
  }
  return s + (verdict_passed(v) ? " : bon" : " : ECHEC");
}
