// Collapse of short edges between created vertices. A pass judges every
// candidate on the mesh as it was at the start of the pass: an accepted
// collapse locks both ends and all their neighbours, so no later candidate
// of the pass can see a vertex, a neighbour list or a triangle that an
// accepted collapse changed, and all collapses are applied together at the
// end.
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/params.h"
#include "mesh/fail.h"
#include "mesh/sort.h"
#include "mesh/team.h"
#include "mesh/vec3.h"
#include "remesh/measures.h"
#include "remesh/passes.h"
#include "remesh/single_pass.h"

namespace {

// Per-vertex lists in one pool: the entries of vertex v are
// idx[start[v]] .. idx[start[v] + count[v] - 1]. A fresh build lays them
// out one behind the other; a list that grows during a phase moves to the
// end of the pool, leaving its old entries unused.
struct VertexLists {
  int64_t* start = nullptr;  // nv + 1: the fresh builds use the last as an end
  int32_t* count = nullptr;  // nv
  int32_t* idx = nullptr;
  int64_t used = 0;  // entries of idx laid out so far
  int64_t room = 0;  // entries idx has room for

  const int32_t* begin(int64_t v) const { return idx + start[v]; }
  const int32_t* end(int64_t v) const { return idx + start[v] + count[v]; }
};

void lists_alloc(VertexLists* L, int64_t nv, const char* oom) {
  L->start = static_cast<int64_t*>(alloc_or_fail(bytes_for(nv + 1, sizeof(int64_t)), oom));
  L->count = static_cast<int32_t*>(alloc_or_fail(bytes_for(nv, sizeof(int32_t)), oom));
}

void lists_free(VertexLists* L) {
  free(L->start);
  free(L->count);
  free(L->idx);
  *L = VertexLists{};
}

// Gives up L's pool, for lists about to be built afresh.
void lists_discard(VertexLists* L) {
  free(L->idx);
  L->idx = nullptr;
  L->used = L->room = 0;
}

// Makes room for need entries in L's pool, keeping those laid out.
void lists_room(VertexLists* L, int64_t need, const char* oom) {
  if (need <= L->room) return;
  const int64_t grown = grown_capacity(L->room, need);
  L->idx = static_cast<int32_t*>(realloc_or_fail(L->idx, bytes_for(grown, sizeof(int32_t)), oom));
  L->room = grown;
}

// Stores the n entries of list v: over its old ones when they fit (the
// lists of a phase mostly shrink), else at the end of the pool.
void lists_store(VertexLists* L, int64_t v, const int32_t* entries, int64_t n, const char* oom) {
  if (n > L->count[v]) {
    lists_room(L, L->used + n, oom);
    L->start[v] = L->used;
    L->used += n;
  }
  if (n > 0) memmove(L->idx + L->start[v], entries, static_cast<size_t>(n) * sizeof(int32_t));
  L->count[v] = static_cast<int32_t>(n);
}

const char k_oom_inc[] = "memoire insuffisante (vf)\n";
const char k_oom_nb[] = "memoire insuffisante (nb)\n";

// A triangle removed during a phase has -1 as its first corner until the
// phase drops it from the list.
bool tri_dead(const int32_t* t) { return t[0] < 0; }

bool has_corner(const int32_t* t, int32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

bool has_repeated_corner(const int32_t* t) { return t[0] == t[1] || t[1] == t[2] || t[2] == t[0]; }

// How many corners (or triangles) ahead the loops that scatter entries
// into per-vertex lists fetch the offset and cursor they will update: the
// corners of nearby triangles are vertices anywhere. (The counts of the
// incidence layout alone, 4 bytes per vertex, gained nothing from it.)
const int64_t k_scatter_ahead = 16;

// For every vertex, how many corners it is and where its incidence list
// will start, one list behind the other: the layout of the lists that
// incidence_fill writes.
void incidence_layout(const Tris* T, int64_t nv, VertexLists* L) {
  memset(L->count, 0, bytes_for(nv, sizeof(int32_t)));
  for (int64_t i = 0; i < 3 * T->count; ++i) L->count[T->tris[i]] += 1;
  int64_t at = 0;
  for (int64_t v = 0; v < nv; ++v) {
    L->start[v] = at;
    at += L->count[v];
  }
  L->start[nv] = at;
  L->used = at;
}

// For every vertex, the triangles that have it as a corner, in list order,
// in the layout that incidence_layout gave.
void incidence_fill(const Tris* T, int64_t nv, VertexLists* L) {
  lists_room(L, 3 * T->count, k_oom_inc);
  memset(L->count, 0, bytes_for(nv, sizeof(int32_t)));
  const int64_t corners = 3 * T->count;
  for (int64_t i = 0; i < corners; ++i) {
    if (i + k_scatter_ahead < corners) {
      const int32_t u = T->tris[i + k_scatter_ahead];
      __builtin_prefetch(L->start + u);
      __builtin_prefetch(L->count + u);
    }
    const int32_t v = T->tris[i];
    L->idx[L->start[v] + L->count[v]++] = static_cast<int32_t>(i / 3);
  }
}

// Vertices from which the neighbour lists' sorting is shared out to the
// thread team.
const int64_t k_parallel_lists_min = 65536;

// For every vertex, the distinct vertices sharing a triangle edge with it,
// ascending: the two corners beside each of its corners. One pass over the
// triangles writes them into per-vertex runs at twice the incidence
// offsets (two entries per corner), without reading triangles at random;
// each run is then sorted and deduplicated, and moved down behind the one
// before. The incidence lists must be freshly laid out (incidence_layout).
void neighbour_lists(const Tris* T, const VertexLists& inc, int64_t nv, VertexLists* L) {
  lists_room(L, 6 * T->count, k_oom_nb);
  // L->start serves first as each run's write cursor.
  for (int64_t v = 0; v < nv; ++v) L->start[v] = 2 * inc.start[v];
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    if (t + k_scatter_ahead < T->count)
      for (int k = 0; k < 3; ++k) __builtin_prefetch(L->start + c[3 * k_scatter_ahead + k]);
    for (int k = 0; k < 3; ++k) {
      int64_t& at = L->start[c[k]];
      L->idx[at++] = c[(k + 1) % 3];
      L->idx[at++] = c[(k + 2) % 3];
    }
  }
  // Each cursor now stands at the end of its run. Equal entries are
  // identical, so the sort's handling of ties cannot show.
  L->used = team_worth_starting(nv, k_parallel_lists_min)
                ? compact_sorted_runs_on_team<int32_t, cmp_int32>(L->idx, L->start, nv)
                : compact_sorted_runs<int32_t, cmp_int32>(L->idx, L->start, nv);
  for (int64_t v = 0; v < nv; ++v) L->count[v] = static_cast<int32_t>(L->start[v + 1] - L->start[v]);
  // Give back what the deduplication freed; shrinking cannot fail.
  void* shrunk = realloc(L->idx, bytes_for(L->used > 0 ? L->used : 1, sizeof(int32_t)));
  if (shrunk) {
    L->idx = static_cast<int32_t*>(shrunk);
    L->room = L->used;
  }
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

namespace {

// Blocks that a loop shared out to the team is cut into: several per
// thread, so that one slow block holds no one back.
const int64_t k_team_blocks = 64;

// Candidates from which their sort is shared out to the team, and created
// vertices from which their lengths are measured on it: with fewer, the
// team's three or two loops cost more than they save on a loaded machine
// (ear-clipped caps of 4e5 triangles, whose passes have up to 280,000
// created vertices, lost 0.1 to 0.3 s).
const int64_t k_parallel_sort_min = 1 << 19;
const int64_t k_parallel_measure_min = 1 << 19;

// Sorts a[0 .. n) stably by the bits of their keys below `bits`, a byte at
// a time from the lowest, skipping the bytes that all of them share,
// through b (as many records). Returns the array that holds the result: a
// or b.
CollapseCand* sort_low_bytes(CollapseCand* a, CollapseCand* b, int64_t n, int bits) {
  for (int shift = 0; shift < bits; shift += 8) {
    int64_t count[257] = {0};
    for (int64_t i = 0; i < n; ++i) count[((length_key(a[i].len) >> shift) & 0xff) + 1] += 1;
    if (count[((length_key(a[0].len) >> shift) & 0xff) + 1] == n) continue;
    for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
    for (int64_t i = 0; i < n; ++i) b[count[(length_key(a[i].len) >> shift) & 0xff]++] = a[i];
    CollapseCand* t = a;
    a = b;
    b = t;
  }
  return a;
}

// The stable sort of sort_low_bytes on the team, in a into a, through b:
// the records are first placed stably by the highest byte in which their
// keys differ (counted and placed block by block, each block behind the
// blocks before it), then each byte value's bucket is sorted on its own
// by the bytes below. The order is that of the one stable sort, whatever
// the blocks; three parallel loops where a byte at a time takes two per
// byte, each ending when the slowest thread does.
void sort_on_team(CollapseCand* a, CollapseCand* b, int64_t n) {
  const uint64_t first = length_key(a[0].len);
  uint64_t differ = 0;
  for (int64_t i = 0; i < n; ++i) differ |= length_key(a[i].len) ^ first;
  if (differ == 0) return;
  int top = 56;
  while ((differ >> top) == 0) top -= 8;
  const auto digit = [top](const CollapseCand& c) {
    return static_cast<int>((length_key(c.len) >> top) & 0xff);
  };
  int64_t count[k_team_blocks][256];
  for_each_block(true, k_team_blocks, [&](int64_t k) {
    memset(count[k], 0, sizeof count[k]);
    for (int64_t i = block_start(n, k, k_team_blocks); i < block_start(n, k + 1, k_team_blocks); ++i)
      count[k][digit(a[i])] += 1;
  });
  int64_t bucket[257];
  int64_t at = 0;
  for (int d = 0; d < 256; ++d) {
    bucket[d] = at;
    for (int64_t k = 0; k < k_team_blocks; ++k) {
      const int64_t c = count[k][d];
      count[k][d] = at;
      at += c;
    }
  }
  bucket[256] = n;
  for_each_block(true, k_team_blocks, [&](int64_t k) {
    for (int64_t i = block_start(n, k, k_team_blocks); i < block_start(n, k + 1, k_team_blocks); ++i)
      b[count[k][digit(a[i])]++] = a[i];
  });
  for_each_block(true, 256, [&](int64_t d) {
    const int64_t from = bucket[d], m = bucket[d + 1] - bucket[d];
    if (m == 0) return;
    const CollapseCand* sorted = sort_low_bytes(b + from, a + from, m, top);
    if (sorted != a + from) memcpy(a + from, sorted, bytes_for(m, sizeof(CollapseCand)));
  });
}

}  // namespace

// They come listed by smaller end, then larger end, and no two are the same
// edge, so a stable sort by length alone gives the order of cmp_cand: a
// radix sort of the length's bits through a second array (sort_low_bytes,
// or sort_on_team when there are many).
CollapseCand* sort_candidates(CollapseCand* cand, int64_t n) {
  if (n < 2) return cand;
  CollapseCand* other = static_cast<CollapseCand*>(xmalloc(bytes_for(n, sizeof(CollapseCand))));
  CollapseCand* sorted = cand;
  if (team_worth_starting(n, k_parallel_sort_min))
    sort_on_team(cand, other, n);
  else
    sorted = sort_low_bytes(cand, other, n, 64);
  free(sorted == cand ? other : cand);
  return sorted;
}

namespace {

// Whether edge a-b (a < b) is a candidate, with its length in *len: both
// ends created, and shorter than Params.collapse times their mean target.
bool is_candidate(const Verts* V, int32_t np, int32_t a, int32_t b, double* len) {
  if (a < np) return false;
  *len = vertex_distance(V->pos, a, b);
  return g_par.collapse * 0.5 * (V->target[a] + V->target[b]) > *len;
}

// The candidates of a phase, shortest first (cmp_cand's order), with what
// the last pass found of each: a refusal stays valid as long as nothing
// around the edge changes (see carry_candidates).
enum Verdict : uint8_t { UNTRIED, ACCEPTED, REFUSED_TOPO, REFUSED_LEN, REFUSED_GEO };

struct Candidates {
  CollapseCand* cand = nullptr;
  uint8_t* verdict = nullptr;
  int64_t count = 0, room = 0;
};

void candidates_free(Candidates* C) {
  free(C->cand);
  free(C->verdict);
  *C = Candidates{};
}

void candidates_room(Candidates* C, int64_t need) {
  if (need <= C->room) return;
  const int64_t grown = grown_capacity(C->room, need);
  C->cand = static_cast<CollapseCand*>(xrealloc(C->cand, bytes_for(grown, sizeof(CollapseCand))));
  C->verdict = static_cast<uint8_t*>(xrealloc(C->verdict, bytes_for(grown, 1)));
  C->room = grown;
}

// Every edge of the neighbour lists that is a candidate, sorted. Each edge
// a-b with a < b is read once, from the list of a. On a large cap, blocks
// of vertices are measured on the team, each block's candidates written
// at its first edge's place and then moved down behind the last block's:
// the candidates come in the order of one loop over the vertices.
void collapse_candidates(const Verts* V, const VertexLists& nb, int32_t np, Candidates* C) {
  const int64_t nv = V->count;
  const bool team = team_worth_starting(nv - np, k_parallel_measure_min);
  const int64_t nblocks = team ? k_team_blocks : 1;
  int64_t at[k_team_blocks + 1], found[k_team_blocks];
  const auto first_vertex = [&](int64_t k) { return np + block_start(nv - np, k, nblocks); };
  for_each_block(team, nblocks, [&](int64_t k) {
    int64_t ne = 0;
    for (int64_t a = first_vertex(k); a < first_vertex(k + 1); ++a)
      for (const int32_t* w = nb.begin(a); w < nb.end(a); ++w) ne += *w > a;
    at[k + 1] = ne;
  });
  at[0] = 0;
  for (int64_t k = 0; k < nblocks; ++k) at[k + 1] += at[k];
  candidates_room(C, at[nblocks]);
  CollapseCand* cand = C->cand;
  for_each_block(team, nblocks, [&](int64_t k) {
    int64_t n = at[k];
    for (int64_t a = first_vertex(k); a < first_vertex(k + 1); ++a)
      for (const int32_t* w = nb.begin(a); w < nb.end(a); ++w) {
        double len;
        if (*w > a && is_candidate(V, np, static_cast<int32_t>(a), *w, &len))
          cand[n++] = {len, static_cast<int32_t>(a), *w};
      }
    found[k] = n - at[k];
  });
  int64_t n = 0;
  for (int64_t k = 0; k < nblocks; ++k) {
    if (n != at[k]) memmove(cand + n, cand + at[k], bytes_for(found[k], sizeof(CollapseCand)));
    n += found[k];
  }
  // The sort may hand back an array with room for exactly n.
  C->cand = sort_candidates(C->cand, n);
  C->room = n;
  if (n > 0) memset(C->verdict, UNTRIED, bytes_for(n, 1));
  C->count = n;
}

// Exactly two common neighbours: the edge is interior to a manifold fan and
// merging its ends creates no duplicate edge.
bool topology_allows(const VertexLists& nb, int32_t a, int32_t b) {
  const int32_t *i = nb.begin(a), *j = nb.begin(b);
  const int32_t *ia = nb.end(a), *jb = nb.end(b);
  int64_t common = 0;
  while (i < ia && j < jb) {
    if (*i < *j) {
      ++i;
    } else if (*i > *j) {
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
    for (const int32_t* p = nb.begin(e); p < nb.end(e); ++p) {
      const int32_t w = *p;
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
    for (const int32_t* p = inc.begin(e); p < inc.end(e); ++p) {
      const int32_t* t = T->tris + 3 * static_cast<int64_t>(*p);
      if (has_corner(t, a) && has_corner(t, b)) continue;  // disappears with the edge
      if (!triangle_survives(V, t, a, b, mid)) return false;
    }
  return true;
}

// Locks and verdicts are read by the team's judges while the walk writes
// them (see judge_ahead), hence atomic (relaxed: each word or byte is its
// own message, and what a judge reads besides is not written during a
// pass). The locks are one bit per vertex, written by the walk alone: it
// reads two per candidate at random, and bits keep them in a core's own
// cache on the largest caps.
bool is_locked(const uint64_t* locked, int32_t v) {
  return (__atomic_load_n(locked + (v >> 6), __ATOMIC_RELAXED) >> (v & 63)) & 1;
}

void lock(uint64_t* locked, int32_t v) {
  uint64_t* word = locked + (v >> 6);
  __atomic_store_n(word, *word | uint64_t{1} << (v & 63), __ATOMIC_RELAXED);
}

void lock_around(const VertexLists& nb, int32_t v, uint64_t* locked) {
  lock(locked, v);
  for (const int32_t* w = nb.begin(v); w < nb.end(v); ++w) lock(locked, *w);
}

// 64-bit words for one bit per vertex.
int64_t lock_words(int64_t nv) { return (nv + 63) / 64; }

// Everything a collapse phase keeps from pass to pass, released on every
// way out: the incidence and neighbour lists and the candidates, brought
// up to date after each pass where the collapses changed them, since a
// fresh build of each per pass costs far more than the collapses' work
// when few edges collapse on a large cap; and per vertex, the locks and
// replacements of the current pass.
struct CollapseScratch {
  VertexLists inc, nb;
  Candidates C;
  CollapseCand* added = nullptr;  // the candidates at a pass's kept ends, until merged into C
  int64_t added_room = 0;
  uint64_t* locked = nullptr;  // a bit per vertex (lock_words)
  int32_t* repl = nullptr;    // nv: the vertex that replaces it, or -1
  int32_t* kept = nullptr;     // kept end of every accepted collapse
  int32_t* removed = nullptr;  // its removed end
  int64_t collapse_room = 0;
  int32_t* gathered = nullptr;  // one list being rebuilt
  int64_t gathered_room = 0;

  ~CollapseScratch() {
    lists_free(&inc);
    lists_free(&nb);
    candidates_free(&C);
    free(added);
    free(locked);
    free(repl);
    free(kept);
    free(removed);
    free(gathered);
  }
};

void scratch_alloc(CollapseScratch* s, int64_t nv) {
  lists_alloc(&s->inc, nv, k_oom_inc);
  lists_alloc(&s->nb, nv, k_oom_nb);
  s->locked = static_cast<uint64_t*>(xmalloc(bytes_for(lock_words(nv), sizeof(uint64_t))));
  s->repl = static_cast<int32_t*>(xmalloc(bytes_for(nv, sizeof(int32_t))));
}

// The lists and candidates of T, built afresh. What the last build left
// goes first: kept, it would stay beside the new lists while they are
// built (the neighbour lists take twice their final room then), and a
// pool grown by realloc would copy contents that are rewritten anyway.
// The incidence lists are filled last: the neighbour lists need only
// their layout, and the candidates' sort, which holds two copies of them
// for a while, then does not coincide with them.
void build_lists(CollapseScratch* s, const Verts* V, const Tris* T, int32_t np) {
  lists_discard(&s->inc);
  lists_discard(&s->nb);
  candidates_free(&s->C);
  incidence_layout(T, V->count, &s->inc);
  neighbour_lists(T, s->inc, V->count, &s->nb);
  collapse_candidates(V, s->nb, np, &s->C);
  incidence_fill(T, V->count, &s->inc);
}

// The first of the three tests, in their order, that refuses the collapse
// of a-b; ACCEPTED when none does. Reads the mesh as it was at the start
// of the pass.
Verdict judge_collapse(const Verts* V, const Tris* T, const CollapseScratch* s, int32_t a,
                       int32_t b) {
  if (!topology_allows(s->nb, a, b)) return REFUSED_TOPO;
  double mid[3];
  midpoint3(V->pos + 3 * static_cast<int64_t>(a), V->pos + 3 * static_cast<int64_t>(b), mid);
  const double h = 0.5 * (V->target[a] + V->target[b]);
  if (!lengths_allow(V, s->nb, a, b, mid, h)) return REFUSED_LEN;
  if (!geometry_allows(V, T, s->inc, a, b, mid)) return REFUSED_GEO;
  return ACCEPTED;
}

void count_refusal(Verdict v, CollapseCounts* counts) {
  if (v == REFUSED_TOPO) counts->topo += 1;
  if (v == REFUSED_LEN) counts->len += 1;
  if (v == REFUSED_GEO) counts->geo += 1;
}

// Room for the ends of need collapses.
void collapses_room(CollapseScratch* s, int64_t need) {
  if (need <= s->collapse_room) return;
  s->kept = static_cast<int32_t*>(xrealloc(s->kept, bytes_for(need, sizeof(int32_t))));
  s->removed = static_cast<int32_t*>(xrealloc(s->removed, bytes_for(need, sizeof(int32_t))));
  s->collapse_room = need;
}

// Takes candidate i unless it touches a locked vertex: judges it unless a
// verdict is known, counts a refusal under the first test that fails, and
// for an accepted one records the replacement and locks both ends and
// their neighbours. Returns whether it was accepted.
bool take_candidate(const Verts* V, const Tris* T, CollapseScratch* s, int64_t i,
                    CollapseCounts* counts) {
  Candidates& C = s->C;
  const int32_t a = C.cand[i].a, b = C.cand[i].b;
  if (is_locked(s->locked, a) || is_locked(s->locked, b)) return false;
  Verdict v = static_cast<Verdict>(__atomic_load_n(C.verdict + i, __ATOMIC_RELAXED));
  if (v == UNTRIED) {
    v = judge_collapse(V, T, s, a, b);
    __atomic_store_n(C.verdict + i, static_cast<uint8_t>(v), __ATOMIC_RELAXED);
  }
  if (v != ACCEPTED) {
    count_refusal(v, counts);
    return false;
  }
  s->repl[b] = a;
  lock_around(s->nb, a, s->locked);
  lock_around(s->nb, b, s->locked);
  return true;
}

// How far ahead of the walk on one thread the data a judgement reads is
// fetched, in three stages, each reading what the stage before fetched:
// judging in length order reads the mesh at random, through three levels
// of dependent fetches from memory per candidate.
const int64_t k_prefetch_ahead[3] = {16, 8, 4};

// Fetches ahead what judging candidate i would read, when it is untried and
// not locked yet: at stage 0 the ends' list offsets and points, at stage 1
// the ends' neighbour and incidence lists, at stage 2 the neighbours'
// points and targets and the ends' triangles. Reads only: which data is
// fetched cannot change a verdict.
void prefetch_judgement(const Verts* V, const Tris* T, const CollapseScratch* s, int64_t i,
                        int stage) {
  const Candidates& C = s->C;
  if (i >= C.count || C.verdict[i] != UNTRIED) return;
  const int32_t ends[2] = {C.cand[i].a, C.cand[i].b};
  if (is_locked(s->locked, ends[0]) || is_locked(s->locked, ends[1])) return;
  for (int32_t e : ends) {
    if (stage == 0) {
      __builtin_prefetch(s->nb.start + e);
      __builtin_prefetch(s->nb.count + e);
      __builtin_prefetch(s->inc.start + e);
      __builtin_prefetch(s->inc.count + e);
      __builtin_prefetch(V->pos + 3 * static_cast<int64_t>(e));
      __builtin_prefetch(V->target + e);
    } else if (stage == 1) {
      __builtin_prefetch(s->nb.begin(e));
      __builtin_prefetch(s->inc.begin(e));
    } else {
      for (const int32_t* w = s->nb.begin(e); w < s->nb.end(e); ++w) {
        __builtin_prefetch(V->pos + 3 * static_cast<int64_t>(*w));
        __builtin_prefetch(V->target + *w);
      }
      for (const int32_t* t = s->inc.begin(e); t < s->inc.end(e); ++t)
        __builtin_prefetch(T->tris + 3 * static_cast<int64_t>(*t));
    }
  }
}

// A pass with at least this many candidates is walked with the team's
// other threads judging ahead of the walk (see judge_ahead).
const int64_t k_parallel_judge_min = 65536;
// The judges claim the candidates in chunks of this many, and stay within
// k_judge_lead candidates of the walk: far ahead of it, more of those they
// judge are locked by the time the walk comes (and their verdicts unused).
const int64_t k_judge_chunk = 256;
const int64_t k_judge_lead = 65536;
// A judge that is that far ahead sleeps this long at a time (the walk
// takes a few dozen nanoseconds per candidate whose verdict is in),
// rather than spinning on a machine that others share.
const timespec k_judge_pause = {0, 20000};

// Where the walk through a pass's candidates stands, and the next chunk a
// judge takes, shared between the walking thread and the judges.
struct JudgeShare {
  int64_t walked = 0;
  int64_t next = 0;
  bool done = false;
};

// One of the team's judges: takes chunk after chunk ahead of the walk and
// stores the verdict of every untried candidate that no accepted collapse
// has locked yet. A verdict depends only on the mesh as the pass began,
// which nothing writes during the pass, so it is the one the walk would
// find itself, whoever finds it first and whatever the thread count: the
// walk judges any candidate whose verdict is not in yet, and a candidate
// locked after its judging is skipped by the walk, its verdict forgotten
// by carry_candidates. Chunks the walk has passed are left alone.
void judge_ahead(const Verts* V, const Tris* T, const CollapseScratch* s, JudgeShare* share) {
  const Candidates& C = s->C;
  for (;;) {
    const int64_t from = __atomic_fetch_add(&share->next, k_judge_chunk, __ATOMIC_RELAXED);
    if (from >= C.count) return;
    const int64_t to = std::min(C.count, from + k_judge_chunk);
    int64_t walked = __atomic_load_n(&share->walked, __ATOMIC_RELAXED);
    while (from > walked + k_judge_lead) {
      if (__atomic_load_n(&share->done, __ATOMIC_RELAXED)) return;
      nanosleep(&k_judge_pause, nullptr);
      walked = __atomic_load_n(&share->walked, __ATOMIC_RELAXED);
    }
    for (int64_t i = std::max(from, walked); i < to; ++i) {
      const int32_t a = C.cand[i].a, b = C.cand[i].b;
      if (__atomic_load_n(C.verdict + i, __ATOMIC_RELAXED) != UNTRIED ||
          is_locked(s->locked, a) || is_locked(s->locked, b))
        continue;
      const Verdict v = judge_collapse(V, T, s, a, b);
      __atomic_store_n(C.verdict + i, static_cast<uint8_t>(v), __ATOMIC_RELAXED);
    }
  }
}

// Takes the candidates in order (take_candidate). Every test reads the
// mesh as it was at the start of the pass; nothing of the mesh is written.
// The collapses accepted go to the scratch: for every vertex the one that
// replaces it (repl, -1 for none). Returns how many. On a team, the other
// threads judge ahead of the walk, which stays on the calling thread.
int64_t choose_collapses(const Verts* V, const Tris* T, CollapseScratch* s,
                         CollapseCounts* counts) {
  const int64_t nv = V->count;
  memset(s->locked, 0, bytes_for(lock_words(nv), sizeof(uint64_t)));
  for (int64_t v = 0; v < nv; ++v) s->repl[v] = -1;
  const int64_t n = s->C.count;
  int64_t count = 0;
  if (!team_worth_starting(n, k_parallel_judge_min)) {
    for (int64_t i = 0; i < n; ++i) {
      for (int stage = 0; stage < 3; ++stage)
        prefetch_judgement(V, T, s, i + k_prefetch_ahead[stage], stage);
      count += take_candidate(V, T, s, i, counts);
    }
    return count;
  }
  JudgeShare share;
#pragma omp parallel
  {
    if (omp_get_thread_num() == 0) {
      for (int64_t i = 0; i < n; ++i) {
        __atomic_store_n(&share.walked, i, __ATOMIC_RELAXED);
        count += take_candidate(V, T, s, i, counts);
      }
      __atomic_store_n(&share.done, true, __ATOMIC_RELAXED);
    } else {
      judge_ahead(V, T, s, &share);
    }
  }
  return count;
}

// Lists the collapses chosen in repl as kept and removed ends, by removed
// end. The ends and neighbours of one collapse belong to no other collapse
// of the pass, so the order in which they are applied changes nothing but
// where in memory the next one reads: the order of acceptance is that of
// the candidates' lengths, anywhere in the mesh, while vertex order follows
// the per-vertex lists and the vertices' records.
void list_collapses(CollapseScratch* s, int64_t nv) {
  // Room for as many as there are candidates, each giving one at most: the
  // first pass's room then serves the phase. (Room for the pass's count
  // alone moved the small blocks of the heap enough to add a MiB to the
  // peak of a 1e5 cap.)
  collapses_room(s, s->C.count);
  int64_t i = 0;
  for (int64_t v = 0; v < nv; ++v) {
    if (s->repl[v] < 0) continue;
    s->kept[i] = s->repl[v];
    s->removed[i] = static_cast<int32_t>(v);
    i += 1;
  }
}

// Moves each kept end to the midpoint of its edge, gives it the mean base
// of the edge's ends and recomputes the targets. The ends of one collapse
// belong to no other collapse of the pass, so every midpoint is the one
// its judgement saw, and the order in which the bases are merged does not
// matter.
void move_kept_ends(Verts* V, const Border* B, const CollapseScratch* s, int64_t n,
                    uint8_t* moved) {
  for (int64_t i = 0; i < n; ++i) {
    const int32_t a = s->kept[i], b = s->removed[i];
    double* pa = V->pos + 3 * static_cast<int64_t>(a);
    double mid[3];
    midpoint3(pa, V->pos + 3 * static_cast<int64_t>(b), mid);
    memcpy(pa, mid, sizeof mid);
    V->base[a] = 0.5 * (V->base[a] + V->base[b]);
    V->target[a] = NAN;
    if (moved) moved[a] = 1;
  }
  targets_fill(B, V);
}

// Redirects triangle c's corners at removed end b to kept end a, or marks
// it dead when it has both (it is on the collapsed edge).
void redirect_triangle(int32_t* c, int32_t a, int32_t b) {
  if (has_corner(c, a)) {
    c[0] = -1;
    return;
  }
  for (int k = 0; k < 3; ++k)
    if (c[k] == b) c[k] = a;
}

// A pass that collapses at least one edge per this many triangles has its
// corners redirected by one streaming pass over the triangles rather than
// through the removed ends' incidence lists, which lead to triangles
// anywhere in the triangle array: a few fetches from memory per collapse
// against a few nanoseconds per triangle streamed (on fanned caps of 1e5
// triangles, whose large passes collapse one edge per 3 to 16 triangles,
// the lists took 0.2 to 0.3 s under load, the scans 0.04).
const int64_t k_scan_share_min = 256;

// Redirects, in place, every corner at a removed end to its kept end, and
// marks dead the triangles that had both. A live triangle has at most one
// removed end (each collapse locks both its ends' neighbours), and a kept
// end is never removed in the same pass.
void redirect_corners(Tris* T, const CollapseScratch* s, int64_t n) {
  if (k_scan_share_min * n < T->count) {
    for (int64_t i = 0; i < n; ++i) {
      const int32_t a = s->kept[i], b = s->removed[i];
      for (const int32_t* p = s->inc.begin(b); p < s->inc.end(b); ++p) {
        int32_t* t = T->tris + 3 * static_cast<int64_t>(*p);
        if (!tri_dead(t)) redirect_triangle(t, a, b);
      }
    }
    return;
  }
  for (int64_t t = 0; t < T->count; ++t) {
    int32_t* c = T->tris + 3 * t;
    if (tri_dead(c)) continue;
    int k = 0;
    while (k < 3 && s->repl[c[k]] < 0) ++k;
    if (k < 3) redirect_triangle(c, s->repl[c[k]], c[k]);
  }
}

// Marks dead every triangle with two equal corners: the rebuilt list never
// holds one, whether a collapse or the input made it.
void kill_repeated_corners(Tris* T) {
  for (int64_t t = 0; t < T->count; ++t) {
    int32_t* c = T->tris + 3 * t;
    if (!tri_dead(c) && has_repeated_corner(c)) c[0] = -1;
  }
}

bool any_repeated_corner(const Tris* T) {
  for (int64_t t = 0; t < T->count; ++t)
    if (has_repeated_corner(T->tris + 3 * t)) return true;
  return false;
}

// Drops the dead triangles, keeping the others in order.
void drop_dead_triangles(Tris* T) {
  int64_t w = 0;
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    if (tri_dead(c)) continue;
    if (w != t) memmove(T->tris + 3 * w, c, 3 * sizeof(int32_t));
    w += 1;
  }
  T->count = w;
}

int32_t* gathered_room(CollapseScratch* s, int64_t need) {
  reserve_room(&s->gathered, &s->gathered_room, need);
  return s->gathered;
}

// The kept end's incidence list after its collapse: the triangles of
// either end, ascending, without those of both (the dead ones). Every list
// stays ascending: the fresh build lists triangles in order, and the phase
// only merges and filters lists.
void merge_incidence(CollapseScratch* s, int32_t a, int32_t b) {
  const VertexLists& inc = s->inc;
  int32_t* g = gathered_room(s, static_cast<int64_t>(inc.count[a]) + inc.count[b]);
  const int32_t *i = inc.begin(a), *j = inc.begin(b);
  const int32_t *ia = inc.end(a), *jb = inc.end(b);
  int64_t n = 0;
  while (i < ia || j < jb) {
    if (j == jb || (i < ia && *i < *j)) {
      g[n++] = *i++;
    } else if (i == ia || *j < *i) {
      g[n++] = *j++;
    } else {
      ++i;
      ++j;
    }
  }
  lists_store(&s->inc, a, g, n, k_oom_inc);
}

// Drops the dead triangles from v's incidence list, in place.
void drop_dead_incidences(const Tris* T, VertexLists* inc, int32_t v) {
  int32_t* l = inc->idx + inc->start[v];
  int32_t kept = 0;
  for (int32_t i = 0; i < inc->count[v]; ++i)
    if (!tri_dead(T->tris + 3 * static_cast<int64_t>(l[i]))) l[kept++] = l[i];
  inc->count[v] = kept;
}

// Whether u is on v's (ascending) neighbour list.
bool on_list(const VertexLists& nb, int32_t v, int32_t u) {
  return std::binary_search(nb.begin(v), nb.end(v), u);
}

// In v's neighbour list, which does not hold a, a takes b's place, the
// list kept ascending: what the redirection of b's corners to a does to a
// vertex none of whose triangles died. A list without b is left alone: v
// also neighbours another collapse of the pass, whose update listed it
// afresh from the triangles every collapse has already redirected.
void rename_neighbour(VertexLists* nb, int32_t v, int32_t b, int32_t a) {
  int32_t* l = nb->idx + nb->start[v];
  const int32_t n = nb->count[v];
  int32_t i = static_cast<int32_t>(std::lower_bound(l, l + n, b) - l);
  if (i == n || l[i] != b) return;
  if (a > b) {
    for (; i + 1 < n && l[i + 1] < a; ++i) l[i] = l[i + 1];
  } else {
    for (; i > 0 && l[i - 1] > a; --i) l[i] = l[i - 1];
  }
  l[i] = a;
}

// v's neighbours from its incidence list: the two corners beside v in each
// of its triangles, ascending, without repeats. No triangle of the list
// has a repeated corner.
void relist_neighbours(const Tris* T, CollapseScratch* s, int32_t v) {
  const VertexLists& inc = s->inc;
  int32_t* g = gathered_room(s, 2 * static_cast<int64_t>(inc.count[v]));
  int64_t n = 0;
  for (const int32_t* p = inc.begin(v); p < inc.end(v); ++p) {
    const int32_t* t = T->tris + 3 * static_cast<int64_t>(*p);
    const int k = t[0] == v ? 0 : t[1] == v ? 1 : 2;
    g[n++] = t[(k + 1) % 3];
    g[n++] = t[(k + 2) % 3];
  }
  int64_t ends[2] = {n, 0};  // one run
  const int64_t kept = compact_sorted_runs<int32_t, cmp_int32>(g, ends, 1);
  lists_store(&s->nb, v, g, kept, k_oom_nb);
}

// Brings the lists up to date after a pass's collapses, as a fresh build
// would make them from the triangles the pass left. Only the ends and the
// neighbours of the removed end see their triangles or neighbours change.
// The kept end takes the live triangles of both ends and is relisted. A
// neighbour of both ends (the third corners of the dead triangles are
// among them) drops the dead triangles and is relisted from its
// triangles; any other neighbour of the removed end only sees it renamed.
void update_lists(const Tris* T, CollapseScratch* s, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const int32_t a = s->kept[i], b = s->removed[i];
    merge_incidence(s, a, b);
    // By index: a list that grows moves, and the pool with it.
    for (int32_t j = 0; j < s->nb.count[b]; ++j) {
      const int32_t w = s->nb.idx[s->nb.start[b] + j];
      if (w == a) continue;
      if (on_list(s->nb, a, w)) {
        drop_dead_incidences(T, &s->inc, w);
        relist_neighbours(T, s, w);
      } else {
        rename_neighbour(&s->nb, w, b, a);
      }
    }
    relist_neighbours(T, s, a);
    s->inc.count[b] = 0;
    s->nb.count[b] = 0;
  }
}

// The candidates of the mesh a pass left: those of the pass's list with
// neither end moved or removed, in their order, merged with the candidate
// edges at the kept ends. A refusal is kept where the pass locked neither
// end: nothing that its tests read (the ends' and their neighbours'
// positions, targets, neighbour and incidence lists, the triangles around
// the ends) can have changed without locking an end. The pass's ends are
// marked in repl, the kept ends as their own replacement.
void carry_candidates(const Verts* V, int32_t np, CollapseScratch* s, int64_t n) {
  for (int64_t i = 0; i < n; ++i) s->repl[s->kept[i]] = s->kept[i];
  Candidates& C = s->C;
  int64_t w = 0;
  for (int64_t i = 0; i < C.count; ++i) {
    const CollapseCand c = C.cand[i];
    if (s->repl[c.a] >= 0 || s->repl[c.b] >= 0) continue;
    C.verdict[w] = is_locked(s->locked, c.a) || is_locked(s->locked, c.b)
                       ? static_cast<uint8_t>(UNTRIED)
                       : C.verdict[i];
    C.cand[w++] = c;
  }
  int64_t nadded = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t a = s->kept[i];
    reserve_room(&s->added, &s->added_room, nadded + s->nb.count[a]);
    // No two kept ends are neighbours (each collapse locks the neighbours
    // of both its ends), so each edge comes once.
    for (const int32_t* q = s->nb.begin(a); q < s->nb.end(a); ++q) {
      const int32_t lo = a < *q ? a : *q, hi = a < *q ? *q : a;
      double len;
      if (is_candidate(V, np, lo, hi, &len)) s->added[nadded++] = {len, lo, hi};
    }
  }
  const CollapseCand* added = s->added;
  sort_run<CollapseCand, cmp_cand>(s->added, nadded);
  // Merged from the back, the larger of the two tails first.
  candidates_room(&C, w + nadded);
  int64_t i = w - 1, j = nadded - 1;
  for (int64_t out = w + nadded - 1; j >= 0; --out) {
    if (i >= 0 && cmp_cand(&C.cand[i], &added[j]) > 0) {
      C.cand[out] = C.cand[i];
      C.verdict[out] = C.verdict[i];
      --i;
    } else {
      C.cand[out] = added[j];
      C.verdict[out] = UNTRIED;
      --j;
    }
  }
  C.count = w + nadded;
}

// A pass that collapsed at least one edge per this many triangles has the
// lists of the next built afresh rather than updated: an update reads a
// few dozen places at random per collapse, a fresh build streams through
// the triangles, and past that share streaming costs less (on fan-shaped
// caps of 4e5 triangles, whose largest passes collapse one edge per 10 to
// 16 triangles, the collapse phase takes about a sixth less time).
const int64_t k_update_share_max = 16;

// Up to `passes` collapse passes, stopping after one that collapses
// nothing; the lists and candidates of each pass after the first are those
// of the last, brought up to date (see k_update_share_max). Triangles with
// a repeated corner (only a broken input has them) leave at the first pass
// that collapses anything, as the rebuilt list drops them; the lists of
// the next pass are then built afresh.
CollapseCounts collapse_passes(Verts* V, Tris* T, const Border* B, int32_t np, int32_t passes,
                               uint8_t* moved) {
  CollapseCounts sum = {0, 0, 0, 0};
  if (passes <= 0) return sum;
  CollapseScratch s;
  scratch_alloc(&s, V->count);
  bool repeated = any_repeated_corner(T);
  build_lists(&s, V, T, np);
  for (int32_t p = 0; p < passes; ++p) {
    const int64_t n = choose_collapses(V, T, &s, &sum);
    sum.collapses += n;
    if (n == 0) break;
    list_collapses(&s, V->count);
    move_kept_ends(V, B, &s, n, moved);
    redirect_corners(T, &s, n);
    const bool last = p + 1 == passes;
    if (repeated || (!last && k_update_share_max * n > T->count)) {
      if (repeated) kill_repeated_corners(T);
      drop_dead_triangles(T);
      repeated = false;
      if (!last) build_lists(&s, V, T, np);
    } else if (!last) {
      update_lists(T, &s, n);
      carry_candidates(V, np, &s, n);
    }
  }
  drop_dead_triangles(T);
  return sum;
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

int64_t collapse_pass(Verts* V, Tris* T, const Border* B, int32_t np, CollapseCounts* counts) {
  const CollapseCounts c = collapse_passes(V, T, B, np, 1, nullptr);
  counts->topo += c.topo;
  counts->geo += c.geo;
  counts->len += c.len;
  return c.collapses;
}

CollapseCounts collapse_phase(Verts* V, Tris* T, const Border* B, int32_t np, uint8_t* moved) {
  return collapse_passes(V, T, B, np, g_par.collapse_passes, moved);
}
