// The cotangent Laplacian with lumped areas: each edge weighs half the sum
// of the cotangents of the angles opposite it, and each vertex holds a third
// of the area of its triangles (the barycentric lumping), in compressed rows
// built from sorted triplets.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/params.h"
#include "fair/fair.h"
#include "mesh/fail.h"
#include "mesh/sort.h"
#include "mesh/vec3.h"

namespace {

// Cotangents beyond this magnitude come from slivers; capping them keeps one
// bad triangle from dominating its neighbours' rows.
const double k_cot_cap = 10000.0;
// A corner whose edge cross product is shorter than this has no usable angle.
const double k_degenerate = 1e-12;

const char k_oom_build[] = "memoire insuffisante (laplacien)\n";
const char k_oom_csr[] = "memoire insuffisante (laplacien CSR)\n";

struct Counts {
  long long degenerate;
  long long capped;
};

// What the build holds while it runs; whatever is still here when a failure
// unwinds the build is released with it.
struct BuildState {
  Triplet* trips = nullptr;
  Laplacian L = {};
  ~BuildState() {
    free(trips);
    laplacian_free(&L);
  }
};

// Length of e1 x e2 and the dot product e1 . e2 of the corner at o towards a
// and b.
void corner_measures(const double* o, const double* a, const double* b, double* s, double* dot) {
  double e1[3], e2[3], c[3];
  sub3(a, o, e1);
  sub3(b, o, e2);
  cross3(e1, e2, c);
  *s = norm3(c);
  *dot = dot3(e1, e2);
}

double safe_cotangent(double s, double dot, Counts* counts) {
  if (s < k_degenerate) {
    counts->degenerate++;
    return 0.0;
  }
  const double cot = dot / s;
  if (fabs(cot) > k_cot_cap) {
    counts->capped++;
    return cot > 0 ? k_cot_cap : -k_cot_cap;
  }
  return cot;
}

// The six triplets of triangle t (both directions of each edge, weighted by
// half the cotangent of the opposite corner), each written at the cursor of
// its row (see deal_rows), and its share of the lumped areas.
void add_triangle(const double* pos, const int32_t* t, Triplet* trips, int64_t* cursor,
                  double* area, Counts* counts) {
  double s0 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const int32_t i = t[(k + 1) % 3], j = t[(k + 2) % 3];
    double s, dot;
    corner_measures(pos + 3 * static_cast<int64_t>(t[k]), pos + 3 * static_cast<int64_t>(i),
                    pos + 3 * static_cast<int64_t>(j), &s, &dot);
    if (k == 0) s0 = s;  // |(P1 - P0) x (P2 - P0)|, twice the triangle's area
    const double w = 0.5 * safe_cotangent(s, dot, counts);
    trips[cursor[i]++] = Triplet{i, j, w};
    trips[cursor[j]++] = Triplet{j, i, w};
  }
  const double share = (s0 * 0.5) / 3;
  for (int k = 0; k < 3; ++k) area[t[k]] += share;
}

// Where each row's triplets start in one array of them all, in row order,
// into cursor (n + 1 entries, zeroed): a vertex heads two entries for each
// corner of a triangle that it is.
void deal_rows(const Tris* T, int64_t n, int64_t* cursor) {
  for (int64_t k = 0; k < 3 * T->count; ++k) cursor[T->tris[k] + 1] += 2;
  for (int64_t i = 0; i < n; ++i) cursor[i + 1] += cursor[i];
}

// Sorts each row of the triplets (a vertex's ring, a dozen entries) on its
// own; cursor[i] is where row i ends, as add_triangle leaves it. Entries
// that cmp_trip calls equal have the same row, column and value (a zero of
// either sign at most), so their order changes no merged sum: this gives
// what a sort of the whole array does, with far fewer comparisons, and
// sort_run gives what qsort does, without its calls.
void sort_rows(Triplet* trips, const int64_t* cursor, int64_t n) {
  int64_t first = 0;
  for (int64_t i = 0; i < n; ++i) {
    sort_run<Triplet, cmp_trip>(trips + first, cursor[i] - first);
    first = cursor[i];
  }
}

// Sums the values of equal (row, col) runs of the sorted triplets in place;
// returns the number of entries left.
int64_t merge_sorted(Triplet* trips, int64_t count) {
  int64_t e = 0;
  for (int64_t q = 0; q < count; ++q) {
    if (e > 0 && trips[e - 1].row == trips[q].row && trips[e - 1].col == trips[q].col)
      trips[e - 1].val += trips[q].val;
    else
      trips[e++] = trips[q];
  }
  return e;
}

// Compressed rows of the e merged entries, into L->row_start (n + 1
// entries, allocated) and the arrays allocated here; returns the number of
// negative entries.
long long compress_rows(const Triplet* entries, int64_t e, Laplacian* L) {
  const int64_t n = L->n;
  memset(L->row_start, 0, bytes_for(n + 1, sizeof(int64_t)));
  L->col = static_cast<int32_t*>(alloc_or_fail(bytes_for(e + 1, sizeof(int32_t)), k_oom_csr));
  L->val = static_cast<double*>(alloc_or_fail(bytes_for(e + 1, sizeof(double)), k_oom_csr));
  L->diag = static_cast<double*>(zalloc_or_fail(bytes_for(n, sizeof(double)), k_oom_csr));
  long long negative = 0;
  for (int64_t q = 0; q < e; ++q) {
    L->row_start[entries[q].row + 1]++;
    if (entries[q].val < 0) negative++;
  }
  for (int64_t i = 0; i < n; ++i) L->row_start[i + 1] += L->row_start[i];
  // Sorted by row, so entry q already sits at its place in its row.
  for (int64_t q = 0; q < e; ++q) {
    L->col[q] = entries[q].col;
    L->val[q] = entries[q].val;
    L->diag[entries[q].row] += entries[q].val;
  }
  return negative;
}

}  // namespace

// Ascending by row, then by column, as signed 32-bit values. Entries of one
// (row, col) pair are then ordered by value so that their merged sum does not
// depend on the qsort implementation when three or more triangles share an
// edge.
int cmp_trip(const void* x, const void* y) {
  const Triplet* a = static_cast<const Triplet*>(x);
  const Triplet* b = static_cast<const Triplet*>(y);
  if (a->row != b->row) return a->row < b->row ? -1 : 1;
  if (a->col != b->col) return a->col < b->col ? -1 : 1;
  if (a->val < b->val) return -1;
  if (a->val > b->val) return 1;
  return 0;
}

Laplacian laplacian_build(const Verts* V, const Tris* T) {
  const double t_start = omp_get_wtime();
  const int64_t m = T->count;
  BuildState st;
  st.L.n = V->count;
  st.trips = static_cast<Triplet*>(alloc_or_fail(bytes_for(6 * m + 1, sizeof(Triplet)), k_oom_build));
  st.L.area = static_cast<double*>(zalloc_or_fail(bytes_for(st.L.n, sizeof(double)), k_oom_build));

  // The row starts serve first as the cursors that deal the triplets out.
  st.L.row_start =
      static_cast<int64_t*>(zalloc_or_fail(bytes_for(st.L.n + 1, sizeof(int64_t)), k_oom_csr));
  deal_rows(T, st.L.n, st.L.row_start);

  Counts counts = {0, 0};
  for (int64_t t = 0; t < m; ++t)
    add_triangle(V->pos, T->tris + 3 * t, st.trips, st.L.row_start, st.L.area, &counts);
  sort_rows(st.trips, st.L.row_start, st.L.n);
  const int64_t e = merge_sorted(st.trips, 6 * m);
  const long long negative = compress_rows(st.trips, e, &st.L);
  free(st.trips);
  st.trips = nullptr;

  fprintf(stderr,
          "  operateur cotangente : %lld tris, %lld coin(s) degenere(s), %lld cot plafonnee(s) a %g, "
          "%lld arete(s) a poids negatif, %.1f s\n",
          static_cast<long long>(m), counts.degenerate, counts.capped, k_cot_cap, negative / 2,
          omp_get_wtime() - t_start);
  const Laplacian L = st.L;
  st.L = Laplacian{};
  return L;
}

namespace {

// The cap's triangles followed by the wall faces near the contour: those
// with a corner on it, and for two rings also those with a corner on a
// wall point of one of these; released on every way out.
struct CapAndRing {
  uint8_t* near = nullptr;  // per wall point: 1 on the contour, 2 one edge out, else 0
  Tris T = {nullptr, 0, 0};
  ~CapAndRing() {
    free(near);
    tris_free(&T);
  }
};

bool touches(const uint8_t* near, const int32_t* face, uint8_t level) {
  return near[face[0]] == level || near[face[1]] == level || near[face[2]] == level;
}

bool near_contour(const uint8_t* near, const int32_t* face) {
  return near[face[0]] || near[face[1]] || near[face[2]];
}

// Marks the contour points, and for two rings the other corners of the
// faces that touch the contour.
void mark_near(const InputMesh* in, int rings, uint8_t* near) {
  for (int32_t k = 0; k < in->n; ++k) near[in->contour[k]] = 1;
  if (rings < 2) return;
  for (int64_t f = 0; f < in->nf; ++f) {
    const int32_t* face = in->faces + 3 * f;
    if (!touches(near, face, 1)) continue;
    for (int k = 0; k < 3; ++k)
      if (!near[face[k]]) near[face[k]] = 2;
  }
}

void gather_cap_and_ring(const Tris* cap, const InputMesh* in, int rings, CapAndRing* out) {
  out->near = static_cast<uint8_t*>(zalloc_or_fail(bytes_for(in->np, 1), k_oom_build));
  mark_near(in, rings, out->near);
  int64_t ring = 0;
  for (int64_t f = 0; f < in->nf; ++f) ring += near_contour(out->near, in->faces + 3 * f);
  out->T = tris_with_room(cap->count + ring);
  memcpy(out->T.tris, cap->tris, bytes_for(cap->count, 3 * sizeof(int32_t)));
  out->T.count = cap->count;
  for (int64_t f = 0; f < in->nf; ++f) {
    const int32_t* face = in->faces + 3 * f;
    if (near_contour(out->near, face)) tris_push(&out->T, face[0], face[1], face[2]);
  }
}

}  // namespace

int fairing_order() { return g_par.fair_order == 2 || g_par.fair_order == 3 ? g_par.fair_order : 1; }

Laplacian fairing_operator(const Verts* V, const Tris* T, const InputMesh* in) {
  const int order = fairing_order();
  if (order == 1) return laplacian_build(V, T);
  CapAndRing all;
  gather_cap_and_ring(T, in, order - 1, &all);
  return laplacian_build(V, &all.T);
}

// Accepts a zero-initialised record (nothing built yet) as well as a built
// one, and leaves it zeroed so that a second call is harmless.
void laplacian_free(Laplacian* L) {
  free(L->row_start);
  free(L->col);
  free(L->val);
  free(L->diag);
  free(L->area);
  *L = Laplacian{};
}
