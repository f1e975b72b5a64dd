#include <omp.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/params.h"
#include "fair/fair.h"
#include "mesh/fail.h"

namespace {

const char k_oom_cg[] = "memoire insuffisante (CG)\n";
const char k_oom_smoothing[] = "memoire insuffisante (lissage)\n";

double* cg_array(int64_t count) {
  return static_cast<double*>(alloc_or_fail(bytes_for(count, sizeof(double)), k_oom_cg));
}

// Releases a call's own scratch on every way out, a failure included.
struct ScratchHolder {
  FairScratch s = {};
  ~ScratchHolder() { fair_scratch_free(&s); }
};

// One call's system: the operator, the free vertices and the energy that
// is minimised, membrane (springs + weight x Laplacian), thin plate
// (springs + weight^2 x bi-Laplacian) or third order (springs + weight^3 x
// tri-Laplacian): the powers of radius^2 keep the fairing term in
// proportion to the springs as radius^2 does the membrane's.
struct FairSystem {
  const Laplacian* lap;
  const uint8_t* is_free;
  const int64_t* free_list;
  int64_t f;
  double weight;  // factor of the fairing term
  int order;
  PlateRows rows;  // orders 2 and 3
};

FairSystem fair_system(const Laplacian* lap, const uint8_t* is_free, double weight,
                       FairScratch* s, int64_t f) {
  FairSystem sys = {lap, is_free, s->free_list, f, weight, s->order, PlateRows{}};
  if (s->order == 1) return sys;
  sys.weight = s->order == 2 ? weight * weight : weight * weight * weight;
  sys.rows.rows = s->plate_rows;
  sys.rows.h = s->plate_h;
  sys.rows.count = plate_rows(lap, s->free_list, f, s->plate_mark, s->plate_rows);
  if (s->order == 2) return sys;
  sys.rows.reach = s->plate_reach;
  sys.rows.g = s->plate_g;
  sys.rows.reach_count =
      plate_rows(lap, s->plate_rows, sys.rows.count, s->plate_mark, s->plate_reach);
  return sys;
}

void system_apply(const FairSystem* sys, const double* x, double* y) {
  if (sys->order == 3)
    triharmonic_matvec(sys->lap, sys->is_free, &sys->rows, x, y, sys->free_list, sys->f,
                       sys->weight);
  else if (sys->order == 2)
    plate_matvec(sys->lap, sys->is_free, &sys->rows, x, y, sys->free_list, sys->f, sys->weight);
  else
    smooth_matvec(sys->lap, sys->is_free, x, y, sys->free_list, sys->f, sys->weight);
}

int64_t list_free_vertices(const uint8_t* is_free, int64_t n, int64_t* free_list) {
  int64_t f = 0;
  for (int64_t i = 0; i < n; ++i)
    if (is_free[i]) free_list[f++] = i;
  return f;
}

// The contract of fair_solve's count, checked before the list is written.
[[maybe_unused]] bool count_matches(const uint8_t* is_free, int64_t n, int64_t nfree) {
  int64_t f = 0;
  for (int64_t i = 0; i < n; ++i) f += is_free[i] != 0;
  return f == nfree;
}

// A free vertex whose triangles all have no area has neither spring nor
// weights, so its diagonal is 0; its row of the system is empty and its
// residual stays 0, and the identity keeps z = r / M finite there.
double system_diagonal(const FairSystem* sys, int64_t i) {
  const Laplacian* lap = sys->lap;
  if (sys->order == 3) return triharmonic_diagonal(lap, i, sys->weight, sys->rows.h);
  if (sys->order == 2) return plate_diagonal(lap, i, sys->weight);
  return lap->diag[i] * sys->weight + lap->area[i];
}

void build_preconditioner(const FairSystem* sys, double* M) {
  // The third order's diagonal works in h, which must start at 0.
  if (sys->order == 3) memset(sys->rows.h, 0, bytes_for(sys->lap->n, sizeof(double)));
  for (int64_t t = 0; t < sys->f; ++t) {
    const int64_t i = sys->free_list[t];
    const double d = system_diagonal(sys, i);
    M[i] = d == 0.0 ? 1.0 : d;
  }
}

// Springs to the anchors plus the pull of the fixed neighbours, which are
// boundary values and so belong on the right-hand side.
void build_rhs(const Laplacian* lap, const uint8_t* is_free, const double* anchor,
               const double* work, int c, const int64_t* free_list, int64_t f, double weight,
               double* b) {
  for (int64_t t = 0; t < f; ++t) {
    const int64_t i = free_list[t];
    double fixed_pull = 0.0;
    for (int64_t e = lap->row_start[i]; e < lap->row_start[i + 1]; ++e) {
      const int32_t j = lap->col[e];
      if (!is_free[j]) fixed_pull += (lap->val[e] * weight) * work[3 * static_cast<int64_t>(j) + c];
    }
    b[i] = lap->area[i] * anchor[3 * i + c] + fixed_pull;
  }
}

void system_rhs(const FairSystem* sys, const double* anchor, const double* work, int c,
                double* b) {
  if (sys->order == 3)
    triharmonic_rhs(sys->lap, sys->is_free, &sys->rows, anchor, work, c, sys->free_list, sys->f,
                    sys->weight, b);
  else if (sys->order == 2)
    plate_rhs(sys->lap, sys->is_free, &sys->rows, anchor, work, c, sys->free_list, sys->f,
              sys->weight, b);
  else
    build_rhs(sys->lap, sys->is_free, anchor, work, c, sys->free_list, sys->f, sys->weight, b);
}

double dot_free(const double* u, const double* v, const int64_t* free_list, int64_t f) {
  double s = 0.0;
  for (int64_t t = 0; t < f; ++t) s += u[free_list[t]] * v[free_list[t]];
  return s;
}

struct CoordinateResult {
  int64_t iterations;
  double relative_residual;
};

// The iterate with the smallest residual reached so far. Rounding can make
// the iteration diverge once it has converged as far as double precision
// allows (a tolerance below that is never met), and an indefinite system can
// wander far from its start; the best iterate is what the solve returns.
// Of equal residuals the later iterate is kept: on a definite system each
// step lowers the error's energy norm, so it is the closer one.
struct BestIterate {
  double rr;            // its squared residual
  int64_t improved_at;  // the last iteration that lowered the residual
  bool is_current;      // it is the current iterate x, not the one set aside
};

// A solve that has gone this many iterations without a smaller residual has
// stopped converging. In exact arithmetic the iteration ends within one step
// per free row; indefinite operators were seen to take up to a sixth of that
// between two new minima before they converged, and definite ones a few
// tens. The floor keeps small solves from giving up early.
int64_t stagnation_window(int64_t f) {
  const int64_t floor = 1000;
  return f > floor ? f : floor;
}

// Makes the new iterate, held in *spare, the current one (*x) and keeps the
// best. Keeping it costs no copy: when a step does not improve on a best
// that is the current iterate, that iterate's array is set aside and the
// one set aside before becomes the spare.
void advance_iterate(double rr_new, int64_t k_new, BestIterate* best, double** x, double** spare,
                     double** set_aside) {
  double* previous = *x;
  *x = *spare;
  if (rr_new <= best->rr) {
    if (rr_new < best->rr) best->improved_at = k_new;
    best->rr = rr_new;
    best->is_current = true;
    *spare = previous;
  } else if (best->is_current) {
    best->is_current = false;
    *spare = *set_aside;
    *set_aside = previous;
  } else {
    *spare = previous;
  }
}

struct StartingResidual {
  double bb;  // squared norm of the right-hand side
  double rz;  // r . z
  double rr;  // squared residual
};

// r = b - A x, z = r / M and p = z at the initial guess.
StartingResidual start_iteration(const FairSystem* sys, const double* x, FairScratch* s) {
  const int64_t* fl = s->free_list;
  const int64_t f = sys->f;
  double *r = s->r, *z = s->z, *p = s->p, *q = s->q;
  const double *b = s->b, *M = s->M;
  system_apply(sys, x, q);
  double bb = 0.0, rz = 0.0;
  for (int64_t t = 0; t < f; ++t) {
    const int64_t i = fl[t];
    r[i] = b[i] - q[i];
    z[i] = r[i] / M[i];
    p[i] = z[i];
    bb += b[i] * b[i];
    rz += r[i] * z[i];
  }
  return StartingResidual{bb, rz, dot_free(r, r, fl, f)};
}

// The Jacobi-preconditioned conjugate gradient (the preconditioner is the
// system's diagonal) on coordinate c. It stops when the
// residual meets the tolerance, after cg_max iterations, or once the residual
// has not improved for stagnation_window iterations; it returns the iterate
// with the smallest residual reached. A breakdown (p.Ap = 0, or a non-finite
// step, residual or iterate, which a singular or indefinite system gives)
// ends the iteration as well, so that no NaN or infinity ever reaches work.
// The residual reported is that of the iterate returned. A solve that meets
// the tolerance returns its last iterate: every earlier one was above it.
CoordinateResult solve_coordinate(const FairSystem* sys, const double* anchor, double* work,
                                  int c, FairScratch* s) {
  const int64_t* fl = s->free_list;
  const int64_t f = sys->f;
  double* x = s->x;
  double* z = s->z;
  double *r = s->r, *p = s->p, *q = s->q;
  const double* M = s->M;
  for (int64_t t = 0; t < f; ++t) x[fl[t]] = work[3 * fl[t] + c];
  system_rhs(sys, anchor, work, c, s->b);
  const StartingResidual start = start_iteration(sys, x, s);
  const double threshold = g_par.cg_tol * g_par.cg_tol * start.bb;
  double rz = start.rz, rr = start.rr;
  BestIterate best = {rr, 0, true};
  // The right-hand side is not read again: its array holds the best iterate
  // whenever a later one is current, so that keeping it takes no memory.
  double* set_aside = s->b;
  const int64_t window = stagnation_window(f);

  int64_t k = 0;
  if (rr > threshold) {
    while (k < g_par.cg_max) {
      system_apply(sys, p, q);
      const double pq = dot_free(p, q, fl, f);
      const double alpha = rz / pq;
      if (pq == 0.0 || !std::isfinite(pq) || !std::isfinite(alpha)) break;
      // The new iterate goes to z, which is recomputed below anyway, so that
      // x survives a step that turns out not to be finite.
      double rr_new = 0.0, x_sum = 0.0;
      for (int64_t t = 0; t < f; ++t) {
        const int64_t i = fl[t];
        z[i] = x[i] + alpha * p[i];
        x_sum += z[i];
        r[i] -= alpha * q[i];
        rr_new += r[i] * r[i];
      }
      if (!std::isfinite(rr_new) || !std::isfinite(x_sum)) break;
      advance_iterate(rr_new, k + 1, &best, &x, &z, &set_aside);
      rr = rr_new;
      double rz_new = 0.0;
      for (int64_t t = 0; t < f; ++t) {
        const int64_t i = fl[t];
        z[i] = r[i] / M[i];
        rz_new += r[i] * z[i];
      }
      const double beta = rz_new / rz;
      k += 1;
      // x is a finite iterate, but no further direction can be formed.
      if (!std::isfinite(beta)) break;
      for (int64_t t = 0; t < f; ++t) {
        const int64_t i = fl[t];
        p[i] = z[i] + beta * p[i];
      }
      if (rr <= threshold || k - best.improved_at >= window) break;
      rz = rz_new;
    }
  }

  const double* result = best.is_current ? x : set_aside;
  for (int64_t t = 0; t < f; ++t) work[3 * fl[t] + c] = result[fl[t]];
  return CoordinateResult{k, start.bb == 0.0 ? 0.0 : sqrt(best.rr / start.bb)};
}

struct DeviationStats {
  double median;
  double max;
};

// Distances of the free vertices from their anchors: median and largest.
DeviationStats deviations(const double* anchor, const double* work, const int64_t* free_list,
                          int64_t f, double* dev) {
  for (int64_t t = 0; t < f; ++t) {
    const int64_t i = free_list[t];
    const double dx = work[3 * i] - anchor[3 * i];
    const double dy = work[3 * i + 1] - anchor[3 * i + 1];
    const double dz = work[3 * i + 2] - anchor[3 * i + 2];
    dev[t] = sqrt(dx * dx + dy * dy + dz * dz);
  }
  if (f == 0) return DeviationStats{0.0, 0.0};
  // The middle entries and the largest of the sorted list, without sorting
  // it: entry f / 2 put in its place, those before it below, those after
  // it above.
  auto below = [](double a, double b) { return cmp_double2(&a, &b) < 0; };
  double* middle = dev + f / 2;
  std::nth_element(dev, middle, dev + f, below);
  const double median = f % 2 == 1 ? *middle : 0.5 * (*std::max_element(dev, middle, below) + *middle);
  return DeviationStats{median, *std::max_element(middle, dev + f, below)};
}

// The report line of a solve: how it was solved ("CG N iterations" or
// "Cholesky"), the worst relative residual of the three coordinates and
// the deviations from the anchors.
void report_solve(const char* label, int64_t nfree, const char* how, double worst,
                  const DeviationStats& dev, double t_start) {
  fprintf(stderr,
          "  %s : %lld sommets libres, %s (3 coordonnees), residu relatif max "
          "%.1e, ecart a la position remaillee median %.3f / max %.3f mm, %.2f s\n",
          label, static_cast<long long>(nfree), how, worst, dev.median, dev.max,
          omp_get_wtime() - t_start);
}

// The higher orders' solve by factorisation, in the scratch's factor (made
// at its first solve, kept for the next ones): each coordinate's
// right-hand side as the conjugate gradient forms it, solved, its true
// relative residual measured with the same product. False, with work as it
// was, when the factorisation cannot be made or its solution is not
// finite; the conjugate gradient then solves.
bool direct_solve(const FairSystem* sys, const double* anchor, double* work, FairScratch* s,
                  double* worst) {
  if (!s->factor) s->factor = plate_factor_new();
  if (!s->factor || !plate_factorise(s->factor, sys->lap, sys->is_free, &sys->rows,
                                     sys->free_list, sys->f, sys->order, sys->weight))
    return false;
  const int64_t* fl = sys->free_list;
  // M, the conjugate gradient's, is free while the factor solves.
  double* const rhs[3] = {s->b, s->r, s->M};
  double* const solved[3] = {s->x, s->p, s->z};
  for (int c = 0; c < 3; ++c) system_rhs(sys, anchor, work, c, rhs[c]);
  if (!plate_factor_solve(s->factor, fl, sys->f, rhs, solved)) return false;
  double residual[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    system_apply(sys, solved[c], s->q);
    double rr = 0.0, bb = 0.0, sum = 0.0;
    for (int64_t t = 0; t < sys->f; ++t) {
      const int64_t i = fl[t];
      rr += (rhs[c][i] - s->q[i]) * (rhs[c][i] - s->q[i]);
      bb += rhs[c][i] * rhs[c][i];
      sum += solved[c][i];
    }
    if (!std::isfinite(sum) || !std::isfinite(rr)) return false;
    residual[c] = bb == 0.0 ? 0.0 : sqrt(rr / bb);
  }
  *worst = 0.0;
  for (int c = 0; c < 3; ++c) {
    for (int64_t t = 0; t < sys->f; ++t) work[3 * fl[t] + c] = solved[c][fl[t]];
    if (residual[c] > *worst) *worst = residual[c];
  }
  return true;
}

// The smoothing step's two arrays, released if the solve fails.
struct SmoothingBuffers {
  uint8_t* is_free = nullptr;
  double* faired = nullptr;
  ~SmoothingBuffers() {
    free(is_free);
    free(faired);
  }
};

}  // namespace

void smooth_matvec(const Laplacian* lap, const uint8_t* is_free, const double* x, double* y,
                   const int64_t* free_list, int64_t count, double weight) {
  const int64_t* row_start = lap->row_start;
  const int32_t* col = lap->col;
  const double* val = lap->val;
  for (int64_t t = 0; t < count; ++t) {
    const int64_t i = free_list[t];
    double pull = 0.0;
    for (int64_t e = row_start[i]; e < row_start[i + 1]; ++e) {
      const int32_t j = col[e];
      if (is_free[j]) pull += val[e] * weight * x[j];
    }
    y[i] = (lap->diag[i] * weight + lap->area[i]) * x[i] - pull;
  }
}

int cmp_double2(const void* a, const void* b) {
  const double u = *static_cast<const double*>(a);
  const double v = *static_cast<const double*>(b);
  if (u < v) return -1;
  if (u > v) return 1;
  return 0;
}

void fair_scratch_init(FairScratch* s, int64_t n, int64_t nfree_max) {
  *s = FairScratch{};
  s->n = n;
  s->nfree_max = nfree_max;
  s->order = fairing_order();
  s->x = cg_array(n);
  s->r = cg_array(n);
  s->z = cg_array(n);
  s->p = cg_array(n);
  s->q = cg_array(n);
  s->M = cg_array(n);
  s->b = cg_array(n);
  s->free_list =
      static_cast<int64_t*>(alloc_or_fail(bytes_for(nfree_max + 1, sizeof(int64_t)), k_oom_cg));
  s->deviation = cg_array(nfree_max + 1);
  if (s->order == 1) return;
  s->plate_rows = static_cast<int64_t*>(alloc_or_fail(bytes_for(n, sizeof(int64_t)), k_oom_cg));
  s->plate_h = cg_array(n);
  s->plate_mark = static_cast<uint8_t*>(alloc_or_fail(bytes_for(n, 1), k_oom_cg));
  if (s->order == 2) return;
  s->plate_reach = static_cast<int64_t*>(alloc_or_fail(bytes_for(n, sizeof(int64_t)), k_oom_cg));
  s->plate_g = cg_array(n);
}

void fair_scratch_free(FairScratch* s) {
  free(s->x);
  free(s->r);
  free(s->z);
  free(s->p);
  free(s->q);
  free(s->M);
  free(s->b);
  free(s->free_list);
  free(s->deviation);
  free(s->plate_rows);
  free(s->plate_h);
  free(s->plate_mark);
  free(s->plate_reach);
  free(s->plate_g);
  plate_factor_free(s->factor);
  *s = FairScratch{};
}

void fair_solve(FairScratch* scratch, const Laplacian* lap, const uint8_t* is_free,
                const double* anchor, double* work, int64_t nfree, const char* label,
                double weight) {
  const double t_start = omp_get_wtime();
  FairScratch& s = *scratch;
  // The caller's count is printed and sizes the lists: it must be the
  // number of free vertices, and the scratch must have room for them.
  assert(lap->n == s.n && nfree <= s.nfree_max && count_matches(is_free, lap->n, nfree));
  const int64_t f = list_free_vertices(is_free, lap->n, s.free_list);
  const FairSystem sys = fair_system(lap, is_free, weight, &s, f);
  double worst = 0.0;
  if (sys.order > 1 && f > 0 && direct_solve(&sys, anchor, work, &s, &worst)) {
    report_solve(label, nfree, "Cholesky", worst, deviations(anchor, work, s.free_list, f, s.deviation),
                 t_start);
    return;
  }
  build_preconditioner(&sys, s.M);

  long long iterations = 0;
  for (int c = 0; c < 3; ++c) {
    const CoordinateResult res = solve_coordinate(&sys, anchor, work, c, &s);
    iterations += res.iterations;
    if (res.relative_residual > worst) worst = res.relative_residual;
  }

  char how[48];
  snprintf(how, sizeof how, "CG %lld iterations", iterations);
  report_solve(label, nfree, how, worst, deviations(anchor, work, s.free_list, f, s.deviation),
               t_start);
}

void fair_spring_cg(const Laplacian* lap, const uint8_t* is_free, const double* anchor,
                    double* work, int64_t nfree, const char* label, double weight) {
  ScratchHolder own;
  fair_scratch_init(&own.s, lap->n, nfree);
  fair_solve(&own.s, lap, is_free, anchor, work, nfree, label, weight);
}

double* smoothing_from(FairScratch* s, const Laplacian* lap, const Verts* V, int32_t np,
                       const double* start, const char* label) {
  const int64_t n = V->count;
  SmoothingBuffers buf;
  buf.is_free = static_cast<uint8_t*>(zalloc_or_fail(bytes_for(n, 1), k_oom_smoothing));
  for (int64_t i = np; i < n; ++i) buf.is_free[i] = 1;
  buf.faired =
      static_cast<double*>(alloc_or_fail(bytes_for(n, 3 * sizeof(double)), k_oom_smoothing));
  memcpy(buf.faired, start, bytes_for(n, 3 * sizeof(double)));
  if (!s->x) fair_scratch_init(s, n, n - np);
  fair_solve(s, lap, buf.is_free, V->pos, buf.faired, n - np, label, g_par.radius * g_par.radius);
  double* faired = buf.faired;
  buf.faired = nullptr;
  return faired;
}

double* smoothing_step(FairScratch* s, const Laplacian* lap, const Verts* V, int32_t np) {
  char label[64];
  snprintf(label, sizeof label, "lissage (rayon %g mm)", g_par.radius);
  return smoothing_from(s, lap, V, np, V->pos, label);
}
