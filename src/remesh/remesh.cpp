#include "remesh/remesh.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/params.h"
#include "mesh/fail.h"
#include "mesh/vec3.h"
#include "remesh/measures.h"
#include "remesh/passes.h"
#include "remesh/single_pass.h"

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

// Everything a split pass allocates, released on every way out: the sorted
// edge list, a flag per vertex of the pass's start marking the ends of
// split edges (so that the rewrite looks up only edges whose two ends are
// flagged), and the rewritten triangles until they replace the old ones.
// The edge table that maps a split edge to its midpoint is the remesh's
// shared one, left empty again.
struct SplitScratch {
  Edgetab* E;
  Edge* edges = nullptr;  // the long edges at its front once they are marked
  int64_t nlong = 0;
  uint8_t* split_end = nullptr;
  Tris out = {};
  explicit SplitScratch(Edgetab* table) : E(table) {}
  ~SplitScratch() {
    edgetab_clear(E);
    free(edges);
    free(split_end);
    tris_free(&out);
  }
};

// Midpoint index recorded for edge a-b, or -1.
int32_t midpoint_of(const SplitScratch* S, int32_t a, int32_t b) {
  if (!S->split_end[a] || !S->split_end[b]) return -1;
  const EdgeSlot* s = edgetab_find(S->E, edge_key(a, b));
  return s && slot_alive(s) ? s->tri[0] : -1;
}

// Marks every edge longer than the mean target of its ends, contour edges
// excepted, as to be split (its slot alive), and moves them to the front of
// the edge list in its sorted order. A split refused by a rewrite is marked
// (slot_mark_refused) and made dead after it.
void mark_long_edges(const Verts* V, const Tris* T, const Keyset* K, SplitScratch* S) {
  int64_t ne = 0;
  S->edges = unique_edges(T, &ne);
  S->split_end = static_cast<uint8_t*>(xcalloc(bytes_for(V->count, 1)));
  for (int64_t i = 0; i < ne; ++i) {
    const int32_t a = S->edges[i].lo, b = S->edges[i].hi;
    const double length = vertex_distance(V->pos, a, b);
    const double threshold = 0.5 * (V->target[a] + V->target[b]);
    if (!(length > threshold)) continue;
    const uint64_t key = edge_key(a, b);
    if (keyset_has(K, key)) continue;
    int inserted;
    slot_set_alive(edgetab_get(S->E, key, &inserted), true);
    S->split_end[a] = 1;
    S->split_end[b] = 1;
    S->edges[S->nlong++] = S->edges[i];  // behind the reading index
  }
}

// Creates the midpoint of every long edge whose split stands, numbering them
// from V->count in the order of the sorted edge list. Returns how many were
// created; V->count is left unchanged, so that the lengths of later edges
// are still read from the pass's starting positions.
int64_t create_midpoints(Verts* V, SplitScratch* S) {
  const int64_t N = V->count;
  // Room for every marked edge at once, and no more: the store keeps every
  // point the remesh ever creates until it is compacted, and a doubled
  // room would hold up to twice that.
  verts_reserve_exact(V, N + S->nlong);
  int64_t k = 0;
  for (int64_t i = 0; i < S->nlong; ++i) {
    const int32_t a = S->edges[i].lo, b = S->edges[i].hi;
    EdgeSlot* s = edgetab_find(S->E, edge_key(a, b));
    if (!slot_alive(s)) continue;
    // The new vertex takes the next free index.
    const int64_t m = N + k;
    s->tri[0] = static_cast<int32_t>(m);
    midpoint3(V->pos + 3 * static_cast<int64_t>(a), V->pos + 3 * static_cast<int64_t>(b),
              V->pos + 3 * m);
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

// Marks the split edges of triangle t for refusal.
void refuse_splits_of(SplitScratch* S, const int32_t* t) {
  for (int k = 0; k < 3; ++k)
    if (midpoint_of(S, t[k], t[(k + 1) % 3]) >= 0)
      slot_mark_refused(edgetab_find(S->E, edge_key(t[k], t[(k + 1) % 3])));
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

// Turns the refusals marked by a rewrite into dead slots.
void apply_refusals(SplitScratch* S) {
  for (int64_t i = 0; i < S->E->count; ++i) {
    EdgeSlot* s = edgetab_at(S->E, i);
    if (slot_refused(s)) slot_set_alive(s, false);
  }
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

// Splits, flips and collapses pass after pass until the stop rule, the face
// ceiling or the pass limit ends the loop.
void remesh_passes(Verts* V, Tris* T, const Border* B, const Keyset* K, int32_t np,
                   RemeshPhaseTimes* times) {
  PassScratch scratch;
  int32_t p = 0;
  Mark mark = now_mark();
  for (;;) {
    const int64_t created_from = V->count;
    const int64_t splits = split_pass_in(&scratch, V, T, B, K);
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
  }
}

}  // namespace

int64_t split_pass_in(PassScratch* scratch, Verts* V, Tris* T, const Border* B,
                      const Keyset* K) {
  if (!scratch->E.index) edgetab_init(&scratch->E, 0);
  SplitScratch S(&scratch->E);
  mark_long_edges(V, T, K, &S);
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

int64_t split_pass(Verts* V, Tris* T, const Border* B, const Keyset* K) {
  PassScratch s;
  return split_pass_in(&s, V, T, B, K);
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
