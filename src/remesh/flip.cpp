// One sweep of edge flips. The edge table records the first two triangles
// met on each edge; it is not updated after a flip, so an edge whose
// recorded triangles no longer both contain it is recognised as stale and
// skipped until the next sweep rebuilds the table.
#include <cmath>
#include <cstdlib>

#include "app/params.h"
#include "mesh/fail.h"
#include "mesh/team.h"
#include "mesh/vec3.h"
#include "remesh/measures.h"
#include "remesh/passes.h"
#include "remesh/single_pass.h"

namespace {

// How many triangles (when building) or edges (when sweeping) ahead the
// table slots are fetched: the table is far larger than the caches and its
// slots are visited in hash order.
const int64_t kPrefetch = 8;

// Fewest triangles for which the flip loop measures them on the thread
// team: below it the measure takes less time than waking a team on a
// loaded machine.
const int64_t k_parallel_measure_min = 131072;

void prefetch_slot(const Edgetab* E, uint64_t key) {
  __builtin_prefetch(&E->slots[mix64(key) & E->mask]);
}

}  // namespace

void record_triangles(const Tris* T, Edgetab* E) {
  for (int64_t t = 0; t < T->count; ++t) {
    if (t + kPrefetch < T->count) {
      const int32_t* f = T->tris + 3 * (t + kPrefetch);
      for (int k = 0; k < 3; ++k) prefetch_slot(E, edge_key(f[k], f[(k + 1) % 3]));
    }
    const int32_t* c = T->tris + 3 * t;
    for (int k = 0; k < 3; ++k) {
      int inserted;
      EdgeSlot* s = edgetab_get(E, edge_key(c[k], c[(k + 1) % 3]), &inserted);
      if (inserted) {
        s->alive = 1;
        s->tri[0] = static_cast<int32_t>(t);
        s->ntri = 1;
      } else {
        if (s->ntri <= 1) s->tri[s->ntri] = static_cast<int32_t>(t);
        s->ntri += 1;
      }
    }
  }
}

namespace {

double min_angle(const double* pos, int32_t i0, int32_t i1, int32_t i2) {
  return tri_min_angle(pos + 3 * static_cast<int64_t>(i0), pos + 3 * static_cast<int64_t>(i1),
                       pos + 3 * static_cast<int64_t>(i2));
}

// Decodes an edge key into its smaller and larger vertex index.
void key_ends(uint64_t key, int32_t* a, int32_t* b) {
  const uint64_t k = key - 1;
  *a = static_cast<int32_t>(k >> 32);
  *b = static_cast<int32_t>(k & 0xffffffffu);
}

bool has_corner(const int32_t* t, int32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

// The first corner of t, in stored order, that is neither a nor b; -1 when
// there is none.
int32_t opposite_corner(const int32_t* t, int32_t a, int32_t b) {
  for (int k = 0; k < 3; ++k)
    if (t[k] != a && t[k] != b) return t[k];
  return -1;
}

void triangle_normal(const double* pos, int32_t i0, int32_t i1, int32_t i2, double* n) {
  tri_normal3(pos + 3 * static_cast<int64_t>(i0), pos + 3 * static_cast<int64_t>(i1),
              pos + 3 * static_cast<int64_t>(i2), n);
}

double area_of(const double* n) { return 0.5 * norm3(n); }

double triangle_area(const double* pos, int32_t i0, int32_t i1, int32_t i2) {
  double n[3];
  triangle_normal(pos, i0, i1, i2, n);
  return area_of(n);
}

double distance_to(const double* pos, const double* p, int32_t i0, int32_t i1, int32_t i2) {
  return dist_point_tri(p, pos + 3 * static_cast<int64_t>(i0), pos + 3 * static_cast<int64_t>(i1),
                        pos + 3 * static_cast<int64_t>(i2));
}

double smaller(double x, double y) { return x < y ? x : y; }

// The quadrilateral of an edge u-v shared by triangle t0 = (v, u, c) and
// triangle t1 = (u, v, d), read cyclically; the flip makes t0 = (v, d, c)
// and t1 = (d, u, c).
struct Quad {
  int32_t u, v, c, d;
  int32_t t0, t1;
};

enum FlipVerdict { FLIP_SKIP, FLIP_REFUSED, FLIP_DO };

// Whether both new triangles of a flip keep the side of the pair they
// replace. The area test alone lets a fold through when the overlap it
// measures is below --area-grow's margin: across a sliver, the folded
// triangle is a sliver too.
bool flip_keeps_side(const double* n0, const double* n1, const double* n_vdc,
                     const double* n_duc) {
  const double pair[3] = {n0[0] + n1[0], n0[1] + n1[1], n0[2] + n1[2]};
  return normal_replaces(n_vdc, pair) && normal_replaces(n_duc, pair);
}

// The geometric tests of a flip: area growth and side, then smallest angle,
// then how far the surface would move. The old triangles' areas and angles
// come from the scratch (measured as stored). On FLIP_DO, new_angle and
// new_area receive the smallest angles and areas of (v, d, c) and (d, u, c).
FlipVerdict judge_flip(const double* pos, const PassScratch& s, const Tris* T, const Quad& q,
                       double tolerance, double new_angle[2], double new_area[2]) {
  const double old_area = s.area[q.t0] + s.area[q.t1];
  double n_vdc[3], n_duc[3];
  triangle_normal(pos, q.v, q.d, q.c, n_vdc);
  triangle_normal(pos, q.d, q.u, q.c, n_duc);
  new_area[0] = area_of(n_vdc);
  new_area[1] = area_of(n_duc);
  if (new_area[0] + new_area[1] > old_area * g_par.area_grow) return FLIP_SKIP;
  const int32_t* t0 = T->tris + 3 * static_cast<int64_t>(q.t0);
  const int32_t* t1 = T->tris + 3 * static_cast<int64_t>(q.t1);
  double n0[3], n1[3];
  triangle_normal(pos, t0[0], t0[1], t0[2], n0);
  triangle_normal(pos, t1[0], t1[1], t1[2], n1);
  if (!flip_keeps_side(n0, n1, n_vdc, n_duc)) return FLIP_SKIP;

  // The flip needs smaller(x, y) > threshold. A first angle x that is a
  // number and not above the threshold decides it already, whatever y.
  const double threshold = smaller(s.angle[q.t0], s.angle[q.t1]) + 1e-9;
  new_angle[0] = min_angle(pos, q.v, q.d, q.c);
  if (!std::isnan(new_angle[0]) && !(new_angle[0] > threshold)) return FLIP_SKIP;
  new_angle[1] = min_angle(pos, q.d, q.u, q.c);
  if (!(smaller(new_angle[0], new_angle[1]) > threshold)) return FLIP_SKIP;

  double m_new[3], m_old[3];
  midpoint3(pos + 3 * static_cast<int64_t>(q.c), pos + 3 * static_cast<int64_t>(q.d), m_new);
  midpoint3(pos + 3 * static_cast<int64_t>(q.u), pos + 3 * static_cast<int64_t>(q.v), m_old);
  const double dev_new = smaller(distance_to(pos, m_new, t0[0], t0[1], t0[2]),
                                 distance_to(pos, m_new, t1[0], t1[1], t1[2]));
  const double dev_old =
      smaller(distance_to(pos, m_old, q.v, q.d, q.c), distance_to(pos, m_old, q.d, q.u, q.c));
  const double dev = dev_new > dev_old ? dev_new : dev_old;
  return dev > tolerance ? FLIP_REFUSED : FLIP_DO;
}

// The index tests of edge slot s; true with the quadrilateral filled in when
// the edge may be flipped as far as its corners go.
bool flippable(const EdgeSlot* s, const Tris* T, const Edgetab* E, const Keyset* K, int32_t np,
               Quad* q) {
  if (s->ntri != 2) return false;
  if (keyset_has(K, s->key)) return false;
  int32_t a, b;
  key_ends(s->key, &a, &b);
  if (b < np) return false;
  const int32_t* t0 = T->tris + 3 * static_cast<int64_t>(s->tri[0]);
  const int32_t* t1 = T->tris + 3 * static_cast<int64_t>(s->tri[1]);
  if (!has_corner(t0, a) || !has_corner(t0, b) || !has_corner(t1, a) || !has_corner(t1, b))
    return false;
  const int32_t c = opposite_corner(t0, a, b), d = opposite_corner(t1, a, b);
  if (c < 0 || d < 0 || c == d) return false;
  const EdgeSlot* diag = edgetab_find(E, edge_key(c, d));
  if (diag && diag->alive == 1) return false;
  if (c < np && d < np) return false;
  // Orient by t0: it reads v, u, c cyclically.
  int ka = 0;
  while (t0[ka] != a) ++ka;
  const bool b_follows_a = t0[(ka + 1) % 3] == b;
  *q = Quad{b_follows_a ? b : a, b_follows_a ? a : b, c, d, s->tri[0], s->tri[1]};
  return true;
}

// Fetches ahead the slot of the diagonal that the tests of slot s will look
// up. Only a hint: triangles that a flip changes meanwhile do no harm.
void prefetch_diagonal(const Edgetab* E, const Tris* T, const EdgeSlot* s) {
  if (s->ntri != 2) return;
  int32_t a, b;
  key_ends(s->key, &a, &b);
  const int32_t c = opposite_corner(T->tris + 3 * static_cast<int64_t>(s->tri[0]), a, b);
  const int32_t d = opposite_corner(T->tris + 3 * static_cast<int64_t>(s->tri[1]), a, b);
  if (c >= 0 && d >= 0) prefetch_slot(E, edge_key(c, d));
}

void write_triangle(Tris* T, int32_t t, int32_t a, int32_t b, int32_t c) {
  int32_t* f = T->tris + 3 * static_cast<int64_t>(t);
  f[0] = a;
  f[1] = b;
  f[2] = c;
}

}  // namespace

PassScratch::~PassScratch() {
  edgetab_free(&E);
  free(angle);
  free(area);
}

void flip_measure(PassScratch* s, const Verts* V, const Tris* T) {
  if (!s->E.slots) edgetab_init(&s->E, 0);
  if (s->room < T->count) {
    s->angle = static_cast<double*>(xrealloc(s->angle, bytes_for(T->count, sizeof(double))));
    s->area = static_cast<double*>(xrealloc(s->area, bytes_for(T->count, sizeof(double))));
    s->room = T->count;
  }
  // Each triangle's entries are its own, so the thread count cannot change
  // them; small caps stay on the calling thread (see k_parallel_measure_min).
  const int64_t m = T->count;
  const int32_t* tris = T->tris;
  const double* pos = V->pos;
  double* angle = s->angle;
  double* area = s->area;
  const auto measure_one = [&](int64_t t) {
    const int32_t* c = tris + 3 * t;
    angle[t] = min_angle(pos, c[0], c[1], c[2]);
    area[t] = triangle_area(pos, c[0], c[1], c[2]);
  };
  if (team_worth_starting(m, k_parallel_measure_min)) {
#pragma omp parallel for schedule(static)
    for (int64_t t = 0; t < m; ++t) measure_one(t);
  } else {
    for (int64_t t = 0; t < m; ++t) measure_one(t);
  }
}

int64_t flip_pass(const Verts* V, Tris* T, const Keyset* K, int32_t np, int64_t* refused) {
  PassScratch s;
  flip_measure(&s, V, T);
  return flip_pass_in(&s, V, T, K, np, refused);
}

void flip_loop(PassScratch* s, const Verts* V, Tris* T, const Keyset* K, int32_t np,
               int64_t* flips, int64_t* refused) {
  if (g_par.flip_passes <= 0) return;
  flip_measure(s, V, T);
  for (int32_t i = 0; i < g_par.flip_passes; ++i) {
    int64_t r = 0;
    const int64_t f = flip_pass_in(s, V, T, K, np, &r);
    *flips += f;
    *refused += r;
    if (f == 0) break;
  }
}

int64_t flip_pass_in(PassScratch* scratch, const Verts* V, Tris* T, const Keyset* K, int32_t np,
                     int64_t* refused) {
  Edgetab& E = scratch->E;
  record_triangles(T, &E);
  *refused = 0;
  int64_t flips = 0;
  // E.count is read on every round: a flip may append its new diagonal.
  for (int64_t i = 0; i < E.count; ++i) {
    if (i + 2 * kPrefetch < E.count) __builtin_prefetch(&E.slots[E.list[i + 2 * kPrefetch]]);
    if (i + kPrefetch < E.count) prefetch_diagonal(&E, T, &E.slots[E.list[i + kPrefetch]]);
    EdgeSlot* s = &E.slots[E.list[i]];
    Quad q;
    if (!flippable(s, T, &E, K, np, &q)) continue;
    const bool near_wall = q.u < np || q.v < np || q.c < np || q.d < np;
    const double tolerance = near_wall ? g_par.dev_rim : g_par.dev_in;
    double new_angle[2], new_area[2];
    const FlipVerdict verdict = judge_flip(V->pos, *scratch, T, q, tolerance, new_angle, new_area);
    if (verdict == FLIP_REFUSED) *refused += 1;
    if (verdict != FLIP_DO) continue;

    write_triangle(T, q.t0, q.v, q.d, q.c);
    write_triangle(T, q.t1, q.d, q.u, q.c);
    scratch->angle[q.t0] = new_angle[0];
    scratch->angle[q.t1] = new_angle[1];
    scratch->area[q.t0] = new_area[0];
    scratch->area[q.t1] = new_area[1];
    s->alive = 0;
    int inserted;
    EdgeSlot* diag = edgetab_get(&E, edge_key(q.c, q.d), &inserted);
    if (inserted) diag->ntri = 0;
    diag->alive = 1;
    flips += 1;
  }
  edgetab_clear(&E);
  return flips;
}
