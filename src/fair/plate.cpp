// Thin-plate fairing: the pieces of the bi-Laplacian system that the
// conjugate gradient works with.
//
// Energy, per coordinate, over the free vertices x:
//   sum over free i of area_i (x_i - anchor_i)^2
//   + weight * sum over rows r of (L x)_r^2 / area_r,
// with L the cotangent Laplacian ((L x)_r = diag_r x_r - sum_j w_rj x_j)
// and area_r the lumped area: the squared mean curvature integrated over
// the patch, plus the springs of the membrane fairing. Its gradient gives
//   (A_F + weight L_F^T D^-1 L_F) x_F = A_F anchor_F - weight L_F^T D^-1 L_C x_C,
// where F are the free columns, C the fixed ones and D the lumped areas. The
// matrix is symmetric and positive semi-definite whatever the signs of the
// weights, definite with the springs. The rows r that matter are the
// vertices that are free or next to a free one: the contour points among
// them are where the patch is held tangent to the wall, which is why the
// operator of a thin-plate run also holds the wall's faces around the
// contour. A row of no area (triangles of no area only) has no curvature to
// measure and is left out.
#include <cstring>

#include "fair/fair.h"

namespace {

// (L y)_r / area_r for the listed rows, from the entries of y at the
// vertices whose is_free byte equals `free_side` (the others count as 0).
void rows_over_area(const Laplacian* lap, const uint8_t* is_free, bool free_side,
                    const PlateRows* pr, const double* y, int64_t stride, double* h) {
  for (int64_t t = 0; t < pr->count; ++t) {
    const int64_t r = pr->rows[t];
    double u = (is_free[r] != 0) == free_side ? lap->diag[r] * y[stride * r] : 0.0;
    for (int64_t e = lap->row_start[r]; e < lap->row_start[r + 1]; ++e) {
      const int32_t j = lap->col[e];
      if ((is_free[j] != 0) == free_side) u -= lap->val[e] * y[stride * static_cast<int64_t>(j)];
    }
    h[r] = lap->area[r] > 0.0 ? u / lap->area[r] : 0.0;
  }
}

// (L^T h)_i = diag_i h_i - sum over the neighbours r of w_ir h_r (L is
// symmetric).
double transposed_row(const Laplacian* lap, const double* h, int64_t i) {
  double pull = 0.0;
  for (int64_t e = lap->row_start[i]; e < lap->row_start[i + 1]; ++e)
    pull += lap->val[e] * h[lap->col[e]];
  return lap->diag[i] * h[i] - pull;
}

}  // namespace

int64_t plate_rows(const Laplacian* lap, const int64_t* free_list, int64_t count, uint8_t* mark,
                   int64_t* rows) {
  memset(mark, 0, static_cast<size_t>(lap->n));
  for (int64_t t = 0; t < count; ++t) {
    const int64_t i = free_list[t];
    mark[i] = 1;
    for (int64_t e = lap->row_start[i]; e < lap->row_start[i + 1]; ++e) mark[lap->col[e]] = 1;
  }
  int64_t listed = 0;
  for (int64_t r = 0; r < lap->n; ++r)
    if (mark[r]) rows[listed++] = r;
  return listed;
}

void plate_matvec(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                  const double* x, double* y, const int64_t* free_list, int64_t count,
                  double weight) {
  rows_over_area(lap, is_free, true, pr, x, 1, pr->h);
  for (int64_t t = 0; t < count; ++t) {
    const int64_t i = free_list[t];
    y[i] = lap->area[i] * x[i] + weight * transposed_row(lap, pr->h, i);
  }
}

void plate_rhs(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
               const double* anchor, const double* work, int c, const int64_t* free_list,
               int64_t count, double weight, double* b) {
  rows_over_area(lap, is_free, false, pr, work + c, 3, pr->h);
  for (int64_t t = 0; t < count; ++t) {
    const int64_t i = free_list[t];
    b[i] = lap->area[i] * anchor[3 * i + c] - weight * transposed_row(lap, pr->h, i);
  }
}

double plate_diagonal(const Laplacian* lap, int64_t i, double weight) {
  double s = lap->area[i] > 0.0 ? lap->diag[i] * lap->diag[i] / lap->area[i] : 0.0;
  for (int64_t e = lap->row_start[i]; e < lap->row_start[i + 1]; ++e) {
    const double a = lap->area[lap->col[e]];
    if (a > 0.0) s += lap->val[e] * lap->val[e] / a;
  }
  return lap->area[i] + weight * s;
}
