// One sweep of edge flips. The edge table records the first two triangles
// met on each edge; it is not updated after a flip, so an edge whose
// recorded triangles no longer both contain it is recognised as stale and
// skipped until the next sweep rebuilds the table.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/params.h"
#include "mesh/fail.h"
#include "mesh/team.h"
#include "mesh/vec3.h"
#include "remesh/measures.h"
#include "remesh/passes.h"
#include "remesh/single_pass.h"

namespace {

// How many triangles (when building) or edges (when sweeping) ahead the
// table's index slots are fetched: the index is far larger than the caches
// and its slots are visited in hash order.
const int64_t kPrefetch = 8;

// Fewest triangles for which the flip loop measures them, and judges the
// edges of a sweep over the whole table ahead, on the thread team: below
// it either takes less time than waking a team on a loaded machine.
const int64_t k_parallel_measure_min = 131072;

// The edge from corner k of a triangle to the next corner.
uint64_t corner_edge(const int32_t* c, int k) { return edge_key(c[k], c[(k + 1) % 3]); }

// Fetches ahead the index slots of the three edges of a triangle with
// corners c.
void prefetch_edges(const Edgetab* E, const int32_t* c) {
  for (int k = 0; k < 3; ++k) edgetab_prefetch(E, corner_edge(c, k));
}

}  // namespace

// A cap's triangles have about 3/2 edges each (every inner edge is on two);
// the flips' new diagonals and the contour's edges may add a few more.
int64_t expected_edges(const Tris* T) { return 3 * T->count / 2 + 16; }

void record_triangles(const Tris* T, Edgetab* E, uint32_t* corner_rec) {
  for (int64_t t = 0; t < T->count; ++t) {
    if (t + kPrefetch < T->count) prefetch_edges(E, T->tris + 3 * (t + kPrefetch));
    const int32_t* c = T->tris + 3 * t;
    for (int k = 0; k < 3; ++k) {
      int inserted;
      EdgeSlot* s = edgetab_get(E, corner_edge(c, k), &inserted);
      if (inserted) slot_set_alive(s, true);
      slot_record(s, static_cast<int32_t>(t));
      // Below k_edgetab_max_records, so it fits.
      if (corner_rec) corner_rec[3 * t + k] = static_cast<uint32_t>(s - E->rec);
    }
  }
}

namespace {

double min_angle(const double* pos, int32_t i0, int32_t i1, int32_t i2) {
  return tri_min_angle(pos + 3 * static_cast<int64_t>(i0), pos + 3 * static_cast<int64_t>(i1),
                       pos + 3 * static_cast<int64_t>(i2));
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

// Triangle t's smallest angle and area, as stored: those s keeps when the
// current loop measured it already (or a flip wrote them), else measured
// now. A triangle the loop has not measured has not been rewritten either,
// so the angle the caller knows (s->known_angle) is still its own.
void measures_of(const PassScratch* s, const double* pos, const Tris* T, int32_t t,
                 double* angle, double* area) {
  if (s->measured[t] == s->loop) {
    *angle = s->angle[t];
    *area = s->area[t];
    return;
  }
  const int32_t* c = T->tris + 3 * static_cast<int64_t>(t);
  *angle = s->known_angle ? s->known_angle[t] : min_angle(pos, c[0], c[1], c[2]);
  *area = triangle_area(pos, c[0], c[1], c[2]);
}

// Gives triangle t of T its measures in s (measures_of) for the rest of the
// loop.
void measure_if_needed(PassScratch* s, const double* pos, const Tris* T, int32_t t) {
  if (s->measured[t] == s->loop) return;
  measures_of(s, pos, T, t, &s->angle[t], &s->area[t]);
  s->measured[t] = s->loop;
}

// The smallest angles and areas of a flip's two triangles, t0's first.
struct PairMeasures {
  double angle[2];
  double area[2];
};

// The deviation limit of a flip: tighter when a corner is a wall point.
double flip_tolerance(const Quad& q, int32_t np) {
  const bool near_wall = q.u < np || q.v < np || q.c < np || q.d < np;
  return near_wall ? g_par.dev_rim : g_par.dev_in;
}

// The geometric tests of a flip: smallest angle, area growth and side,
// then how far the surface would move, given the old triangles' measures
// (as stored: see measures_of). On FLIP_DO, new_angle and new_area receive
// the smallest angles and areas of (v, d, c) and (d, u, c). Each of the
// first tests only skips the flip, so the verdict does not depend on their
// order: the first angle, which skips most flips, comes first and spares
// the others' normals. Inlined into both of its callers: as a call, it
// costs the plain sweep on one thread a few per cent.
__attribute__((always_inline)) inline FlipVerdict judge_flip(const double* pos,
                                                             const PairMeasures& old,
                                                             const Tris* T, const Quad& q,
                                                             double tolerance, double new_angle[2],
                                                             double new_area[2]) {
  // The flip needs smaller(x, y) > threshold. A first angle x that is a
  // number and not above the threshold decides it already, whatever y.
  const double threshold = smaller(old.angle[0], old.angle[1]) + 1e-9;
  new_angle[0] = min_angle(pos, q.v, q.d, q.c);
  if (!std::isnan(new_angle[0]) && !(new_angle[0] > threshold)) return FLIP_SKIP;

  const double old_area = old.area[0] + old.area[1];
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

enum QuadTest { QUAD_NONE, QUAD_BLOCKED, QUAD_FOUND };

// The index tests of edge record s that its two triangles' corners decide
// alone (with the contour and the wall points, which no sweep changes):
// true with the quadrilateral filled in when they pass. Inlined into both of
// its callers, as judge_flip.
__attribute__((always_inline)) inline bool quad_of(const EdgeSlot* s, const Tris* T,
                                                   const Keyset* K, int32_t np, Quad* q) {
  if (slot_ntri(s) != 2) return false;
  const uint64_t key = slot_key(s);
  if (keyset_has(K, key)) return false;
  int32_t a, b;
  edge_ends(key, &a, &b);
  if (b < np) return false;
  const int32_t* t0 = T->tris + 3 * static_cast<int64_t>(s->tri[0]);
  const int32_t* t1 = T->tris + 3 * static_cast<int64_t>(s->tri[1]);
  if (!has_corner(t0, a) || !has_corner(t0, b) || !has_corner(t1, a) || !has_corner(t1, b))
    return false;
  const int32_t c = opposite_corner(t0, a, b), d = opposite_corner(t1, a, b);
  if (c < 0 || d < 0 || c == d) return false;
  // Orient by t0: it reads v, u, c cyclically.
  int ka = 0;
  while (t0[ka] != a) ++ka;
  const bool b_follows_a = t0[(ka + 1) % 3] == b;
  *q = Quad{b_follows_a ? b : a, b_follows_a ? a : b, c, d, s->tri[0], s->tri[1]};
  return true;
}

// The index tests of edge record s; QUAD_FOUND with the quadrilateral filled
// in when the edge may be flipped as far as its corners go. QUAD_BLOCKED
// when only an existing edge between the opposite corners stands in the way:
// unlike every other test, that one can change without either triangle of
// the edge being rewritten.
QuadTest flippable(const EdgeSlot* s, const Tris* T, const Edgetab* E, const Keyset* K, int32_t np,
                   Quad* q) {
  if (!quad_of(s, T, K, np, q)) return QUAD_NONE;
  const EdgeSlot* diag = edgetab_find(E, edge_key(q->c, q->d));
  if (diag && slot_alive(diag)) return QUAD_BLOCKED;
  if (q->c < np && q->d < np) return QUAD_NONE;
  return QUAD_FOUND;
}

// Fetches ahead the index slot of the diagonal that the tests of record s
// will look up, and the positions of the quadrilateral's corners. Only a hint:
// triangles that a flip changes meanwhile do no harm.
void prefetch_diagonal(const Edgetab* E, const Tris* T, const double* pos, const EdgeSlot* s) {
  if (slot_ntri(s) != 2) return;
  int32_t a, b;
  edge_ends(slot_key(s), &a, &b);
  const int32_t c = opposite_corner(T->tris + 3 * static_cast<int64_t>(s->tri[0]), a, b);
  const int32_t d = opposite_corner(T->tris + 3 * static_cast<int64_t>(s->tri[1]), a, b);
  if (c < 0 || d < 0) return;
  edgetab_prefetch(E, edge_key(c, d));
  const int32_t corners[4] = {a, b, c, d};
  for (int32_t v : corners) __builtin_prefetch(pos + 3 * static_cast<int64_t>(v));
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
  free(measured);
  free(corner_rec);
  free(ahead);
  free(log.entry);
  free(log.queued);
  free(log.written);
  free(log.again);
  free(carry);
  free(moved);
}

namespace {

// Sizes s's arrays for T and forgets every kept measure.
void start_measures(PassScratch* s, const Tris* T) {
  if (!s->E.index) edgetab_init(&s->E, 0);
  const int64_t m = T->count;
  if (s->room < m) {
    s->angle = static_cast<double*>(xrealloc(s->angle, bytes_for(m, sizeof(double))));
    s->area = static_cast<double*>(xrealloc(s->area, bytes_for(m, sizeof(double))));
    s->measured = static_cast<uint32_t*>(xrealloc(s->measured, bytes_for(m, sizeof(uint32_t))));
    // Written by record_triangles before any sweep reads it.
    s->corner_rec =
        static_cast<uint32_t*>(xrealloc(s->corner_rec, bytes_for(3 * m, sizeof(uint32_t))));
    s->log.entry = static_cast<int32_t*>(xrealloc(s->log.entry, bytes_for(m, sizeof(int32_t))));
    s->log.queued = static_cast<uint8_t*>(xrealloc(s->log.queued, bytes_for(m, 1)));
    const size_t fresh = static_cast<size_t>(m - s->room);
    memset(s->measured + s->room, 0, fresh * sizeof(uint32_t));
    memset(s->log.entry + s->room, 0, fresh * sizeof(int32_t));
    memset(s->log.queued + s->room, 0, fresh);
    s->room = m;
  }
  // Loop numbers start at 1, so that no stamp of 0 (never measured) counts;
  // after 2^32 - 1 loops the stamps start over.
  s->loop += 1;
  if (s->loop == 0) {
    memset(s->measured, 0, static_cast<size_t>(s->room) * sizeof(uint32_t));
    s->loop = 1;
  }
}

// On a team, for a sweep over every edge, measuring everything up front
// costs less wall time than measuring on the way; each triangle's entries
// are its own, so the thread count cannot change them. Small caps stay on
// the calling thread (see k_parallel_measure_min).
void measure_all_on_team(PassScratch* s, const Verts* V, const Tris* T) {
  const int64_t m = T->count;
  if (!team_worth_starting(m, k_parallel_measure_min)) return;
  PassScratch* scratch = s;
  const double* pos = V->pos;
#pragma omp parallel for schedule(static)
  for (int64_t t = 0; t < m; ++t) measure_if_needed(scratch, pos, T, static_cast<int32_t>(t));
}

}  // namespace

void flip_measure(PassScratch* s, const Verts* V, const Tris* T) {
  start_measures(s, T);
  measure_all_on_team(s, V, T);
}

int64_t flip_pass(const Verts* V, Tris* T, const Keyset* K, int32_t np, int64_t* refused) {
  PassScratch s;
  flip_measure(&s, V, T);
  return flip_pass_in(&s, V, T, K, np, refused);
}

namespace {

// The log's entry of triangle t, or null when the sweep has not written it.
// entry[] is never cleared: an index counts only when the log holds t there.
const WrittenTri* logged(const SweepLog& L, int32_t t) {
  const int32_t i = L.entry[t];
  return i < L.nwritten && L.written[i].t == t ? &L.written[i] : nullptr;
}

// The record of the edge at corner k of triangle t as the sweep found it.
EdgeSlot* corner_record(const PassScratch* s, int32_t t, int k) {
  return edgetab_at(&s->E, s->corner_rec[3 * static_cast<int64_t>(t) + k]);
}

// Keeps t's corners as the sweep found them, and their edges' records,
// before its first rewrite.
void log_write(PassScratch* s, const Tris* T, int32_t t) {
  SweepLog* L = &s->log;
  if (logged(*L, t)) return;
  reserve_room(&L->written, &L->written_room, L->nwritten + 1);
  WrittenTri* w = &L->written[L->nwritten];
  const int32_t* c = T->tris + 3 * static_cast<int64_t>(t);
  const uint32_t* r = s->corner_rec + 3 * static_cast<int64_t>(t);
  *w = WrittenTri{t, {c[0], c[1], c[2]}, {r[0], r[1], r[2]}};
  L->entry[t] = static_cast<int32_t>(L->nwritten);
  L->nwritten += 1;
}

// Forgets the rewrites and the edges to see again; the queue stays.
void log_clear(SweepLog* L) {
  L->nwritten = 0;
  L->nagain = 0;
}

void log_again(SweepLog* L, uint64_t key) {
  reserve_room(&L->again, &L->again_room, L->nagain + 1);
  L->again[L->nagain++] = key;
}

// The queue of triangles whose edges the next (or the current) sweep
// visits: a mark per triangle (queued) and their count, taken in index
// order, so that edges come in the order a sweep over the whole table
// lists them, each triangle once. What a sweep queues while it runs lies
// past the triangle it visits (queue_listing's `after`), so one forward
// scan takes it in turn; [from, end) holds every mark.
void queue_push(SweepLog* L, int32_t t) {
  if (L->queued[t]) return;
  L->queued[t] = 1;
  if (L->nqueue == 0 || t < L->from) L->from = t;
  if (L->nqueue == 0 || t >= L->end) L->end = static_cast<int64_t>(t) + 1;
  L->nqueue += 1;
}

// The index of the first mark at or after i, below the queue's end; the
// queue must hold one there. Unmarked runs are skipped eight at a time.
int64_t next_queued(const SweepLog& L, int64_t i) {
  uint64_t word;
  while (i + 8 <= L.end && (memcpy(&word, L.queued + i, 8), word == 0)) i += 8;
  while (!L.queued[i]) ++i;
  return i;
}

// Takes the lowest triangle off a queue that is not empty.
int32_t queue_pop(SweepLog* L) {
  const int64_t t = next_queued(*L, L->from);
  L->queued[t] = 0;
  L->nqueue -= 1;
  L->from = t + 1;
  return static_cast<int32_t>(t);
}

// Empties the queue.
void queue_drop(SweepLog* L) {
  if (L->nqueue > 0) memset(L->queued + L->from, 0, static_cast<size_t>(L->end - L->from));
  L->nqueue = 0;
}

bool has_edge(const int32_t* c, uint64_t key) {
  return corner_edge(c, 0) == key || corner_edge(c, 1) == key || corner_edge(c, 2) == key;
}

// What s->ahead holds for a record whose edge fails the index tests that
// its triangles decide, or that joins two wall points: no verdict needed;
// and for a record a sweep did not judge ahead.
const uint8_t k_not_judged = 0xff;
const uint8_t k_not_asked = 0xfe;

// Whether the verdict judged ahead for record r, if its triangles are
// still those it was judged on, leaves the edge as it is: a skip, or no
// flippable quadrilateral at all.
bool ahead_keeps(const PassScratch* s, int64_t r) {
  return r < s->nahead && (s->ahead[r] == FLIP_SKIP || s->ahead[r] == k_not_judged);
}

// Whether record e (index r) is settled by its verdict judged ahead, with
// no look at its triangles or the table: ahead_keeps, and neither triangle
// rewritten since. Such an edge gives that verdict at every visit until
// one of them is, so the only thing a look could add is whether a diagonal
// blocks it, which decides whether the next sweep sees it again: it would
// be left as it is there too, and once a triangle of it is rewritten the
// sweeps see it again anyway.
bool settled_ahead(const PassScratch* s, const EdgeSlot* e, int64_t r) {
  if (!ahead_keeps(s, r)) return false;
  // Records on other than two triangles were not judged; their triangles
  // are not flipped through them.
  if (slot_ntri(e) != 2) return true;
  return !logged(s->log, e->tri[0]) && !logged(s->log, e->tri[1]);
}

// The verdict of record r's edge, whose quadrilateral q passed the index
// tests: a refusal judged ahead when neither triangle has been rewritten
// since (the tests read nothing else that a sweep changes; a skip settled
// the edge before), else judged now. A flip is judged again, for the
// measures of its new triangles.
FlipVerdict verdict_of(PassScratch* s, const double* pos, const Tris* T, const Quad& q, int64_t r,
                       double tolerance, double new_angle[2], double new_area[2]) {
  if (r < s->nahead && s->ahead[r] == FLIP_REFUSED && !logged(s->log, q.t0) &&
      !logged(s->log, q.t1))
    return FLIP_REFUSED;
  measure_if_needed(s, pos, T, q.t0);
  measure_if_needed(s, pos, T, q.t1);
  const PairMeasures old = {{s->angle[q.t0], s->angle[q.t1]}, {s->area[q.t0], s->area[q.t1]}};
  return judge_flip(pos, old, T, q, tolerance, new_angle, new_area);
}

// What a visit found. A settled edge keeps its verdict until one of its two
// triangles is rewritten; an edge to see again is one refused by the
// deviation test (the refusal is counted at every sweep) or blocked by an
// existing diagonal (which a flip elsewhere can remove).
enum Visit { VISIT_SETTLED, VISIT_AGAIN, VISIT_FLIPPED };

// Tests the edge of the table's record `r` and flips it when every test passes:
// rewrites its two triangles (logged first), their kept measures and the
// table's liveness marks. *q receives the quadrilateral of a flip.
Visit visit_edge(PassScratch* scratch, const Verts* V, Tris* T, const Keyset* K, int32_t np,
                 int64_t r, int64_t* refused, Quad* q) {
  Edgetab& E = scratch->E;
  EdgeSlot* s = edgetab_at(&E, r);
  if (settled_ahead(scratch, s, r)) return VISIT_SETTLED;
  const QuadTest found = flippable(s, T, &E, K, np, q);
  if (found != QUAD_FOUND) return found == QUAD_BLOCKED ? VISIT_AGAIN : VISIT_SETTLED;
  const double tolerance = flip_tolerance(*q, np);
  double new_angle[2], new_area[2];
  const FlipVerdict verdict = verdict_of(scratch, V->pos, T, *q, r, tolerance, new_angle, new_area);
  if (verdict == FLIP_REFUSED) {
    *refused += 1;
    return VISIT_AGAIN;
  }
  if (verdict != FLIP_DO) return VISIT_SETTLED;

  log_write(scratch, T, q->t0);
  log_write(scratch, T, q->t1);
  write_triangle(T, q->t0, q->v, q->d, q->c);
  write_triangle(T, q->t1, q->d, q->u, q->c);
  scratch->angle[q->t0] = new_angle[0];
  scratch->angle[q->t1] = new_angle[1];
  scratch->area[q->t0] = new_area[0];
  scratch->area[q->t1] = new_area[1];
  slot_set_alive(s, false);
  int inserted;
  slot_set_alive(edgetab_get(&E, edge_key(q->c, q->d), &inserted), true);
  return VISIT_FLIPPED;
}

// The verdict of record r's edge as T stands, when a visit would ask for
// one; k_not_judged else. Writes nothing.
uint8_t judge_ahead(const PassScratch* s, const double* pos, const Tris* T, const Keyset* K,
                    int32_t np, int64_t r) {
  Quad q;
  if (!quad_of(edgetab_at(&s->E, r), T, K, np, &q) || (q.c < np && q.d < np))
    return k_not_judged;
  PairMeasures old;
  measures_of(s, pos, T, q.t0, &old.angle[0], &old.area[0]);
  measures_of(s, pos, T, q.t1, &old.angle[1], &old.area[1]);
  double new_angle[2], new_area[2];
  return static_cast<uint8_t>(
      judge_flip(pos, old, T, q, flip_tolerance(q, np), new_angle, new_area));
}

// On a team, before a sweep over every edge: judges every record's edge at
// once (s->ahead), which is most of a sweep's work; the sweep then takes
// the verdicts of the edges whose triangles no flip has rewritten on its
// way. Each verdict is a function of the triangles and positions alone, so
// the thread count cannot change any. Small caps are judged on the way, on
// the calling thread (see k_parallel_measure_min).
void judge_all_on_team(PassScratch* s, const Verts* V, const Tris* T, const Keyset* K,
                       int32_t np) {
  s->nahead = 0;
  if (!team_worth_starting(T->count, k_parallel_measure_min)) return;
  // Every triangle measured first, once, and kept for the walk.
  measure_all_on_team(s, V, T);
  const int64_t n = s->E.count;
  reserve_room(&s->ahead, &s->ahead_room, n);
  const PassScratch* scratch = s;
  uint8_t* ahead = s->ahead;
  const double* pos = V->pos;
#pragma omp parallel for schedule(dynamic, 4096)
  for (int64_t r = 0; r < n; ++r) ahead[r] = judge_ahead(scratch, pos, T, K, np, r);
  s->nahead = n;
}

// Fewest queued triangles for which a sweep of the queue judges their
// edges ahead on the thread team.
const int64_t k_parallel_queue_min = 32768;

// On a team, before a sweep of the queued triangles: judges ahead the
// edges listed at them (the other records read k_not_asked), as
// judge_all_on_team does for a sweep over the whole table. The measures
// the loop has not kept are taken on the way, not kept: two threads may
// meet the same triangle.
void judge_queued_on_team(PassScratch* s, const Verts* V, const Tris* T, const Keyset* K,
                          int32_t np) {
  s->nahead = 0;
  const SweepLog& L = s->log;
  if (!team_worth_starting(L.nqueue, k_parallel_queue_min)) return;
  const int64_t n = s->E.count;
  reserve_room(&s->ahead, &s->ahead_room, n);
  memset(s->ahead, k_not_asked, static_cast<size_t>(n));
  const PassScratch* scratch = s;
  uint8_t* ahead = s->ahead;
  const double* pos = V->pos;
#pragma omp parallel for schedule(dynamic, 4096)
  for (int64_t t = L.from; t < L.end; ++t) {
    if (!L.queued[t]) continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t r = scratch->corner_rec[3 * t + k];
      if (edgetab_at(&scratch->E, r)->tri[0] == t)
        ahead[r] = judge_ahead(scratch, pos, T, K, np, r);
    }
  }
  s->nahead = n;
}

// A sweep over every edge of the table, in the order it lists them.
int64_t sweep_table(PassScratch* scratch, const Verts* V, Tris* T, const Keyset* K, int32_t np,
                    int64_t* refused) {
  Edgetab& E = scratch->E;
  int64_t flips = 0;
  judge_all_on_team(scratch, V, T, K, np);
  // E.count is read on every round: a flip may append its new diagonal.
  for (int64_t i = 0; i < E.count; ++i) {
    if (i + kPrefetch < E.count && !ahead_keeps(scratch, i + kPrefetch))
      prefetch_diagonal(&E, T, V->pos, edgetab_at(&E, i + kPrefetch));
    Quad q;
    const Visit v = visit_edge(scratch, V, T, K, np, i, refused, &q);
    if (v == VISIT_FLIPPED) flips += 1;
    if (v == VISIT_AGAIN) log_again(&scratch->log, slot_key(edgetab_at(&E, i)));
  }
  scratch->nahead = 0;
  return flips;
}

// Queues the triangle at which the table lists edge record e (the first it
// records), when e is there, on some triangle, and listed after triangle
// `after`.
void queue_listing(SweepLog* L, const EdgeSlot* e, int32_t after) {
  if (e && slot_ntri(e) > 0 && e->tri[0] > after) queue_push(L, e->tri[0]);
}

// Queues the triangles at which the rest of the sweep lists the edges that
// triangle t held when the sweep began: a flip of t changes what their
// tests see. Edges listed at or before triangle `now` were visited already;
// the edge of record `flipped`, listed at `now`, is not looked at.
void queue_recorded_edges(PassScratch* scratch, int32_t t, int32_t now, const EdgeSlot* flipped) {
  for (int k = 0; k < 3; ++k) {
    const EdgeSlot* e = corner_record(scratch, t, k);
    if (e != flipped) queue_listing(&scratch->log, e, now);
  }
}

// Fetches ahead the diagonals that the visits of triangle t's edges (as
// the sweep found them) will look up. Only a hint, as prefetch_diagonal.
void prefetch_diagonals_of(const PassScratch* scratch, const Verts* V, const Tris* T,
                           int32_t t) {
  for (int k = 0; k < 3; ++k) {
    const uint32_t r = scratch->corner_rec[3 * static_cast<int64_t>(t) + k];
    const EdgeSlot* e = edgetab_at(&scratch->E, r);
    if (e->tri[0] == t && !ahead_keeps(scratch, r)) prefetch_diagonal(&scratch->E, T, V->pos, e);
  }
}

// A sweep that visits only the edges listed at the queued triangles, in
// the table's order: the edge at corner k of triangle t when t is where
// the table lists it (the first triangle it records, at its first corner
// there). Every other edge would give the verdict it gave last time.
int64_t sweep_queued(PassScratch* scratch, const Verts* V, Tris* T, const Keyset* K, int32_t np,
                     int64_t* refused) {
  SweepLog& L = scratch->log;
  int64_t flips = 0;
  judge_queued_on_team(scratch, V, T, K, np);
  while (L.nqueue > 0) {
    const int32_t t = queue_pop(&L);
    prefetch_diagonals_of(scratch, V, T, t);
    const uint32_t* recs = scratch->corner_rec + 3 * static_cast<int64_t>(t);
    for (int k = 0; k < 3; ++k) {
      // One record per key: a corner whose edge an earlier corner has is
      // that edge again, visited once.
      const uint32_t r = recs[k];
      if ((k > 0 && recs[0] == r) || (k > 1 && recs[1] == r)) continue;
      if (edgetab_at(&scratch->E, r)->tri[0] != t) continue;
      Quad q;
      const Visit v = visit_edge(scratch, V, T, K, np, r, refused, &q);
      // The visit may have grown the records: r still names this one.
      const EdgeSlot* e = edgetab_at(&scratch->E, r);
      if (v == VISIT_AGAIN) log_again(&L, slot_key(e));
      if (v != VISIT_FLIPPED) continue;
      flips += 1;
      queue_recorded_edges(scratch, q.t0, t, e);
      queue_recorded_edges(scratch, q.t1, t, e);
    }
  }
  scratch->nahead = 0;
  return flips;
}

// Drops triangle t from the triangles an edge records; false when the
// record cannot say (the edge is on more triangles than it keeps).
bool drop_triangle(EdgeSlot* e, int32_t t) {
  const int n = slot_ntri(e);
  if (n > 2) return false;
  if (n >= 1 && e->tri[0] == t) {
    slot_set_tris(e, n - 1, n == 2 ? e->tri[1] : 0, 0);
    return true;
  }
  if (n == 2 && e->tri[1] == t) {
    slot_set_tris(e, 1, e->tri[0], 0);
    return true;
  }
  return false;
}

// Adds triangle t to an edge's record, kept in index order as a sweep over
// the triangles records them; false when the edge would hold more than two.
bool add_triangle(EdgeSlot* e, int32_t t) {
  const int n = slot_ntri(e);
  if (n >= 2) return false;
  if (n == 0) slot_set_tris(e, 1, t, 0);
  else if (e->tri[0] > t) slot_set_tris(e, 2, t, e->tri[0]);
  else slot_set_tris(e, 2, e->tri[0], t);
  return true;
}

// Fetches ahead the records of the edges that logged triangle i held when
// the sweep began, the index slots of those it holds now, and its
// corner_rec entries.
void prefetch_written(const PassScratch* scratch, const Tris* T, int64_t i) {
  const WrittenTri& w = scratch->log.written[i];
  for (int k = 0; k < 3; ++k) __builtin_prefetch(edgetab_at(&scratch->E, w.recs[k]));
  prefetch_edges(&scratch->E, T->tris + 3 * static_cast<int64_t>(w.t));
  __builtin_prefetch(scratch->corner_rec + 3 * static_cast<int64_t>(w.t));
}

// The corner of c whose edge (to the next corner) is key; 3 when none is.
int corner_of_edge(const int32_t* c, uint64_t key) {
  int j = 0;
  while (j < 3 && corner_edge(c, j) != key) ++j;
  return j;
}

// Drops logged triangle w from the records of the edges it held at the
// sweep's start and holds no more.
bool drop_left_edges(PassScratch* scratch, const int32_t* now, const WrittenTri& w) {
  for (int k = 0; k < 3; ++k)
    if (!has_edge(now, corner_edge(w.corners, k)) &&
        !drop_triangle(edgetab_at(&scratch->E, w.recs[k]), w.t))
      return false;
  return true;
}

// Adds logged triangle w to the records of the edges it holds now and did
// not at the sweep's start, and points its corner_rec entries at the
// records of the edges it holds now.
bool add_new_edges(PassScratch* scratch, const int32_t* now, const WrittenTri& w) {
  uint32_t* recs = scratch->corner_rec + 3 * static_cast<int64_t>(w.t);
  for (int k = 0; k < 3; ++k) {
    const uint64_t key = corner_edge(now, k);
    const int j = corner_of_edge(w.corners, key);
    if (j < 3) {
      recs[k] = w.recs[j];
      continue;
    }
    EdgeSlot* e = edgetab_find(&scratch->E, key);
    if (!e || !add_triangle(e, w.t)) return false;
    recs[k] = static_cast<uint32_t>(e - scratch->E.rec);
  }
  return true;
}

// Moves the records of the edges that the logged triangles held or hold
// now by the difference, all drops before any add so that no record
// overflows on the way, and brings corner_rec up to date with them; false
// when a record cannot say (corner_rec is then stale: the table must be
// rebuilt).
bool update_records(PassScratch* scratch, const Tris* T) {
  const SweepLog& L = scratch->log;
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t i = 0; i < L.nwritten; ++i) {
      if (i + kPrefetch < L.nwritten) prefetch_written(scratch, T, i + kPrefetch);
      const WrittenTri& w = L.written[i];
      const int32_t* now = T->tris + 3 * static_cast<int64_t>(w.t);
      if (!(pass == 0 ? drop_left_edges(scratch, now, w) : add_new_edges(scratch, now, w)))
        return false;
    }
  }
  return true;
}

// Marks a moved record's edge alive when a triangle still holds it, and
// queues where it is listed.
void queue_record(PassScratch* scratch, EdgeSlot* e) {
  slot_set_alive(e, slot_ntri(e) > 0);
  queue_listing(&scratch->log, e, -1);
}

void queue_edge(PassScratch* scratch, uint64_t key) {
  queue_record(scratch, edgetab_find(&scratch->E, key));
}

// Queues the moved records of the edges that logged triangle w held and
// holds (corner_rec up to date).
void queue_written(PassScratch* scratch, const Tris* T, const WrittenTri& w) {
  const int32_t* now = T->tris + 3 * static_cast<int64_t>(w.t);
  for (int k = 0; k < 3; ++k) queue_record(scratch, edgetab_at(&scratch->E, w.recs[k]));
  // An edge the triangle kept is queued already: queueing an edge twice
  // changes nothing.
  for (int k = 0; k < 3; ++k)
    if (!has_edge(w.corners, corner_edge(now, k)))
      queue_record(scratch, corner_record(scratch, w.t, k));
}

// Turns the table into what record_triangles would make of T after a
// sweep, and queues where the next sweep must look: the edges whose record
// changed and those to see again. False when a record could not be kept
// (an edge on more than two triangles): the next sweep must rebuild it.
bool prepare_next_sweep(PassScratch* scratch, const Tris* T) {
  SweepLog& L = scratch->log;
  const bool kept = update_records(scratch, T);
  if (kept) {
    for (int64_t i = 0; i < L.nwritten; ++i) {
      if (i + kPrefetch < L.nwritten) prefetch_written(scratch, T, i + kPrefetch);
      queue_written(scratch, T, L.written[i]);
    }
    for (int64_t i = 0; i < L.nagain; ++i) {
      if (i + kPrefetch < L.nagain) edgetab_prefetch(&scratch->E, L.again[i + kPrefetch]);
      queue_edge(scratch, L.again[i]);
    }
  }
  log_clear(&L);
  return kept;
}

// Keeps for the next loop the edges to see again of the sweep just ended,
// which flipped nothing: every other edge settled.
void carry_again(PassScratch* s) {
  reserve_room(&s->carry, &s->carry_room, s->log.nagain);
  for (int64_t i = 0; i < s->log.nagain; ++i) s->carry[i] = s->log.again[i];
  s->ncarry = s->log.nagain;
}

// Keeps for the next loop every edge of the triangles queued for a sweep
// that will not run.
void carry_queue(PassScratch* s, const Tris* T) {
  const SweepLog& L = s->log;
  reserve_room(&s->carry, &s->carry_room, 3 * L.nqueue);
  s->ncarry = 0;
  for (int64_t i = 0, t = L.from; i < L.nqueue; ++i, ++t) {
    t = next_queued(L, t);
    const int32_t* c = T->tris + 3 * t;
    for (int k = 0; k < 3; ++k) s->carry[s->ncarry++] = corner_edge(c, k);
  }
}

bool has_moved_corner(const uint8_t* moved, const int32_t* c) {
  return moved[c[0]] || moved[c[1]] || moved[c[2]];
}

// Queues, on a table just recorded from T, what the first sweep of a
// resumed loop must visit: the carried edges and every edge of a triangle
// with a moved corner. Every other edge has the triangles, corners and
// positions it had when it settled. False when most triangles changed: a
// sweep over the whole table then costs less.
bool queue_changes(PassScratch* s, const Tris* T) {
  int64_t changed = 0;
  for (int64_t t = 0; t < T->count; ++t) changed += has_moved_corner(s->moved, T->tris + 3 * t);
  if (2 * changed > T->count) return false;
  for (int64_t i = 0; i < s->ncarry; ++i) {
    if (i + kPrefetch < s->ncarry) edgetab_prefetch(&s->E, s->carry[i + kPrefetch]);
    queue_listing(&s->log, edgetab_find(&s->E, s->carry[i]), -1);
  }
  for (int64_t t = 0; t < T->count; ++t) {
    if (t + kPrefetch < T->count && has_moved_corner(s->moved, T->tris + 3 * (t + kPrefetch)))
      for (int k = 0; k < 3; ++k)
        __builtin_prefetch(corner_record(s, static_cast<int32_t>(t + kPrefetch), k));
    if (!has_moved_corner(s->moved, T->tris + 3 * t)) continue;
    for (int k = 0; k < 3; ++k)
      queue_listing(&s->log, corner_record(s, static_cast<int32_t>(t), k), -1);
  }
  return true;
}

// Idle scratch smaller than this keeps its pages: given back, each would
// fault in again, zeroed, one 4 KiB page at a time, at the next loop (on
// a cap of 1e4 triangles, thousands of faults over a remesh), while the
// few MiB it holds hardly move the run's peak. A larger cap's scratch is
// much of the collapse phase's peak, and its blocks of 4 MiB or more
// fault in as huge pages (mesh/fail.cpp), in 512 times fewer steps.
const size_t k_kept_idle_bytes = 4u << 20;

// The bytes of s's edge table, per-triangle measures and sweep log.
size_t idle_bytes(const PassScratch* s) {
  const size_t m = static_cast<size_t>(s->room);
  return static_cast<size_t>(s->E.cap) * sizeof(EdgeIndexSlot) +
         static_cast<size_t>(s->E.rec_room) * sizeof(EdgeSlot) +
         m * (2 * sizeof(double) + 4 * sizeof(uint32_t) + sizeof(int32_t) + 1) +
         static_cast<size_t>(s->ahead_room) +
         static_cast<size_t>(s->log.written_room) * sizeof(WrittenTri) +
         static_cast<size_t>(s->log.again_room) * sizeof(uint64_t);
}

}  // namespace

void pass_scratch_rest(PassScratch* s) {
  if (idle_bytes(s) < k_kept_idle_bytes) return;
  edgetab_release(&s->E);
  const size_t m = static_cast<size_t>(s->room);
  release_pages(s->angle, m * sizeof(double));
  release_pages(s->area, m * sizeof(double));
  // A zero stamp is no loop's (loops count from 1): every triangle reads
  // as not measured, which is what the next loop starts from anyway.
  release_pages(s->measured, m * sizeof(uint32_t));
  // Rewritten by the next loop's record_triangles before it is read.
  release_pages(s->corner_rec, 3 * m * sizeof(uint32_t));
  // Written by the judging ahead of a sweep before the sweep reads it.
  release_pages(s->ahead, static_cast<size_t>(s->ahead_room));
  // Entries count only where the log confirms them (logged()).
  release_pages(s->log.entry, m * sizeof(int32_t));
  release_pages(s->log.written, static_cast<size_t>(s->log.written_room) * sizeof(WrittenTri));
  release_pages(s->log.again, static_cast<size_t>(s->log.again_room) * sizeof(uint64_t));
  // The queue is empty between loops, so every mark is 0 already.
  release_pages(s->log.queued, m);
}

uint8_t* moved_marks(PassScratch* s, int64_t nv, int64_t created_from) {
  reserve_room(&s->moved, &s->moved_room, nv);
  for (int64_t v = 0; v < nv; ++v) s->moved[v] = v >= created_from;
  return s->moved;
}

// A sweep after the first of a loop visits only the edges whose verdict
// may have changed since the sweep before (see prepare_next_sweep), and a
// resumed loop's first sweep only those that may have changed since the
// last loop (queue_changes); either gives the flips and refusals that a
// sweep over a table rebuilt from the triangles would give, in the same
// order. A resumable loop ends by keeping what the next one needs.
void flip_loop(PassScratch* s, const Verts* V, Tris* T, const Keyset* K, int32_t np,
               int64_t* flips, int64_t* refused, bool resume) {
  const bool carried = resume && s->carried;
  s->carried = false;
  if (g_par.flip_passes <= 0) return;
  start_measures(s, T);
  edgetab_fit(&s->E, expected_edges(T));
  record_triangles(T, &s->E, s->corner_rec);
  bool visit_all = !(carried && queue_changes(s, T));
  for (int32_t i = 0; i < g_par.flip_passes; ++i) {
    int64_t r = 0;
    const int64_t f =
        visit_all ? sweep_table(s, V, T, K, np, &r) : sweep_queued(s, V, T, K, np, &r);
    *flips += f;
    *refused += r;
    if (f == 0) {
      if (resume) carry_again(s);
      s->carried = resume;
      break;
    }
    const bool last = i + 1 == g_par.flip_passes;
    if (last && !resume) break;
    visit_all = !prepare_next_sweep(s, T);
    if (last) {
      if (!visit_all) carry_queue(s, T);
      s->carried = !visit_all;
      break;
    }
    if (visit_all) {
      edgetab_clear(&s->E);
      record_triangles(T, &s->E, s->corner_rec);
    }
  }
  log_clear(&s->log);
  queue_drop(&s->log);
  edgetab_clear(&s->E);
}

int64_t flip_pass_in(PassScratch* scratch, const Verts* V, Tris* T, const Keyset* K, int32_t np,
                     int64_t* refused) {
  record_triangles(T, &scratch->E, scratch->corner_rec);
  *refused = 0;
  const int64_t flips = sweep_table(scratch, V, T, K, np, refused);
  log_clear(&scratch->log);
  edgetab_clear(&scratch->E);
  return flips;
}
