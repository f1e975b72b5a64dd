// Direct solve of the thin-plate and third-order systems: their matrices
// assembled from the operator (K = A_F + w G^T D G for the thin plate,
// A_F + w G^T L_RR G for the third order, with G = D^-1 L_RF over the
// rows), factorised once by a sparse LDL^T (Eigen's simplicial one, with
// an approximate minimum degree ordering) and solved for the three
// coordinates. Their conjugate gradient needs thousands of iterations on
// caps of 1e4 triangles, being stiff, where the factorisation costs a few
// products. Single-threaded: the result does not depend on the thread
// count.
#define EIGEN_DONT_PARALLELIZE
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <new>
#include <vector>

#include "fair/fair.h"

namespace {

using SparseMatrix = Eigen::SparseMatrix<double>;
using Factor = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>>;

// G = D^-1 L_RF: row t of the rows, column k of the free list; a row of no
// area is left empty, as the products leave it out.
SparseMatrix rows_over_area_matrix(const Laplacian* lap, const uint8_t* is_free,
                                   const PlateRows* pr, const std::vector<int>& column,
                                   int64_t f) {
  std::vector<Eigen::Triplet<double>> entries;
  for (int64_t t = 0; t < pr->count; ++t) {
    const int64_t r = pr->rows[t];
    const double a = lap->area[r];
    if (!(a > 0.0)) continue;
    if (is_free[r]) entries.emplace_back(static_cast<int>(t), column[r], lap->diag[r] / a);
    for (int64_t e = lap->row_start[r]; e < lap->row_start[r + 1]; ++e) {
      const int32_t j = lap->col[e];
      if (is_free[j]) entries.emplace_back(static_cast<int>(t), column[j], -lap->val[e] / a);
    }
  }
  SparseMatrix G(static_cast<int>(pr->count), static_cast<int>(f));
  G.setFromTriplets(entries.begin(), entries.end());
  return G;
}

// The middle of the product: D over the rows for the thin plate, L_RR for
// the third order.
SparseMatrix middle_matrix(const Laplacian* lap, const PlateRows* pr, int order) {
  std::vector<Eigen::Triplet<double>> entries;
  const int count = static_cast<int>(pr->count);
  if (order == 2) {
    for (int t = 0; t < count; ++t) entries.emplace_back(t, t, lap->area[pr->rows[t]]);
  } else {
    std::vector<int> at(static_cast<size_t>(lap->n), -1);
    for (int t = 0; t < count; ++t) at[pr->rows[t]] = t;
    for (int t = 0; t < count; ++t) {
      const int64_t r = pr->rows[t];
      entries.emplace_back(t, t, lap->diag[r]);
      for (int64_t e = lap->row_start[r]; e < lap->row_start[r + 1]; ++e)
        if (at[lap->col[e]] >= 0) entries.emplace_back(t, at[lap->col[e]], -lap->val[e]);
    }
  }
  SparseMatrix M(count, count);
  M.setFromTriplets(entries.begin(), entries.end());
  return M;
}

}  // namespace

struct PlateFactor {
  Factor factor;
  std::vector<int> column;  // per vertex: its column, or -1 when fixed
};

PlateFactor* plate_factor(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                          const int64_t* free_list, int64_t f, int order, double weight) {
  PlateFactor* out = nullptr;
  try {
    out = new PlateFactor;
    out->column.assign(static_cast<size_t>(lap->n), -1);
    for (int64_t k = 0; k < f; ++k) out->column[free_list[k]] = static_cast<int>(k);
    const SparseMatrix G = rows_over_area_matrix(lap, is_free, pr, out->column, f);
    std::vector<Eigen::Triplet<double>> springs;
    for (int64_t k = 0; k < f; ++k)
      springs.emplace_back(static_cast<int>(k), static_cast<int>(k), lap->area[free_list[k]]);
    SparseMatrix A(static_cast<int>(f), static_cast<int>(f));
    A.setFromTriplets(springs.begin(), springs.end());
    const SparseMatrix K =
        A + weight * (SparseMatrix(G.transpose()) * (middle_matrix(lap, pr, order) * G));
    out->factor.compute(K);
    if (out->factor.info() == Eigen::Success) return out;
  } catch (const std::bad_alloc&) {
  }
  delete out;
  return nullptr;
}

bool plate_factor_solve(const PlateFactor* F, const int64_t* free_list, int64_t f,
                        const double* b, double* x) {
  try {
    Eigen::VectorXd rhs(f);
    for (int64_t k = 0; k < f; ++k) rhs[k] = b[free_list[k]];
    const Eigen::VectorXd sol = F->factor.solve(rhs);
    for (int64_t k = 0; k < f; ++k) x[free_list[k]] = sol[k];
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void plate_factor_free(PlateFactor* F) { delete F; }
