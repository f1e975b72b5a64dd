// Collapse of short edges between created vertices. A pass judges every
// candidate on the mesh as it was at the start of the pass: an accepted
// collapse locks both ends and all their neighbours, so no later candidate
// of the pass can see a vertex, a neighbour list or a triangle that an
// accepted collapse changed, and all collapses are applied together at the
// end.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/params.h"
#include "mesh/fail.h"
#include "mesh/sort.h"
#include "mesh/vec3.h"
#include "remesh/measures.h"
#include "remesh/passes.h"
#include "remesh/single_pass.h"

namespace {

// Per-vertex lists in one flat array: the entries of vertex v are
// idx[off[v]] .. idx[off[v + 1] - 1]. A view into the phase's scratch.
struct VertexLists {
  int64_t* off;
  int32_t* idx;
};

// Everything the collapse phase allocates, released on every way out. The
// per-vertex arrays serve all the passes of a phase: the vertex count does
// not change before compaction, and a fresh allocation of each per pass
// costs more in page faults than the pass's work on a large wall. Every
// pass sets them up itself. The per-pass arrays are released at the end of
// each pass (end_pass), and by the destructor when a pass fails part-way.
struct CollapseScratch {
  int64_t* inc_off = nullptr;  // nv + 1
  int64_t* nb_off = nullptr;   // nv + 1
  uint8_t* locked = nullptr;   // nv
  int32_t* repl = nullptr;     // nv: the vertex that replaces it, or -1
  // per pass
  int32_t* inc_idx = nullptr;  // 3 per triangle
  int32_t* nb_idx = nullptr;   // 6 per triangle until deduplicated
  CollapseCand* cand = nullptr;
  int32_t* kept = nullptr;     // kept end of every accepted collapse
  double* moved = nullptr;     // its new position, 3 per collapse
  Tris out = {};               // the rebuilt triangles until installed

  ~CollapseScratch() {
    end_pass();
    free(inc_off);
    free(nb_off);
    free(locked);
    free(repl);
  }
  void end_pass() {
    free(inc_idx);
    free(nb_idx);
    free(cand);
    free(kept);
    free(moved);
    tris_free(&out);
    inc_idx = nb_idx = kept = nullptr;
    cand = nullptr;
    moved = nullptr;
  }
};

void scratch_alloc(CollapseScratch* s, int64_t nv) {
  s->inc_off = static_cast<int64_t*>(
      alloc_or_fail(bytes_for(nv + 1, sizeof(int64_t)), "memoire insuffisante (vf)\n"));
  s->nb_off = static_cast<int64_t*>(xmalloc(bytes_for(nv + 1, sizeof(int64_t))));
  s->locked = static_cast<uint8_t*>(xmalloc(bytes_for(nv, 1)));
  s->repl = static_cast<int32_t*>(xmalloc(bytes_for(nv, sizeof(int32_t))));
}

// For every vertex, the triangles that have it as a corner, in list order.
VertexLists incidence_lists(const Tris* T, int64_t nv, CollapseScratch* s) {
  static const char oom[] = "memoire insuffisante (vf)\n";
  const int64_t m = T->count;
  s->inc_idx = static_cast<int32_t*>(alloc_or_fail(bytes_for(3 * m, sizeof(int32_t)), oom));
  VertexLists L = {s->inc_off, s->inc_idx};
  memset(L.off, 0, bytes_for(nv + 1, sizeof(int64_t)));
  for (int64_t i = 0; i < 3 * m; ++i) L.off[T->tris[i] + 1] += 1;
  for (int64_t v = 0; v < nv; ++v) L.off[v + 1] += L.off[v];
  // Fill with off[v] as the write cursor of v, which leaves off[v] at the
  // start of v + 1's list; shifting by one restores the offsets.
  for (int64_t i = 0; i < 3 * m; ++i) L.idx[L.off[T->tris[i]]++] = static_cast<int32_t>(i / 3);
  for (int64_t v = nv; v > 0; --v) L.off[v] = L.off[v - 1];
  L.off[0] = 0;
  return L;
}

// For every vertex, the distinct vertices sharing a triangle edge with it,
// ascending: the two corners beside each of its corners. One pass over the
// triangles writes them into per-vertex runs at twice the incidence
// offsets (two entries per corner), without reading triangles at random;
// each run is then sorted and deduplicated, and moved down behind the one
// before.
VertexLists neighbour_lists(const Tris* T, const VertexLists& inc, int64_t nv,
                            CollapseScratch* s) {
  static const char oom[] = "memoire insuffisante (nb)\n";
  s->nb_idx = static_cast<int32_t*>(alloc_or_fail(bytes_for(6 * T->count, sizeof(int32_t)), oom));
  VertexLists L = {s->nb_off, s->nb_idx};
  // L.off serves first as each run's write cursor.
  for (int64_t v = 0; v < nv; ++v) L.off[v] = 2 * inc.off[v];
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    for (int k = 0; k < 3; ++k) {
      int64_t& at = L.off[c[k]];
      L.idx[at++] = c[(k + 1) % 3];
      L.idx[at++] = c[(k + 2) % 3];
    }
  }
  // Each cursor now stands at the end of its run. Equal entries are
  // identical, so the sort's handling of ties cannot show.
  const int64_t w = compact_sorted_runs<int32_t, cmp_int32>(L.idx, L.off, nv);
  // Give back what the deduplication freed; shrinking cannot fail.
  void* shrunk = realloc(s->nb_idx, bytes_for(w > 0 ? w : 1, sizeof(int32_t)));
  if (shrunk) s->nb_idx = L.idx = static_cast<int32_t*>(shrunk);
  return L;
}

// The bits of a length as an unsigned key: for the lengths of candidates
// (+0 or positive, finite: a NaN or infinite length is never shorter than
// a target), their order is that of the lengths.
uint64_t length_key(double len) {
  uint64_t k;
  memcpy(&k, &len, sizeof k);
  return k;
}

}  // namespace

// They come listed by smaller end, then larger end, and no two are the same
// edge, so a stable sort by length alone gives the order of cmp_cand: a
// radix sort of the length's bits, a byte at a time from the lowest,
// skipping the bytes that all lengths share (most of the exponent),
// through a second array.
CollapseCand* sort_candidates(CollapseCand* cand, int64_t n) {
  if (n < 2) return cand;
  CollapseCand* a = cand;
  CollapseCand* b = static_cast<CollapseCand*>(xmalloc(bytes_for(n, sizeof(CollapseCand))));
  for (int shift = 0; shift < 64; shift += 8) {
    int64_t count[257] = {0};
    for (int64_t i = 0; i < n; ++i) count[((length_key(a[i].len) >> shift) & 0xff) + 1] += 1;
    if (count[((length_key(a[0].len) >> shift) & 0xff) + 1] == n) continue;
    for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
    for (int64_t i = 0; i < n; ++i) b[count[(length_key(a[i].len) >> shift) & 0xff]++] = a[i];
    CollapseCand* t = a;
    a = b;
    b = t;
  }
  free(b);
  return a;
}

namespace {

// The edges between two created vertices shorter than Params.collapse times
// their mean target, shortest first. Each edge a-b with a < b is read once,
// from the neighbour list of a.
CollapseCand* collapse_candidates(const Verts* V, const VertexLists& nb, int32_t np,
                                  CollapseScratch* s, int64_t* count) {
  const int64_t nv = V->count;
  int64_t ne = 0;
  for (int64_t a = np; a < nv; ++a)
    for (int64_t i = nb.off[a]; i < nb.off[a + 1]; ++i) ne += nb.idx[i] > a;
  s->cand = static_cast<CollapseCand*>(xmalloc(bytes_for(ne, sizeof(CollapseCand))));
  CollapseCand* cand = s->cand;
  int64_t n = 0;
  for (int64_t a = np; a < nv; ++a)
    for (int64_t i = nb.off[a]; i < nb.off[a + 1]; ++i) {
      const int32_t b = nb.idx[i];
      if (b <= a) continue;
      const double len = vertex_distance(V->pos, a, b);
      if (g_par.collapse * 0.5 * (V->target[a] + V->target[b]) > len)
        cand[n++] = {len, static_cast<int32_t>(a), b};
    }
  s->cand = sort_candidates(s->cand, n);
  *count = n;
  return s->cand;
}

// Exactly two common neighbours: the edge is interior to a manifold fan and
// merging its ends creates no duplicate edge.
bool topology_allows(const VertexLists& nb, int32_t a, int32_t b) {
  int64_t i = nb.off[a], j = nb.off[b];
  const int64_t ia = nb.off[a + 1], jb = nb.off[b + 1];
  int64_t common = 0;
  while (i < ia && j < jb) {
    if (nb.idx[i] < nb.idx[j]) {
      ++i;
    } else if (nb.idx[i] > nb.idx[j]) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  return common == 2;
}

// No edge from the merged vertex (at mid, with target h) to a neighbour
// would be longer than the mean target of its ends.
bool lengths_allow(const Verts* V, const VertexLists& nb, int32_t a, int32_t b, const double* mid,
                   double h) {
  const int32_t ends[2] = {a, b};
  for (int32_t e : ends)
    for (int64_t i = nb.off[e]; i < nb.off[e + 1]; ++i) {
      const int32_t w = nb.idx[i];
      if (w == a || w == b) continue;
      if (dist3(V->pos + 3 * static_cast<int64_t>(w), mid) > 0.5 * (V->target[w] + h))
        return false;
    }
  return true;
}

// Whether triangle t keeps a usable normal within the allowed turn when a
// and b both move to mid.
bool triangle_survives(const Verts* V, const int32_t* t, int32_t a, int32_t b, const double* mid) {
  const double* old_p[3];
  const double* new_p[3];
  for (int k = 0; k < 3; ++k) {
    old_p[k] = V->pos + 3 * static_cast<int64_t>(t[k]);
    new_p[k] = (t[k] == a || t[k] == b) ? mid : old_p[k];
  }
  double n_new[3], n_old[3];
  tri_normal3(new_p[0], new_p[1], new_p[2], n_new);
  tri_normal3(old_p[0], old_p[1], old_p[2], n_old);
  const double len_new = norm3(n_new), len_old = norm3(n_old);
  if (len_new < k_degenerate_normal || len_old < k_degenerate_normal) return false;
  return !(dot3(n_new, n_old) / (len_new * len_old) < g_par.normal_dot);
}

// Every triangle around a or b that outlives the collapse survives it.
bool geometry_allows(const Verts* V, const Tris* T, const VertexLists& inc, int32_t a, int32_t b,
                     const double* mid) {
  const int32_t ends[2] = {a, b};
  for (int32_t e : ends)
    for (int64_t i = inc.off[e]; i < inc.off[e + 1]; ++i) {
      const int32_t* t = T->tris + 3 * static_cast<int64_t>(inc.idx[i]);
      const bool has_a = t[0] == a || t[1] == a || t[2] == a;
      const bool has_b = t[0] == b || t[1] == b || t[2] == b;
      if (has_a && has_b) continue;  // disappears with the edge
      if (!triangle_survives(V, t, a, b, mid)) return false;
    }
  return true;
}

void lock_around(const VertexLists& nb, int32_t v, uint8_t* locked) {
  locked[v] = 1;
  for (int64_t i = nb.off[v]; i < nb.off[v + 1]; ++i) locked[nb.idx[i]] = 1;
}

// The triangles with every corner replaced, without those that lost a
// corner to a collapse, into out.
void rebuild_triangles(const Tris* T, const int32_t* repl, Tris* out) {
  *out = tris_with_room(T->count);
  for (int64_t t = 0; t < T->count; ++t) {
    int32_t c[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t v = T->tris[3 * t + k];
      c[k] = repl[v] >= 0 ? repl[v] : v;
    }
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) continue;
    tris_push(out, c[0], c[1], c[2]);
  }
}

// The collapses a pass accepts, in the arrays of the scratch: for every
// vertex the one that replaces it (repl, -1 for none), and the kept ends
// with their new positions (kept, moved), count of each, in the order
// accepted. Only these move, so the other positions are left in place
// rather than copied.
struct CollapsePlan {
  const int32_t* repl;
  const int32_t* kept;
  const double* moved;  // 3 per kept end
  int64_t count;
};

// Takes the candidates in order, skipping those that touch a locked vertex,
// and counts each refusal under the first test that fails. Every test reads
// the mesh as it was at the start of the pass; nothing of the mesh is
// written.
CollapsePlan choose_collapses(const Verts* V, const Tris* T, const VertexLists& inc,
                              const VertexLists& nb, const CollapseCand* cand, int64_t ncand,
                              CollapseScratch* s, CollapseCounts* counts) {
  const int64_t nv = V->count;
  uint8_t* locked = s->locked;
  memset(locked, 0, bytes_for(nv, 1));
  int32_t* repl = s->repl;
  for (int64_t v = 0; v < nv; ++v) repl[v] = -1;
  // Each candidate gives at most one collapse.
  s->kept = static_cast<int32_t*>(xmalloc(bytes_for(ncand, sizeof(int32_t))));
  s->moved = static_cast<double*>(xmalloc(bytes_for(ncand, 3 * sizeof(double))));
  int64_t count = 0;

  for (int64_t i = 0; i < ncand; ++i) {
    const int32_t a = cand[i].a, b = cand[i].b;
    if (locked[a] || locked[b]) continue;
    if (!topology_allows(nb, a, b)) {
      counts->topo += 1;
      continue;
    }
    double mid[3];
    midpoint3(V->pos + 3 * static_cast<int64_t>(a), V->pos + 3 * static_cast<int64_t>(b), mid);
    const double h = 0.5 * (V->target[a] + V->target[b]);
    if (!lengths_allow(V, nb, a, b, mid, h)) {
      counts->len += 1;
      continue;
    }
    if (!geometry_allows(V, T, inc, a, b, mid)) {
      counts->geo += 1;
      continue;
    }
    s->kept[count] = a;
    memcpy(s->moved + 3 * count, mid, sizeof(mid));
    count += 1;
    repl[b] = a;
    lock_around(nb, a, locked);
    lock_around(nb, b, locked);
  }
  return CollapsePlan{repl, s->kept, s->moved, count};
}

// Moves the kept ends, gives each the mean base of its edge's ends,
// recomputes their targets and rebuilds the triangles. The ends of one
// collapse belong to no other collapse of the pass, so the order in which
// the bases are merged does not matter.
void apply_collapses(Verts* V, Tris* T, const Border* B, const CollapsePlan& plan,
                     CollapseScratch* s, uint8_t* moved) {
  const int64_t nv = V->count;
  for (int64_t i = 0; i < plan.count; ++i)
    memcpy(V->pos + 3 * static_cast<int64_t>(plan.kept[i]), plan.moved + 3 * i, 3 * sizeof(double));
  if (moved)
    for (int64_t i = 0; i < plan.count; ++i) moved[plan.kept[i]] = 1;
  for (int64_t v = 0; v < nv; ++v) {
    const int32_t a = plan.repl[v];
    if (a < 0) continue;
    V->base[a] = 0.5 * (V->base[a] + V->base[v]);
    V->target[a] = NAN;
  }
  targets_fill(B, V);
  rebuild_triangles(T, plan.repl, &s->out);
  tris_free(T);
  *T = s->out;
  s->out = Tris{};
}

}  // namespace

int cmp_int32(const void* x, const void* y) {
  const int32_t p = *static_cast<const int32_t*>(x);
  const int32_t q = *static_cast<const int32_t*>(y);
  return p < q ? -1 : p > q;
}

// Length, then both ends: two candidates compare equal only when they are
// the same edge, which the candidate list never holds twice.
int cmp_cand(const void* x, const void* y) {
  const CollapseCand* p = static_cast<const CollapseCand*>(x);
  const CollapseCand* q = static_cast<const CollapseCand*>(y);
  if (p->len < q->len) return -1;
  if (p->len > q->len) return 1;
  if (p->a != q->a) return p->a < q->a ? -1 : 1;
  if (p->b != q->b) return p->b < q->b ? -1 : 1;
  return 0;
}

namespace {

// One pass on the phase's scratch; its per-pass arrays are released before
// it returns.
int64_t collapse_pass_in(CollapseScratch* s, Verts* V, Tris* T, const Border* B, int32_t np,
                         CollapseCounts* counts, uint8_t* moved) {
  const VertexLists inc = incidence_lists(T, V->count, s);
  const VertexLists nb = neighbour_lists(T, inc, V->count, s);
  int64_t ncand = 0;
  const CollapseCand* cand = collapse_candidates(V, nb, np, s, &ncand);
  CollapsePlan plan = {nullptr, nullptr, nullptr, 0};
  if (ncand > 0) plan = choose_collapses(V, T, inc, nb, cand, ncand, s, counts);
  if (plan.count > 0) apply_collapses(V, T, B, plan, s, moved);
  s->end_pass();
  return plan.count;
}

}  // namespace

int64_t collapse_pass(Verts* V, Tris* T, const Border* B, int32_t np, CollapseCounts* counts) {
  CollapseScratch s;
  scratch_alloc(&s, V->count);
  return collapse_pass_in(&s, V, T, B, np, counts, nullptr);
}

CollapseCounts collapse_phase(Verts* V, Tris* T, const Border* B, int32_t np, uint8_t* moved) {
  CollapseCounts sum = {0, 0, 0, 0};
  if (g_par.collapse_passes <= 0) return sum;
  CollapseScratch s;
  scratch_alloc(&s, V->count);
  for (int32_t p = 0; p < g_par.collapse_passes; ++p) {
    const int64_t n = collapse_pass_in(&s, V, T, B, np, &sum, moved);
    sum.collapses += n;
    if (n == 0) break;
  }
  return sum;
}
