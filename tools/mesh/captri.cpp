#include "captri.h"

#include <algorithm>
#include <limits>

namespace {

const size_t kDirectMax = 240;   // largest polygon triangulated in one piece
const double kFoldTie = 1e-9;    // fold cosines this close count as equal
const double kDegenerate = 1e-12;

// A polygon to triangulate: positions into the loop, and the normal beyond
// each of its edges (edge j from at[j] to at[(j + 1) % size]).
struct Piece {
  std::vector<int32_t> at;
  std::vector<Vec3> beyond;
};

// The best triangulation found of the sub-polygon i .. k (i < k - 1) of a
// piece, closed by the diagonal k -> i: its apex m, and the weight.
struct Cell {
  double worst;  // smallest fold cosine inside it and on its sides i..k
  double len;    // total length of its diagonals, k -> i included
  size_t m;
  Vec3 normal;   // unit normal of triangle (i, m, k); zero when degenerate
};

const Vec3 kNone(0.0, 0.0, 0.0);

Vec3 unit_normal(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 cross = (b - a) % (c - a);
  const double len = cross.norm();
  return len > kDegenerate ? cross / len : kNone;
}

// Cosine between two unit normals; 1 (no fold) when either is missing.
double fold_cos(const Vec3& a, const Vec3& b) {
  if (a == kNone || b == kNone) return 1.0;
  return a | b;
}

bool better(double worst, double len, const Cell& than) {
  if (worst > than.worst + kFoldTie) return true;
  if (worst < than.worst - kFoldTie) return false;
  return len < than.len;
}

// The dynamic programme over the sub-polygons i .. k by growing gap k - i.
// Ties keep the smallest apex, so the result depends on the input only.
void triangulate_direct(const std::vector<Vec3>& q, const Piece& p, std::vector<int32_t>* out) {
  const size_t s = p.at.size();
  std::vector<Cell> cells(s * s);
  auto cell = [&](size_t i, size_t k) -> Cell& { return cells[i * s + k]; };
  auto point = [&](size_t i) -> const Vec3& { return q[p.at[i]]; };
  // The normal across side i -> k of a sub-polygon: the face beyond it when
  // it is an edge of the piece, else the triangle that closes i .. k.
  auto across = [&](size_t i, size_t k) -> const Vec3& {
    return k == i + 1 ? p.beyond[i] : cell(i, k).normal;
  };
  for (size_t gap = 2; gap < s; ++gap) {
    for (size_t i = 0; i + gap < s; ++i) {
      const size_t k = i + gap;
      const bool whole = i == 0 && k == s - 1;  // side k -> i is the piece's closing edge
      const double diagonal = whole ? 0.0 : (point(k) - point(i)).norm();
      Cell best = {-std::numeric_limits<double>::infinity(), 0.0, 0, kNone};
      bool found = false;
      for (size_t m = i + 1; m < k; ++m) {
        const Vec3 n = unit_normal(point(i), point(m), point(k));
        double worst = n == kNone ? -2.0 : 1.0;
        worst = std::min(worst, fold_cos(n, across(i, m)));
        worst = std::min(worst, fold_cos(n, across(m, k)));
        if (whole) worst = std::min(worst, fold_cos(n, p.beyond[s - 1]));
        double len = diagonal;
        if (m > i + 1) {
          worst = std::min(worst, cell(i, m).worst);
          len += cell(i, m).len;
        }
        if (k > m + 1) {
          worst = std::min(worst, cell(m, k).worst);
          len += cell(m, k).len;
        }
        if (!found || better(worst, len, best)) best = Cell{worst, len, m, n};
        found = true;
      }
      cell(i, k) = best;
    }
  }
  std::vector<std::pair<size_t, size_t>> todo = {{0, s - 1}};
  while (!todo.empty()) {
    const std::pair<size_t, size_t> ik = todo.back();
    todo.pop_back();
    if (ik.second < ik.first + 2) continue;
    const size_t m = cell(ik.first, ik.second).m;
    out->insert(out->end(), {p.at[ik.first], p.at[m], p.at[ik.second]});
    todo.push_back({m, ik.second});
    todo.push_back({ik.first, m});
  }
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

// The shortest diagonal a -> a + span (mod s) with at least a quarter of the
// points on either side. The starts are sampled, at most 64 of them, which
// keeps the search linear in the size; the first shortest one wins.
std::pair<size_t, size_t> cutting_diagonal(const std::vector<Vec3>& q, const Piece& p) {
  const size_t s = p.at.size();
  const size_t step = std::max<size_t>(1, s / 64), least = s / 4;
  std::pair<size_t, size_t> best = {0, least};
  double best_d2 = std::numeric_limits<double>::infinity();
  for (size_t a = 0; a < s; a += step)
    for (size_t span = least; span <= s - least; ++span) {
      const size_t b = (a + span) % s;
      const double d2 = (q[p.at[b]] - q[p.at[a]]).sqrnorm();
      if (d2 < best_d2) {
        best_d2 = d2;
        best = {a, b};
      }
    }
  return best;
}

// The normal of the triangle, among out[from ..], that has both u and v.
Vec3 normal_on_edge(const std::vector<Vec3>& q, const std::vector<int32_t>& out, size_t from,
                    int32_t u, int32_t v) {
  for (size_t t = from; t < out.size(); t += 3) {
    const int32_t* c = &out[t];
    const bool has_u = c[0] == u || c[1] == u || c[2] == u;
    const bool has_v = c[0] == v || c[1] == v || c[2] == v;
    if (has_u && has_v) return unit_normal(q[c[0]], q[c[1]], q[c[2]]);
  }
  return kNone;
}

void triangulate_piece(const std::vector<Vec3>& q, const Piece& p, std::vector<int32_t>* out) {
  if (p.at.size() <= kDirectMax) {
    triangulate_direct(q, p, out);
    return;
  }
  const std::pair<size_t, size_t> ab = cutting_diagonal(q, p);
  const size_t first = out->size();
  triangulate_piece(q, sub_piece(p, ab.first, ab.second, kNone), out);
  // The second part meets the first across the diagonal like a wall face.
  const Vec3 beyond = normal_on_edge(q, *out, first, p.at[ab.first], p.at[ab.second]);
  triangulate_piece(q, sub_piece(p, ab.second, ab.first, beyond), out);
}

}  // namespace

std::vector<int32_t> triangulate_loop(const std::vector<Vec3>& q,
                                      const std::vector<Vec3>& edge_normal) {
  Piece whole;
  for (size_t j = 0; j < q.size(); ++j) whole.at.push_back(static_cast<int32_t>(j));
  whole.beyond = edge_normal;
  std::vector<int32_t> out;
  out.reserve(3 * (q.size() - 2));
  triangulate_piece(q, whole, &out);
  return out;
}
