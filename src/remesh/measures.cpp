#include "remesh/measures.h"

#include <cmath>

#include "mesh/vec3.h"

namespace {

inline void copy3(const double* u, double* out) {
  out[0] = u[0];
  out[1] = u[1];
  out[2] = u[2];
}

// Nearest point of segment a-b to p; a zero-length segment is its end a.
void closest_point_segment(const double* p, const double* a, const double* b, double* out) {
  const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double len2 = dot3(ab, ab);
  double s = len2 > 0 ? dot3(ab, ap) / len2 : 0.0;
  s = s < 0 ? 0 : (s > 1 ? 1 : s);
  for (int k = 0; k < 3; ++k) out[k] = a[k] + s * ab[k];
}

// A triangle with coincident corners or no area has no interior: its
// nearest point lies on one of its three sides.
void closest_point_degenerate(const double* p, const double* a, const double* b, const double* c,
                              double* out) {
  const double* ends[3][2] = {{a, b}, {b, c}, {c, a}};
  double best = INFINITY;
  for (auto& e : ends) {
    double x[3];
    closest_point_segment(p, e[0], e[1], x);
    const double d = dist3(p, x);
    if (d < best) {
      best = d;
      copy3(x, out);
    }
  }
}

// The point o + dir * t on an edge, t = num / den. The flip pass's distance
// (dist_point_tri) forms it as o + (num / den) * dir, the wall query
// (closest_point_tri) as o + dir * num / den; the two round differently and
// the results of both are frozen, so each keeps its own order. A zero
// denominator, which only a degenerate triangle gives, returns false so that
// the caller falls back to the triangle's sides.
template <bool kRatioFirst>
inline bool along(const double* o, const double* dir, double num, double den, double* out) {
  if (den == 0) return false;
  if (kRatioFirst) {
    const double s = num / den;
    for (int k = 0; k < 3; ++k) out[k] = o[k] + s * dir[k];
  } else {
    for (int k = 0; k < 3; ++k) out[k] = o[k] + dir[k] * num / den;
  }
  return true;
}

// The Voronoi-region method: corner and edge regions tested in a fixed
// order, the first that holds giving the nearest point.
template <bool kRatioFirst>
void nearest_on_triangle(const double* p, const double* a, const double* b, const double* c,
                         double* out) {
  const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double d1 = dot3(ab, ap), d2 = dot3(ac, ap);
  if (d1 <= 0 && d2 <= 0) return copy3(a, out);

  const double bp[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
  const double d3 = dot3(ab, bp), d4 = dot3(ac, bp);
  if (d3 >= 0 && d4 <= d3) return copy3(b, out);

  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    if (!along<kRatioFirst>(a, ab, d1, d1 - d3, out)) closest_point_degenerate(p, a, b, c, out);
    return;
  }

  const double cp[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
  const double d5 = dot3(ab, cp), d6 = dot3(ac, cp);
  if (d6 >= 0 && d5 <= d6) return copy3(c, out);

  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    if (!along<kRatioFirst>(a, ac, d2, d2 - d6, out)) closest_point_degenerate(p, a, b, c, out);
    return;
  }

  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double bc[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    if (!along<kRatioFirst>(b, bc, d4 - d3, (d4 - d3) + (d5 - d6), out))
      closest_point_degenerate(p, a, b, c, out);
    return;
  }

  const double sum = va + vb + vc;
  if (sum == 0) return closest_point_degenerate(p, a, b, c, out);
  const double s = 1 / sum;
  const double v = vb * s, w = vc * s;
  for (int k = 0; k < 3; ++k) out[k] = a[k] + v * ab[k] + w * ac[k];
}

}  // namespace

namespace {

// The cosine of the corner opposite side x of a triangle of sides x, y, z
// (law of cosines), within [-1, 1]; a NaN stays NaN.
__attribute__((always_inline)) inline double corner_cosine(double x, double y, double z) {
  double den = 2 * y * z;
  if (den < 1e-30) den = 1e-30;
  double cosine = (y * y + z * z - x * x) / den;
  if (cosine < -1) cosine = -1;
  if (cosine > 1) cosine = 1;
  return cosine;
}

// The two steps of tri_min_angle, written once and inlined into it: the
// remesh's flip loops measure millions of triangles through it.
__attribute__((always_inline)) inline CornerCosines corner_cosines(const double* a, const double* b, const double* c) {
  CornerCosines m;
  m.top = 0;
  const double lab = dist3(b, a), lbc = dist3(c, b), lca = dist3(a, c);
  double shortest = lab < lbc ? lab : lbc;
  if (lca < shortest) shortest = lca;
  if (shortest < 1e-12) {
    m.kind = CornerCosines::k_no_area;
    return m;
  }
  const double c0 = corner_cosine(lab, lbc, lca), c1 = corner_cosine(lbc, lca, lab),
               c2 = corner_cosine(lca, lab, lbc);
  m.cosine[0] = c0;
  m.cosine[1] = c1;
  m.cosine[2] = c2;
  // The arc cosine falls as the cosine rises, by at least as much, so the
  // smallest angle is that of the largest cosine: one arc cosine instead of
  // three. Where another cosine lies within 1e-9 of the largest, a library
  // arc cosine's rounding (within an ulp, under 1e-15 here) could order
  // their angles either way, and a NaN orders nothing (every comparison
  // with it fails): then every angle is taken and the smallest kept, the
  // first on a tie and the first one when it is NaN, as the three arc
  // cosines always gave. The largest is the first of equal ones, and both
  // it and the test for a close one are worked out without branches: which
  // corner is the widest is as good as random from one triangle to the
  // next, and a mispredicted branch costs more than the comparisons.
  const bool second = c1 > c0;
  const double of_two = second ? c1 : c0;
  const bool third = c2 > of_two;
  m.top = third ? 2 : (second ? 1 : 0);
  const double limit = (third ? c2 : of_two) - 1e-9;
  const bool close = ((m.top != 0) & !(c0 < limit)) | ((m.top != 1) & !(c1 < limit)) |
                     ((m.top != 2) & !(c2 < limit));
  m.kind = close ? CornerCosines::k_close : CornerCosines::k_clear;
  return m;
}

__attribute__((always_inline)) inline double angle_from(const CornerCosines& m) {
  if (m.kind == CornerCosines::k_no_area) return 0;
  if (m.kind == CornerCosines::k_clear) return acos(m.cosine[m.top]);
  double best = 0;
  for (int k = 0; k < 3; ++k) {
    const double angle = acos(m.cosine[k]);
    if (k == 0 || angle < best) best = angle;
  }
  return best;
}

}  // namespace

CornerCosines tri_corner_cosines(const double* a, const double* b, const double* c) {
  return corner_cosines(a, b, c);
}

double min_angle_from(const CornerCosines& m) { return angle_from(m); }

double tri_min_angle(const double* a, const double* b, const double* c) {
  return angle_from(corner_cosines(a, b, c));
}

double dist_point_tri(const double* p, const double* a, const double* b, const double* c) {
  double x[3];
  nearest_on_triangle<true>(p, a, b, c, x);
  return dist3(p, x);
}

void closest_point_tri(const double* p, const double* a, const double* b, const double* c,
                       double* out) {
  nearest_on_triangle<false>(p, a, b, c, out);
}

bool normal_degenerate(const double* n) { return norm3(n) < k_degenerate_normal; }

bool normal_replaces(const double* n, const double* ref) {
  return !normal_degenerate(n) && dot3(n, ref) > 0;
}
