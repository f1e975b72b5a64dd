// Thin-plate and third-order fairing: the pieces of the bi- and
// tri-Laplacian systems that the conjugate gradient works with.
//
// Thin plate (order 2). Energy, per coordinate, over the free vertices x:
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
//
// Third order. The thin plate spreads the bending a hole needs evenly over
// the patch, so where the wall is flat up to the contour and the truth
// turns inside the hole (an edge or a corner cut out), the patch already
// bends at the contour and meets the wall with a crease. The third-order
// energy replaces the curvature by its rate of change: with h = D^-1 L x
// the curvature vector at each vertex,
//   weight * sum over the edges ij of the rows r of w_ij (h_i - h_j)^2,
// the Dirichlet energy of h, whose minimiser meets the wall with the wall's
// own curvature (curvature-continuous). Its gradient gives
//   (A_F + weight L_FR D^-1 L_RR D^-1 L_RF) x_F
//     = A_F anchor_F - weight L_FR D^-1 L_R. D^-1 L x_C,
// symmetric, and positive semi-definite since h^T L h is the Dirichlet
// energy of the piecewise linear h. The fixed part reads h at the rows'
// neighbours too (the "reach": for the contour rows, the wall points one
// edge out), whose own rows need their whole ring: the operator of such a
// run holds the wall faces within two rings of the contour.
#include <cstring>

#include "fair/fair.h"

namespace {

// Which entries of y a row reads: those at free vertices, those at fixed
// ones (the others count as 0), or all.
enum Entries { FREE_ENTRIES, FIXED_ENTRIES, ALL_ENTRIES };

template <Entries which>
bool reads(const uint8_t* is_free, int64_t v) {
  return which == ALL_ENTRIES || (is_free[v] != 0) == (which == FREE_ENTRIES);
}

// (L y)_r / area_r for the `count` rows listed, from the entries of y that
// `which` names. Made for each kind of entries, so that a product that
// reads them all does not look at is_free.
template <Entries which>
void rows_over_area(const Laplacian* lap, const uint8_t* is_free, const int64_t* rows,
                    int64_t count, const double* y, int64_t stride, double* h) {
  for (int64_t t = 0; t < count; ++t) {
    const int64_t r = rows[t];
    double u = reads<which>(is_free, r) ? lap->diag[r] * y[stride * r] : 0.0;
    for (int64_t e = lap->row_start[r]; e < lap->row_start[r + 1]; ++e) {
      const int32_t j = lap->col[e];
      if (reads<which>(is_free, j)) u -= lap->val[e] * y[stride * static_cast<int64_t>(j)];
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

// y_i = area_i base_i + factor (L^T g)_i at the free vertices: the springs
// and the fairing term, of the product (base x, factor +weight) or of the
// right-hand side (base the anchors, factor -weight).
void springs_and_fairing(const Laplacian* lap, const double* base, int64_t stride,
                         const double* g, const int64_t* free_list, int64_t count, double factor,
                         double* y) {
  for (int64_t t = 0; t < count; ++t) {
    const int64_t i = free_list[t];
    y[i] = lap->area[i] * base[stride * i] + factor * transposed_row(lap, g, i);
  }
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
  rows_over_area<FREE_ENTRIES>(lap, is_free, pr->rows, pr->count, x, 1, pr->h);
  springs_and_fairing(lap, x, 1, pr->h, free_list, count, weight, y);
}

void plate_rhs(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
               const double* anchor, const double* work, int c, const int64_t* free_list,
               int64_t count, double weight, double* b) {
  rows_over_area<FIXED_ENTRIES>(lap, is_free, pr->rows, pr->count, work + c, 3, pr->h);
  springs_and_fairing(lap, anchor + c, 3, pr->h, free_list, count, -weight, b);
}

double plate_diagonal(const Laplacian* lap, int64_t i, double weight) {
  double s = lap->area[i] > 0.0 ? lap->diag[i] * lap->diag[i] / lap->area[i] : 0.0;
  for (int64_t e = lap->row_start[i]; e < lap->row_start[i + 1]; ++e) {
    const double a = lap->area[lap->col[e]];
    if (a > 0.0) s += lap->val[e] * lap->val[e] / a;
  }
  return lap->area[i] + weight * s;
}

// h over the reach from the free entries (0 beyond the rows, which no free
// vertex touches), then (L h) / area over the rows.
void triharmonic_matvec(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                        const double* x, double* y, const int64_t* free_list, int64_t count,
                        double weight) {
  rows_over_area<FREE_ENTRIES>(lap, is_free, pr->reach, pr->reach_count, x, 1, pr->h);
  rows_over_area<ALL_ENTRIES>(lap, is_free, pr->rows, pr->count, pr->h, 1, pr->g);
  springs_and_fairing(lap, x, 1, pr->g, free_list, count, weight, y);
}

void triharmonic_rhs(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                     const double* anchor, const double* work, int c, const int64_t* free_list,
                     int64_t count, double weight, double* b) {
  rows_over_area<FIXED_ENTRIES>(lap, is_free, pr->reach, pr->reach_count, work + c, 3, pr->h);
  rows_over_area<ALL_ENTRIES>(lap, is_free, pr->rows, pr->count, pr->h, 1, pr->g);
  springs_and_fairing(lap, anchor + c, 3, pr->g, free_list, count, -weight, b);
}

// K_ii = A_i + weight h^T L h with h = D^-1 L e_i, which is non-zero at i
// and its neighbours only: h is written there into `h` and cleared again.
// (An entry of row i in column i, which a face with a repeated corner
// gives, adds to h_i as it does to (L e_i)_i.)
double triharmonic_diagonal(const Laplacian* lap, int64_t i, double weight, double* h) {
  const int64_t first = lap->row_start[i], last = lap->row_start[i + 1];
  auto over_area = [lap](double u, int64_t v) { return lap->area[v] > 0.0 ? u / lap->area[v] : 0.0; };
  h[i] = over_area(lap->diag[i], i);
  for (int64_t e = first; e < last; ++e) h[lap->col[e]] += over_area(-lap->val[e], lap->col[e]);
  double s = h[i] * transposed_row(lap, h, i);
  for (int64_t e = first; e < last; ++e)
    if (lap->col[e] != i) s += h[lap->col[e]] * transposed_row(lap, h, lap->col[e]);
  h[i] = 0.0;
  for (int64_t e = first; e < last; ++e) h[lap->col[e]] = 0.0;
  return lap->area[i] + weight * s;
}
