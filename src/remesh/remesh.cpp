#include "remesh/remesh.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/params.h"
#include "mesh/fail.h"
#include "mesh/sort.h"
#include "mesh/vec3.h"
#include "remesh/measures.h"
#include "remesh/passes.h"

namespace {

// Appends the children of triangle (a, b, c) given the midpoints of its
// edges a-b, b-c, c-a (-1 where the edge was not split). Rotations of the
// parent keep its orientation in every child.
void split_triangle(const double* pos, int32_t a, int32_t b, int32_t c, int32_t mab, int32_t mbc,
                    int32_t mca, Tris* out) {
  const int nsplit = (mab >= 0) + (mbc >= 0) + (mca >= 0);
  if (nsplit == 0) {
    tris_push(out, a, b, c);
  } else if (nsplit == 3) {
    tris_push(out, a, mab, mca);
    tris_push(out, mab, b, mbc);
    tris_push(out, mca, mbc, c);
    tris_push(out, mab, mbc, mca);
  } else if (nsplit == 1) {
    // Rotated so that the split edge X-Y comes first: (X, m, Z), (m, Y, Z).
    if (mab >= 0) {
      tris_push(out, a, mab, c);
      tris_push(out, mab, b, c);
    } else if (mbc >= 0) {
      tris_push(out, b, mbc, a);
      tris_push(out, mbc, c, a);
    } else {
      tris_push(out, c, mca, b);
      tris_push(out, mca, a, b);
    }
  } else {
    // Rotate so that A-B and B-C are the split edges.
    int32_t A = a, B = b, C = c, mAB = mab, mBC = mbc;
    if (mab < 0) {
      A = b, B = c, C = a, mAB = mbc, mBC = mca;
    } else if (mbc < 0) {
      A = c, B = a, C = b, mAB = mca, mBC = mab;
    }
    tris_push(out, mAB, B, mBC);
    // The quadrilateral A, mAB, mBC, C is cut along its shorter diagonal,
    // along mAB-C on a tie.
    if (vertex_distance(pos, mAB, C) > vertex_distance(pos, A, mBC)) {
      tris_push(out, A, mAB, mBC);
      tris_push(out, A, mBC, C);
    } else {
      tris_push(out, A, mAB, C);
      tris_push(out, mAB, mBC, C);
    }
  }
}

// A long edge, in the run of its smaller end: its larger end and what the
// split pass makes of it, its midpoint once created (an index, >= 0) or
// one of the values below.
struct LongEdge {
  int32_t hi;
  int32_t mid;
};

const int32_t k_split_unnumbered = -1;  // to be split, no midpoint yet
const int32_t k_split_refused = -2;     // refused by the current rewrite
const int32_t k_split_dropped = -3;     // left whole by this pass

// By larger end: within a run, all the records of one edge are alike.
int cmp_long_edge(const void* x, const void* y) {
  const int32_t p = static_cast<const LongEdge*>(x)->hi;
  const int32_t q = static_cast<const LongEdge*>(y)->hi;
  return p < q ? -1 : p > q;
}

// Everything a split pass allocates, released on every way out: the long
// edges in sorted order (by smaller end, then larger end), per vertex of
// the pass's start where its run of long edges (those whose smaller end it
// is) begins, and the rewritten triangles until they replace the old ones.
// Looking an edge up walks the run of its smaller end: a few entries near
// the ones the triangles before it read, where a hash table of every edge
// would be probed at random.
struct SplitScratch {
  LongEdge* edges = nullptr;
  int32_t* first = nullptr;  // nv + 1: the run of v is edges[first[v] .. first[v + 1])
  int64_t nlong = 0;
  Tris out = {};
  ~SplitScratch() {
    free(edges);
    free(first);
    tris_free(&out);
  }
};

// The record of edge a-b among the long edges, or null.
LongEdge* long_edge(const SplitScratch* S, int32_t a, int32_t b) {
  const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  for (int32_t i = S->first[lo]; i < S->first[lo + 1]; ++i)
    if (S->edges[i].hi == hi) return &S->edges[i];
  return nullptr;
}

// Midpoint index of edge a-b while its split stands, or -1.
int32_t midpoint_of(const SplitScratch* S, int32_t a, int32_t b) {
  const LongEdge* e = long_edge(S, a, b);
  return e && e->mid >= 0 ? e->mid : -1;
}

// Whether edge a-b is longer than the mean target of its ends and not a
// contour edge (in K).
bool is_long_edge(const Verts* V, const Keyset* K, int32_t a, int32_t b) {
  const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  const double length = vertex_distance(V->pos, lo, hi);
  const double threshold = 0.5 * (V->target[lo] + V->target[hi]);
  return length > threshold && !keyset_has(K, edge_key(lo, hi));
}

// The marks of the long sides fail as the edge list does; the long edges'
// records and their runs, which map an edge to its midpoint, as an edge
// table does.
const char k_oom_edges[] = "memoire insuffisante (aretes)\n";
const char k_oom_table[] = "memoire insuffisante (table d'aretes)\n";

// Bit k of the result: whether edge k of triangle c, from corner k to
// corner k + 1, is long.
uint8_t long_sides(const Verts* V, const Keyset* K, const int32_t* c) {
  uint8_t bits = 0;
  for (int k = 0; k < 3; ++k)
    if (is_long_edge(V, K, c[k], c[(k + 1) % 3])) bits |= static_cast<uint8_t>(1u << k);
  return bits;
}

// How far ahead of the triangle it is at the marking of the long sides
// fetches a later triangle's corners: the corners of neighbouring
// triangles lie anywhere in the vertex store, and waiting for each in turn
// was a third of what the marking cost on a large cap.
const int64_t k_split_prefetch = 8;

// Fetches the positions and targets of triangle t's corners (long_sides
// reads them) into the cache, when there is a triangle t. Always inlined:
// the compiler counts a prefetch as no effect, so it takes a call of a
// function that only prefetches for one without effect, and drops it.
inline __attribute__((always_inline)) void prefetch_corners(const Verts* V, const Tris* T,
                                                            int64_t t) {
  if (t >= T->count) return;
  const int32_t* c = T->tris + 3 * t;
  for (int k = 0; k < 3; ++k) {
    __builtin_prefetch(V->pos + 3 * static_cast<int64_t>(c[k]));
    __builtin_prefetch(V->target + c[k]);
  }
}

// Sets sides[t] to long_sides of every triangle t of T.
void mark_long_sides(const Verts* V, const Tris* T, const Keyset* K, uint8_t* sides) {
  for (int64_t t = 0; t < T->count; ++t) {
    prefetch_corners(V, T, t + k_split_prefetch);
    sides[t] = long_sides(V, K, T->tris + 3 * t);
  }
}

// How many of the sides marked in sides (one entry per triangle) are
// long: an edge counts once per triangle on it. The midpoints of a pass
// are numbered with 32-bit indices after the nv points already there, so
// a pass whose sides would not leave room for them is refused.
int64_t count_long_sides(const uint8_t* sides, int64_t m, int64_t nv) {
  int64_t total = 0;
  for (int64_t t = 0; t < m; ++t) total += (sides[t] & 1) + (sides[t] >> 1 & 1) + (sides[t] >> 2);
  if (total > INT32_MAX - nv) fail(EXIT_NO_MEMORY, "%s", k_oom_edges);
  return total;
}

// Sets first[v + 1] to the number of long sides whose smaller end is v.
void count_runs(const Tris* T, const uint8_t* sides, int32_t* first) {
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    for (int k = 0; k < 3; ++k) {
      if (!(sides[t] >> k & 1)) continue;
      const int32_t a = c[k], b = c[(k + 1) % 3];
      first[(a < b ? a : b) + 1] += 1;
    }
  }
}

// Lists every edge longer than the mean target of its ends, contour edges
// (in K) excepted, in sorted order, as to be split.
void list_long_edges(const Verts* V, const Tris* T, const Keyset* K, SplitScratch* S) {
  const int64_t nv = V->count;
  uint8_t* sides = static_cast<uint8_t*>(alloc_or_fail(bytes_for(T->count, 1), k_oom_edges));
  try {
    mark_long_sides(V, T, K, sides);
    const int64_t total = count_long_sides(sides, T->count, nv);
    S->first = static_cast<int32_t*>(zalloc_or_fail(bytes_for(nv + 1, sizeof(int32_t)), k_oom_table));
    S->edges = static_cast<LongEdge*>(alloc_or_fail(bytes_for(total, sizeof(LongEdge)), k_oom_table));
  } catch (const RunFailure&) {
    free(sides);
    throw;
  }
  count_runs(T, sides, S->first);
  // No sum passes the total, which fits.
  for (int64_t v = 1; v <= nv; ++v) S->first[v] += S->first[v - 1];
  // first[v] serves as the write cursor of v's run, and ends at the end
  // of the run: the form in which compact_sorted_runs takes the runs.
  int32_t* cursor = S->first;
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    for (int k = 0; k < 3; ++k) {
      if (!(sides[t] >> k & 1)) continue;
      const int32_t a = c[k], b = c[(k + 1) % 3];
      S->edges[cursor[a < b ? a : b]++] = LongEdge{a < b ? b : a, k_split_unnumbered};
    }
  }
  free(sides);
  // An edge between two triangles was listed from both.
  S->nlong = compact_sorted_runs<LongEdge, cmp_long_edge>(S->edges, S->first, nv);
}

// Creates the midpoint of every long edge whose split stands, numbering them
// from V->count in the order of the sorted edge list. Returns how many were
// created; V->count is left unchanged, so that the lengths of later edges
// are still read from the pass's starting positions. The edges of a
// rewrite's refusals must have been dropped (apply_refusals).
int64_t create_midpoints(Verts* V, SplitScratch* S) {
  const int64_t N = V->count;
  int64_t k = 0;
  for (int64_t a = 0; a < N; ++a)
    for (int32_t i = S->first[a]; i < S->first[a + 1]; ++i) {
      LongEdge* e = &S->edges[i];
      if (e->mid == k_split_dropped) continue;
      const int32_t b = e->hi;
      // The new vertex takes the next free index.
      const int64_t m = N + k;
      e->mid = static_cast<int32_t>(m);
      midpoint3(V->pos + 3 * a, V->pos + 3 * static_cast<int64_t>(b), V->pos + 3 * m);
      V->base[m] = 0.5 * (V->base[a] + V->base[b]);
      V->target[m] = NAN;  // filled with the others once the pass has them all
      ++k;
    }
  return k;
}

void corner_normal(const double* pos, const int32_t* t, double* n) {
  tri_normal3(pos + 3 * static_cast<int64_t>(t[0]), pos + 3 * static_cast<int64_t>(t[1]),
              pos + 3 * static_cast<int64_t>(t[2]), n);
}

// Whether the smallest angle of triangle t (normal n) reads 0. |n| over the
// square of the longest side bounds the sine of the smallest angle from
// below; above 1e-6, far over the 1.5e-8 rad that tri_min_angle can tell
// from 0, and with no side below its 1e-12, the measure itself is not
// needed.
bool angle_reads_zero(const double* pos, const int32_t* t, const double* n) {
  const double* p0 = pos + 3 * static_cast<int64_t>(t[0]);
  const double* p1 = pos + 3 * static_cast<int64_t>(t[1]);
  const double* p2 = pos + 3 * static_cast<int64_t>(t[2]);
  const double side2[3] = {dist2_3(p0, p1), dist2_3(p1, p2), dist2_3(p2, p0)};
  double longest2 = side2[0], shortest2 = side2[0];
  for (double d : side2) {
    if (d > longest2) longest2 = d;
    if (d < shortest2) shortest2 = d;
  }
  if (norm3(n) > 1e-6 * longest2 && !(sqrt(shortest2) < 1e-12)) return false;
  return !(tri_min_angle(p0, p1, p2) > 0);
}

// Whether the children of parent p, appended to out from index first on,
// may replace it: none is degenerate, turned against it, or of a smallest
// angle that reads 0 when the parent's does not. Exact children have at
// least a quarter of the parent's area, so only a sliver fails, whose
// midpoints rounding pushes onto or across its sides; and splitting a spoke
// of a sliver on a contour edge (which is never split) halves its smallest
// angle, so without the floor repeated passes drive it down to nothing. A
// degenerate parent has no side to keep: its children are left to the
// collapses, which remove the zero-length edges they carry.
bool children_replace_parent(const double* pos, const int32_t* p, const Tris* out,
                             int64_t first) {
  double n_parent[3];
  corner_normal(pos, p, n_parent);
  if (normal_degenerate(n_parent)) return true;
  for (int64_t t = first; t < out->count; ++t) {
    const int32_t* c = out->tris + 3 * t;
    double n[3];
    corner_normal(pos, c, n);
    if (!normal_replaces(n, n_parent)) return false;
    if (angle_reads_zero(pos, c, n) && !angle_reads_zero(pos, p, n_parent)) return false;
  }
  return true;
}

// Marks the standing splits of triangle t's edges as refused.
void refuse_splits_of(SplitScratch* S, const int32_t* t) {
  for (int k = 0; k < 3; ++k) {
    LongEdge* e = long_edge(S, t[k], t[(k + 1) % 3]);
    if (e && e->mid >= 0) e->mid = k_split_refused;
  }
}

// Rewrites every triangle of T into S->out by the templates. A triangle
// whose children could not replace it has its split edges marked for
// refusal; returns how many triangles did so.
int64_t split_triangles(const Verts* V, const Tris* T, SplitScratch* S) {
  int64_t unsound = 0;
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    const int64_t first = S->out.count;
    split_triangle(V->pos, c[0], c[1], c[2], midpoint_of(S, c[0], c[1]),
                   midpoint_of(S, c[1], c[2]), midpoint_of(S, c[2], c[0]), &S->out);
    if (S->out.count - first > 1 && !children_replace_parent(V->pos, c, &S->out, first)) {
      refuse_splits_of(S, c);
      unsound += 1;
    }
  }
  return unsound;
}

// Drops the splits that a rewrite refused.
void apply_refusals(SplitScratch* S) {
  for (int64_t i = 0; i < S->nlong; ++i)
    if (S->edges[i].mid == k_split_refused) S->edges[i].mid = k_split_dropped;
}

// Rewrites of one split pass before it gives up its splits: a refusal
// changes the templates of the triangles beside the refused edges, and each
// rewrite checks them again; only a chain of slivers can carry that on for
// more than a round or two, and it must not cost a rewrite per link.
const int k_split_rounds = 8;

// A point in time on both clocks of RemeshPhaseTimes.
struct Mark {
  double wall;
  clock_t cpu;
};

Mark now_mark() { return Mark{omp_get_wtime(), clock()}; }

// Adds the time since *mark to one phase's entries and moves the mark to
// now.
void lap_time(Mark* mark, RemeshPhaseTimes* times, double PhaseSeconds::*phase) {
  const Mark now = now_mark();
  times->wall.*phase += now.wall - mark->wall;
  times->cpu.*phase += static_cast<double>(now.cpu - mark->cpu) / CLOCKS_PER_SEC;
  *mark = now;
}

// Whether the created points that collapses have left unused since the
// store was last compacted (at most `dropped` of them: each collapse
// leaves its removed end so) are worth dropping before the next pass: an
// eighth of the store's created points or more.
bool store_worth_compacting(const Verts* V, int32_t np, int64_t dropped) {
  return dropped > 0 && 8 * dropped >= V->count - np;
}

// Drops the created points that no triangle uses and gives back their
// room, between two passes. A coarse cap's largest passes collapse
// hundreds of thousands of edges, whose removed ends would otherwise stay
// in the store to the end, spread among the live points: on a fanned cap
// of 4e5 triangles 239,000 of its 1.7 M points when its memory peaks, and
// half the store in the passes after. The compaction keeps the points'
// order, and the passes compare indices by their order only, so every
// decision stays as it was; the edges the next flip loop resumes from are
// renumbered with the points.
void compact_between_passes(Verts* V, Tris* T, int32_t np, PassScratch* s) {
  compact_mesh(V, T, np, s->carried ? s->carry : nullptr, s->carried ? s->ncarry : 0);
  verts_fit(V);
}

// Splits, flips and collapses pass after pass until the stop rule, the face
// ceiling or the pass limit ends the loop.
void remesh_passes(Verts* V, Tris* T, const Border* B, const Keyset* K, int32_t np,
                   RemeshPhaseTimes* times) {
  PassScratch scratch;
  int32_t p = 0;
  int64_t dropped = 0;  // collapses since the store was last compacted
  Mark mark = now_mark();
  for (;;) {
    const int64_t created_from = V->count;
    const int64_t splits = split_pass(V, T, B, K);
    lap_time(&mark, times, &PhaseSeconds::split);
    if (T->count > g_par.max_faces) {
      fprintf(stderr, "  coupe : PLAFOND %lld faces depasse, arret\n",
              static_cast<long long>(g_par.max_faces));
      return;
    }
    int64_t flips = 0, refused = 0;
    // Each loop resumes the last one: only the triangles around the points
    // the split created or the collapses moved have changed in between.
    moved_marks(&scratch, V->count, created_from);
    flip_loop(&scratch, V, T, K, np, &flips, &refused, true);
    lap_time(&mark, times, &PhaseSeconds::flip);
    pass_scratch_rest(&scratch);
    const CollapseCounts c =
        collapse_phase(V, T, B, np, moved_marks(&scratch, V->count, V->count));
    lap_time(&mark, times, &PhaseSeconds::collapse);
    flip_loop(&scratch, V, T, K, np, &flips, &refused, true);
    lap_time(&mark, times, &PhaseSeconds::flip);
    fprintf(stderr,
            "  remaillage passe %d: %lld coupes, %lld fusions (refus topo %lld, geo %lld, "
            "longueur %lld), %lld bascules (refus ecart %lld), %lld faces\n",
            p, static_cast<long long>(splits), static_cast<long long>(c.collapses),
            static_cast<long long>(c.topo), static_cast<long long>(c.geo),
            static_cast<long long>(c.len), static_cast<long long>(flips),
            static_cast<long long>(refused), static_cast<long long>(T->count));
    ++p;  // from here on, the number of passes run
    const double scaled = static_cast<double>(T->count) * g_par.stop_frac;
    const double threshold = scaled > 5.0 ? scaled : 5.0;
    if (threshold >= static_cast<double>(splits + c.collapses)) {
      fprintf(stderr,
              "  remaillage : stable apres %d passe(s) (%lld coupes + %lld fusions residuelles)\n",
              p, static_cast<long long>(splits), static_cast<long long>(c.collapses));
      return;
    }
    if (p >= g_par.max_passes) return;
    dropped += c.collapses;
    if (store_worth_compacting(V, np, dropped)) {
      compact_between_passes(V, T, np, &scratch);
      dropped = 0;
      lap_time(&mark, times, &PhaseSeconds::compact);
    }
  }
}

}  // namespace

int64_t split_pass(Verts* V, Tris* T, const Border* B, const Keyset* K) {
  SplitScratch S;
  list_long_edges(V, T, K, &S);
  // Room for every long edge's midpoint at once, and no more: the store
  // keeps every point the remesh ever creates until it is compacted, and a
  // doubled room would hold up to twice that.
  verts_reserve_exact(V, V->count + S.nlong);
  int64_t k = 0;
  for (int round = 0; round < k_split_rounds; ++round) {
    k = create_midpoints(V, &S);
    if (k == 0) return 0;
    S.out = tris_with_room(T->count + 2 * k + 16);
    if (split_triangles(V, T, &S) == 0) break;
    tris_free(&S.out);
    apply_refusals(&S);
    k = 0;
  }
  if (k == 0) return 0;
  V->count += k;
  targets_fill(B, V);
  tris_free(T);
  *T = S.out;
  S.out = Tris{};
  return k;
}

void remesh(Verts* V, Tris* T, const Border* B, const Keyset* K, int32_t np,
            RemeshPhaseTimes* times) {
  const double t0 = omp_get_wtime();
  RemeshPhaseTimes spent = {};
  if (g_par.max_passes > 0) remesh_passes(V, T, B, K, np, &spent);
  Mark mark = now_mark();
  compact_mesh(V, T, np);
  remesh_report(V, T, np, t0);
  lap_time(&mark, &spent, &PhaseSeconds::compact);
  if (times) *times = spent;
}
