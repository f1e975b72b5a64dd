#include "sizing/border.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/params.h"
#include "mesh/fail.h"
#include "mesh/team.h"
#include "mesh/vec3.h"

double border_nearest(const Border* B, const double* p) {
  if (B->n <= 0) return 1e150;
  if (B->index) return sqrt(nearest_index_d2(B->index, p));
  double best = 1e300;
  for (int32_t j = 0; j < B->n; ++j) {
    const double d2 = dist2_3(p, B->pts + 3 * static_cast<int64_t>(B->contour[j]));
    if (d2 < best) best = d2;
  }
  return sqrt(best);
}

namespace {

// Fewest targets to compute for the fill to start the thread team: each
// costs a nearest-contour query, and below this count the queries take less
// time than waking a team on a loaded machine (where the region's end waits
// for every thread to be scheduled). Caps of up to about 1e4 triangles,
// whose passes create fewer midpoints, thus never wait on the team. The
// result is the same either way.
const int64_t k_parallel_fill_min = 32768;

int64_t count_nan(const double* v, int64_t count) {
  int64_t n = 0;
  for (int64_t i = 0; i < count; ++i) n += std::isnan(v[i]);
  return n;
}

}  // namespace

void targets_fill(const Border* B, Verts* V) {
  const int64_t count = V->count;
  double* target = V->target;
  const double* pos = V->pos;
  const double* base = V->base;
  const double grad = g_par.grad;
  const double ceiling = B->ceiling;
  const auto fill_one = [&](int64_t i) {
    if (!std::isnan(target[i])) return;
    const double d = border_nearest(B, pos + 3 * i);
    const double t = d * grad + base[i];
    // min() written so that a NaN sum gives the ceiling.
    target[i] = t < ceiling ? t : ceiling;
  };
  if (team_worth_starting(count_nan(target, count), k_parallel_fill_min)) {
#pragma omp parallel for schedule(dynamic, 256)
    for (int64_t i = 0; i < count; ++i) fill_one(i);
  } else {
    for (int64_t i = 0; i < count; ++i) fill_one(i);
  }
}

namespace {

const char k_oom_border[] = "memoire insuffisante (cibles de bord)\n";

// The per-wall-point scratch of the border targets, released on every way
// out (a shortage of the second or third array leaves the first ones held).
struct BorderScratch {
  uint8_t* on_contour = nullptr;  // np flags
  double* sum = nullptr;          // np sums of wall edge lengths
  int64_t* cnt = nullptr;         // np counts of wall edges
  ~BorderScratch() {
    free(on_contour);
    free(sum);
    free(cnt);
  }
};

// Sets base and target of the contour points to their border targets (the
// mean length of the wall edges at the point, at least rim) and returns
// their smallest and largest value.
void border_targets(const InputMesh* in, Verts* V, double* bmin, double* bmax) {
  const int32_t np = in->np, nf = in->nf, n = in->n;
  const double* pts = in->pts;
  const int32_t* faces = in->faces;
  const int32_t* contour = in->contour;
  BorderScratch s;
  s.on_contour = static_cast<uint8_t*>(zalloc_or_fail(bytes_for(np, 1), k_oom_border));
  s.sum = static_cast<double*>(zalloc_or_fail(bytes_for(np, sizeof(double)), k_oom_border));
  s.cnt = static_cast<int64_t*>(zalloc_or_fail(bytes_for(np, sizeof(int64_t)), k_oom_border));
  uint8_t* on_contour = s.on_contour;
  double* sum = s.sum;
  int64_t* cnt = s.cnt;
  for (int32_t i = 0; i < n; ++i) on_contour[contour[i]] = 1;
  for (int32_t f = 0; f < nf; ++f) {
    const int32_t* c = faces + 3 * static_cast<int64_t>(f);
    for (int k = 0; k < 3; ++k) {
      const int32_t a = c[k], b = c[(k + 1) % 3];
      const double len = vertex_distance(pts, a, b);
      if (on_contour[a]) {
        sum[a] += len;
        cnt[a] += 1;
      }
      if (on_contour[b]) {
        sum[b] += len;
        cnt[b] += 1;
      }
    }
  }
  *bmin = 1e300;
  *bmax = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = contour[i];
    const double mean = cnt[v] ? sum[v] / static_cast<double>(cnt[v]) : 0;
    const double bt = g_par.rim > mean ? g_par.rim : mean;
    V->base[v] = bt;
    V->target[v] = NAN;
    if (bt < *bmin) *bmin = bt;
    if (bt > *bmax) *bmax = bt;
  }
}

// Largest distance from a cap triangle's centroid to the contour.
double cap_half_width(const Border* B, const double* pts, int32_t m, const int32_t* cap) {
  double half = 0;
  for (int32_t t = 0; t < m; ++t) {
    const double* p0 = pts + 3 * static_cast<int64_t>(cap[3 * static_cast<int64_t>(t)]);
    const double* p1 = pts + 3 * static_cast<int64_t>(cap[3 * static_cast<int64_t>(t) + 1]);
    const double* p2 = pts + 3 * static_cast<int64_t>(cap[3 * static_cast<int64_t>(t) + 2]);
    double g[3];
    for (int k = 0; k < 3; ++k) g[k] = (p0[k] + p1[k] + p2[k]) / 3.0;
    const double d = border_nearest(B, g);
    if (d > half) half = d;
  }
  return half;
}

}  // namespace

Border border_setup(const InputMesh* in, Verts* V) {
  double bmin, bmax;
  border_targets(in, V, &bmin, &bmax);
  Border B = {in->n, in->contour, in->pts, 0.0};
  B.index = nearest_index_build(in->pts, in->contour, in->n);
  const double half = cap_half_width(&B, in->pts, in->m, in->cap);
  const double grown = g_par.far_ratio * half;
  const double wide = bmax > grown ? bmax : grown;
  B.ceiling = g_par.far < wide ? g_par.far : wide;
  fprintf(stderr,
          "  cible : bord min %.2f / max %.2f mm (plancher %g), +%g mm/mm, plafond %.2f mm (%g x "
          "%.1f mm de demi-largeur, max %g)\n",
          bmin, bmax, g_par.rim, g_par.grad, B.ceiling, g_par.far_ratio, half, g_par.far);
  targets_fill(&B, V);
  return B;
}

void border_free(Border* B) {
  nearest_index_free(B->index);
  B->index = nullptr;
}
