#include "captri.h"

#include <algorithm>
#include <cmath>

#include "remesh/measures.h"

namespace {

const size_t kDirectMax = 120;   // largest polygon triangulated in one piece
const size_t kFlatMax = 400;     // largest polygon the flat view is made for
const double kFoldTie = 1e-9;    // fold cosines this close count as equal
const double kDegenerate = 1e-12;  // shortest cross product or normal sum that counts
const double kNoWay = -3.0;        // fold cosine of a sub-polygon with no allowed triangulation

// A polygon to triangulate: positions into the loop, and the normal beyond
// each of its edges (edge j from at[j] to at[(j + 1) % size]).
struct Piece {
  std::vector<int32_t> at;
  std::vector<Vec3> beyond;
};

// The best triangulation found of the sub-polygon i .. k (i < k - 1) of a
// piece, closed by the diagonal k -> i.
struct Cell {
  double worst;  // smallest fold cosine inside it and on its sides i .. k
  double len;    // total length of its diagonals, k -> i included
  double angle;  // smallest angle of its triangles (weighed only when angles come first)
  Vec3 normal;   // unit normal of its triangle (i, m, k); zero when degenerate
  size_t m;
};

const Vec3 kNone(0.0, 0.0, 0.0);

inline bool missing(const Vec3& n) { return n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0; }

// Cosine between two unit normals; 1 (no fold) when either is missing.
inline double fold_cos(const Vec3& a, const Vec3& b) {
  if (missing(a) || missing(b)) return 1.0;
  return dot3(a.data(), b.data());
}

// What a triangulation is weighed by first: its sharpest fold, or its
// smallest angle (among those without a fold past a right angle, then the
// fold); the total length of the diagonals last.
enum Weighing { FOLDS_FIRST, ANGLES_FIRST };

const double kAngleTie = 1e-9;  // radians

bool better(Weighing w, double worst, double len, double angle, const Cell& than) {
  if (w == ANGLES_FIRST) {
    // Angles first among the triangulations without a fold sharper than a
    // right angle: a triangle turned over (a fold of 180 degrees) can be
    // as round as any.
    const bool folded = worst < -kFoldTie, than_folded = than.worst < -kFoldTie;
    if (folded != than_folded) return !folded;
    if (angle > than.angle + kAngleTie) return true;
    if (angle < than.angle - kAngleTie) return false;
  }
  if (worst > than.worst + kFoldTie) return true;
  if (worst < than.worst - kFoldTie) return false;
  return len < than.len;
}

// The dynamic programme over the sub-polygons i .. k by growing gap k - i.
// Ties keep the smallest apex, so the result depends on the input only.
// Returns the triangles as triples of positions in the piece.
template <class Allowed>
std::vector<size_t> triangulate_among(const std::vector<Vec3>& q, const Piece& p, Weighing w, const Allowed& allowed) {
  const size_t s = p.at.size();
  std::vector<Cell> cells(s * s);
  std::vector<Vec3> pt(s);
  for (size_t i = 0; i < s; ++i) pt[i] = q[p.at[i]];
  for (size_t gap = 2; gap < s; ++gap) {
    for (size_t i = 0; i + gap < s; ++i) {
      const size_t k = i + gap;
      const bool whole = i == 0 && k == s - 1;  // side k -> i is the piece's closing edge
      const double diagonal = whole ? 0.0 : (pt[k] - pt[i]).norm();
      Cell best = {kNoWay, 0.0, 0.0, kNone, 0};
      if (!whole && !allowed(i, k)) {
        cells[i * s + k] = best;
        continue;
      }
      for (size_t m = i + 1; m < k; ++m) {
        const Cell& left = cells[i * s + m];
        const Cell& right = cells[m * s + k];
        if ((m > i + 1 && left.worst == kNoWay) || (k > m + 1 && right.worst == kNoWay)) continue;
        const Vec3 n = unit_tri_normal(pt[i], pt[m], pt[k]);
        // The normal across side i -> m: the face beyond it when it is an
        // edge of the piece, else the triangle that closes i .. m; the same
        // for m -> k.
        const bool left_edge = m == i + 1, right_edge = k == m + 1;
        double worst = missing(n) ? -2.0 : 1.0;
        worst = std::min(worst, fold_cos(n, left_edge ? p.beyond[i] : left.normal));
        worst = std::min(worst, fold_cos(n, right_edge ? p.beyond[m] : right.normal));
        if (whole) worst = std::min(worst, fold_cos(n, p.beyond[s - 1]));
        double len = diagonal;
        double angle = w == ANGLES_FIRST ? tri_min_angle(pt[i].data(), pt[m].data(), pt[k].data()) : 0.0;
        if (!left_edge) {
          worst = std::min(worst, left.worst);
          len += left.len;
          angle = std::min(angle, left.angle);
        }
        if (!right_edge) {
          worst = std::min(worst, right.worst);
          len += right.len;
          angle = std::min(angle, right.angle);
        }
        if (best.worst == kNoWay || better(w, worst, len, angle, best)) best = Cell{worst, len, angle, n, m};
      }
      cells[i * s + k] = best;
    }
  }
  std::vector<size_t> tris;
  if (cells[s - 1].worst == kNoWay) return tris;
  std::vector<std::pair<size_t, size_t>> todo = {{0, s - 1}};
  while (!todo.empty()) {
    const std::pair<size_t, size_t> ik = todo.back();
    todo.pop_back();
    if (ik.second < ik.first + 2) continue;
    const size_t m = cells[ik.first * s + ik.second].m;
    tris.insert(tris.end(), {ik.first, m, ik.second});
    todo.push_back({m, ik.second});
    todo.push_back({ik.first, m});
  }
  return tris;
}

// The positions from..to of a piece, going forward around it.
Piece sub_piece(const Piece& p, size_t from, size_t to, const Vec3& closing) {
  const size_t s = p.at.size();
  Piece sub;
  for (size_t j = from; j != to; j = (j + 1) % s) {
    sub.at.push_back(p.at[j]);
    sub.beyond.push_back(p.beyond[j]);
  }
  sub.at.push_back(p.at[to]);
  sub.beyond.push_back(closing);
  return sub;
}

std::vector<size_t> triangulate_direct(const std::vector<Vec3>& q, const Piece& p, Weighing w) {
  return triangulate_among(q, p, w, [](size_t, size_t) { return true; });
}

// A point of the loop seen along its vector area.
struct P2 {
  double x, y;
};

double cross2(const P2& o, const P2& a, const P2& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Whether the closed segments ab and cd meet.
bool segments_meet(const P2& a, const P2& b, const P2& c, const P2& d) {
  const double d1 = cross2(a, b, c), d2 = cross2(a, b, d), d3 = cross2(c, d, a), d4 = cross2(c, d, b);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  const auto on = [](const P2& p, const P2& q, const P2& r) {  // r on segment pq, given collinear
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
           r.y <= std::max(p.y, q.y);
  };
  return (d1 == 0 && on(a, b, c)) || (d2 == 0 && on(a, b, d)) || (d3 == 0 && on(c, d, a)) || (d4 == 0 && on(c, d, b));
}

// The loop seen along its vector area (the sum of q[j] x q[j + 1]), turning
// counter-clockwise; empty when that view is no simple polygon.
std::vector<P2> flat_view(const std::vector<Vec3>& q) {
  const size_t n = q.size();
  Vec3 area(0.0, 0.0, 0.0);
  for (size_t j = 0; j < n; ++j) area += q[j] % q[(j + 1) % n];
  const double len = area.norm();
  if (!(len > kDegenerate)) return {};
  const Vec3 w = area / len;
  const Vec3 pick = std::fabs(w[0]) < 0.6 ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  Vec3 u = pick - w * (pick | w);
  u /= u.norm();
  const Vec3 v = w % u;
  std::vector<P2> f(n);
  for (size_t j = 0; j < n; ++j) f[j] = P2{q[j] | u, q[j] | v};
  for (size_t a = 0; a < n; ++a)
    for (size_t b = a + 1; b < n; ++b) {
      if (f[a].x == f[b].x && f[a].y == f[b].y) return {};
      const bool adjacent = b == a + 1 || (a == 0 && b == n - 1);
      if (!adjacent && segments_meet(f[a], f[(a + 1) % n], f[b], f[(b + 1) % n])) return {};
    }
  return f;
}

// Whether the chord from corner i to corner k of the simple counter-
// clockwise polygon f lies inside it: it leaves i into the polygon's angle
// there and meets no side but at its ends.
bool chord_inside(const std::vector<P2>& f, size_t i, size_t k) {
  const size_t n = f.size();
  const P2& prev = f[(i + n - 1) % n];
  const P2& next = f[(i + 1) % n];
  const bool convex = cross2(prev, f[i], next) >= 0;
  const bool in_cone = convex ? cross2(f[i], f[k], prev) > 0 && cross2(f[i], f[k], next) < 0
                              : !(cross2(f[i], f[k], next) >= 0 && cross2(f[i], f[k], prev) <= 0);
  if (!in_cone) return false;
  for (size_t a = 0; a < n; ++a) {
    const size_t b = (a + 1) % n;
    if (a == i || b == i || a == k || b == k) continue;
    if (segments_meet(f[i], f[k], f[a], f[b])) return false;
  }
  return true;
}

// Where to cut a piece too large for the programme, and the normal beyond
// the cut for the part a .. b.
struct Cut {
  size_t a, b;  // positions in the piece, a < b
  Vec3 beyond;
};

Vec3 unit_sum(const Vec3* v, size_t count) {
  Vec3 sum(0.0, 0.0, 0.0);
  for (size_t i = 0; i < count; ++i) sum += v[i];
  const double len = sum.norm();
  return len > kDegenerate ? sum / len : kNone;
}

// The programme is run on every r-th point of the piece, r chosen so that
// at most kDirectMax points remain, with the normals beyond each run of
// edges averaged. It sees the whole opening, so its diagonals follow the
// surface where a cut chosen by length alone may pass under it; the most
// balanced of them is the cut (the first one on equal balance). The far
// side of the cut, for the part a .. b, is the coarse triangle on the
// other side.
Cut coarse_cut(const std::vector<Vec3>& q, const Piece& p, Weighing w) {
  const size_t s = p.at.size(), r = (s + kDirectMax - 1) / kDirectMax, c = (s + r - 1) / r;
  Piece coarse;
  for (size_t j = 0; j < c; ++j) {
    coarse.at.push_back(p.at[j * r]);
    const size_t end = std::min(s, (j + 1) * r);
    coarse.beyond.push_back(unit_sum(&p.beyond[j * r], end - j * r));
  }
  const std::vector<size_t> tris = triangulate_direct(q, coarse, w);
  Cut cut = {0, 0, kNone};
  size_t best_balance = 0;
  for (size_t t = 0; t < tris.size(); t += 3)
    for (int e = 0; e < 3; ++e) {
      const size_t u = tris[t + e], v = tris[t + (e + 1) % 3];
      const size_t lo = std::min(u, v), hi = std::max(u, v);
      if (hi == lo + 1 || (lo == 0 && hi == c - 1)) continue;  // a side of the coarse polygon
      const size_t a = lo * r, b = hi * r, balance = std::min(b - a, s - (b - a));
      // The triangle holding lo -> hi in its own order lies beyond the part
      // a .. b, which runs hi -> lo along the cut.
      if (u != lo || balance <= best_balance) continue;
      best_balance = balance;
      cut = {a, b, unit_tri_normal(q[coarse.at[tris[t]]], q[coarse.at[tris[t + 1]]], q[coarse.at[tris[t + 2]]])};
    }
  return cut;
}

// The normal of the triangle, among out[from ..], that has both u and v.
Vec3 normal_on_edge(const std::vector<Vec3>& q, const std::vector<int32_t>& out, size_t from,
                    int32_t u, int32_t v) {
  for (size_t t = from; t < out.size(); t += 3) {
    const int32_t* c = &out[t];
    const bool has_u = c[0] == u || c[1] == u || c[2] == u;
    const bool has_v = c[0] == v || c[1] == v || c[2] == v;
    if (has_u && has_v) return unit_tri_normal(q[c[0]], q[c[1]], q[c[2]]);
  }
  return kNone;
}

void triangulate_piece(const std::vector<Vec3>& q, const Piece& p, Weighing w, std::vector<int32_t>* out) {
  if (p.at.size() <= kDirectMax) {
    for (const size_t i : triangulate_direct(q, p, w)) out->push_back(p.at[i]);
    return;
  }
  const Cut cut = coarse_cut(q, p, w);
  const size_t first = out->size();
  triangulate_piece(q, sub_piece(p, cut.a, cut.b, cut.beyond), w, out);
  // The second part meets the first across the cut like a wall face.
  const Vec3 beyond = normal_on_edge(q, *out, first, p.at[cut.a], p.at[cut.b]);
  triangulate_piece(q, sub_piece(p, cut.b, cut.a, beyond), w, out);
}

Piece whole_loop(const std::vector<Vec3>& q, const std::vector<Vec3>& edge_normal) {
  Piece whole;
  for (size_t j = 0; j < q.size(); ++j) whole.at.push_back(static_cast<int32_t>(j));
  whole.beyond = edge_normal;
  return whole;
}

std::vector<int32_t> triangulate_whole(const std::vector<Vec3>& q, const std::vector<Vec3>& edge_normal,
                                       Weighing w) {
  std::vector<int32_t> out;
  out.reserve(3 * (q.size() - 2));
  triangulate_piece(q, whole_loop(q, edge_normal), w, &out);
  return out;
}

}  // namespace

std::vector<int32_t> triangulate_loop(const std::vector<Vec3>& q,
                                      const std::vector<Vec3>& edge_normal) {
  return triangulate_whole(q, edge_normal, FOLDS_FIRST);
}

std::vector<int32_t> triangulate_loop_roundest(const std::vector<Vec3>& q, const std::vector<Vec3>& edge_normal) {
  return triangulate_whole(q, edge_normal, ANGLES_FIRST);
}

std::vector<int32_t> triangulate_loop_flat(const std::vector<Vec3>& q, const std::vector<Vec3>& edge_normal) {
  if (q.size() > kFlatMax) return {};
  const std::vector<P2> f = flat_view(q);
  if (f.empty()) return {};
  const size_t n = q.size();
  std::vector<uint8_t> inside(n * n, 0);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = i + 2; k < n; ++k) inside[i * n + k] = chord_inside(f, i, k);
  std::vector<int32_t> out;
  for (const size_t i : triangulate_among(q, whole_loop(q, edge_normal), FOLDS_FIRST,
                                          [&](size_t a, size_t b) { return inside[a * n + b] != 0; }))
    out.push_back(static_cast<int32_t>(i));
  return out;
}
