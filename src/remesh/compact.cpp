// Dropping the created vertices that collapses left unused, between passes
// and at the end of the remesh, and the closing report.
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mesh/fail.h"
#include "remesh/measures.h"
#include "mesh/vec3.h"
#include "remesh/passes.h"

namespace {

const double kPi = 3.141592653589793;

// The compaction's arrays, one entry per vertex before compaction,
// released on every way out (the consistency guard included).
struct CompactScratch {
  int32_t* renum = nullptr;  // new index, or -1 when dropped
  uint8_t* used = nullptr;   // 1 when some triangle has the vertex as a corner
  ~CompactScratch() {
    free(renum);
    free(used);
  }
};

// New index of every vertex into s->renum: wall points keep theirs, used
// created vertices follow them in index order, unused ones get -1. Returns
// the new count.
int64_t number_vertices(const Verts* V, const Tris* T, int32_t np, CompactScratch* s) {
  const int64_t nv = V->count;
  s->renum = static_cast<int32_t*>(xmalloc(bytes_for(nv, sizeof(int32_t))));
  s->used = static_cast<uint8_t*>(xcalloc(bytes_for(nv, 1)));
  for (int64_t i = 0; i < 3 * T->count; ++i) s->used[T->tris[i]] = 1;
  int64_t next = np;
  for (int64_t v = 0; v < nv; ++v) {
    if (v < np)
      s->renum[v] = static_cast<int32_t>(v);
    else
      s->renum[v] = s->used[v] ? static_cast<int32_t>(next++) : -1;
  }
  return next;
}

// The new index of vertex v, which must have one.
int32_t new_index(const int32_t* renum, int32_t v) {
  const int32_t j = renum[v];
  if (j < 0) fail(EXIT_COMPACTION, "compactage : sommet non remappe\n");
  return j;
}

// Statistics of the triangles' smallest angles, in degrees.
struct AngleStats {
  double median;
  int64_t below10;
  int64_t below5;
};

AngleStats angle_stats(const Verts* V, const Tris* T) {
  const int64_t m = T->count;
  double* angle = static_cast<double*>(xmalloc(bytes_for(m, sizeof(double))));
  AngleStats s = {0, 0, 0};
  for (int64_t t = 0; t < m; ++t) {
    const int32_t* c = T->tris + 3 * t;
    angle[t] = tri_min_angle(V->pos + 3 * static_cast<int64_t>(c[0]),
                             V->pos + 3 * static_cast<int64_t>(c[1]),
                             V->pos + 3 * static_cast<int64_t>(c[2])) *
               180 / kPi;
    if (angle[t] < 10) {
      s.below10 += 1;
      if (angle[t] < 5) s.below5 += 1;
    }
  }
  // Equal doubles are interchangeable, so qsort's instability cannot show.
  qsort(angle, static_cast<size_t>(m), sizeof(double), cmp_double);
  if (m > 0) s.median = m % 2 ? angle[m / 2] : 0.5 * (angle[m / 2 - 1] + angle[m / 2]);
  free(angle);
  return s;
}

double longest_edge(const Verts* V, const Tris* T) {
  double longest = 0;
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    for (int k = 0; k < 3; ++k) {
      const double len = vertex_distance(V->pos, c[k], c[(k + 1) % 3]);
      if (len > longest) longest = len;
    }
  }
  return longest;
}

}  // namespace

// Equal values compare equal; their order after a sort is immaterial since
// they are the same number.
int cmp_double(const void* x, const void* y) {
  const double a = *static_cast<const double*>(x);
  const double b = *static_cast<const double*>(y);
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

void compact_mesh(Verts* V, Tris* T, int32_t np, uint64_t* edges, int64_t nedges) {
  const int64_t nv = V->count;
  CompactScratch s;
  const int64_t next = number_vertices(V, T, np, &s);
  const int32_t* renum = s.renum;
  // renum[i] <= i, so moving forward only overwrites entries already moved
  // or dropped.
  for (int64_t i = np; i < nv; ++i) {
    const int64_t j = renum[i];
    if (j < 0 || j == i) continue;
    memcpy(V->pos + 3 * j, V->pos + 3 * i, 3 * sizeof(double));
    V->target[j] = V->target[i];
    V->base[j] = V->base[i];
  }
  V->count = next;
  for (int64_t i = 0; i < 3 * T->count; ++i) T->tris[i] = new_index(renum, T->tris[i]);
  for (int64_t i = 0; i < nedges; ++i) {
    int32_t lo, hi;
    edge_ends(edges[i], &lo, &hi);
    edges[i] = edge_key(new_index(renum, lo), new_index(renum, hi));
  }
}

void remesh_report(const Verts* V, const Tris* T, int32_t np, double t0) {
  const double longest = longest_edge(V, T);
  const AngleStats s = angle_stats(V, T);
  double tmin = 0, tmax = 0;
  if (V->count > np) {
    tmin = 1e300;
    for (int64_t v = np; v < V->count; ++v) {
      // A NaN target fails both comparisons and leaves the range alone.
      if (V->target[v] < tmin) tmin = V->target[v];
      if (V->target[v] > tmax) tmax = V->target[v];
    }
  }
  fprintf(stderr, "  cible d'arete des points crees : min %.2f / max %.2f mm\n", tmin, tmax);
  const double t1 = omp_get_wtime();
  fprintf(stderr,
          "  remaillage : %.1f s ; arete max %.2f mm ; plus petit angle : median %.1f deg, "
          "%lld tris < 10 deg, %lld tris < 5 deg\n",
          t1 - t0, longest, s.median, static_cast<long long>(s.below10),
          static_cast<long long>(s.below5));
}
