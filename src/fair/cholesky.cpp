// Direct solve of the thin-plate and third-order systems: their matrices
// K = A_F + w G^T D G for the thin plate, A_F + w G^T L_RR G for the third
// order, with G = D^-1 L_RF over the rows, factorised by a sparse LDL^T
// (Eigen's simplicial one, with an approximate minimum degree ordering)
// and solved for the three coordinates. Their conjugate gradient needs
// thousands of iterations on caps of 1e4 triangles, being stiff, where the
// factorisation costs a few products. Single-threaded: the result does not
// depend on the thread count.
//
// K is assembled straight into compressed columns, its lower triangle only
// (all the factorisation reads), each entry summed in the order a product
// of compressed-column matrices sums it: column j of a product X Y adds
// X(:, k) Y(k, j) over the entries k of Y(:, j) in ascending order. The
// ordering and the symbolic analysis depend on K's pattern alone, so a
// factor whose last matrix had the same pattern (the third order's second
// fairing: the same cap, the same free points) keeps them.
#define EIGEN_DONT_PARALLELIZE
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <new>
#include <vector>

#include "fair/fair.h"

namespace {

using SparseMatrix = Eigen::SparseMatrix<double>;
using Factor = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>>;

// A sparse matrix by compressed rows (or columns): line t holds the entries
// start[t] .. start[t + 1] - 1, by ascending index.
struct Lines {
  std::vector<int> start;
  std::vector<int> index;
  std::vector<double> value;
};

struct Entry {
  int index;
  double value;
};

bool by_index(const Entry& a, const Entry& b) { return a.index < b.index; }

// Appends one line, sorted by index, to L.
void append_line(Lines* L, std::vector<Entry>* entries) {
  std::sort(entries->begin(), entries->end(), by_index);
  for (const Entry& e : *entries) {
    L->index.push_back(e.index);
    L->value.push_back(e.value);
  }
  L->start.push_back(static_cast<int>(L->index.size()));
  entries->clear();
}

// G = D^-1 L_RF by rows: row t, column k of the free list. Its diagonal
// entry comes first and a ring entry of the same column (a face with a
// repeated corner) is added to it; a row of no area is left empty, as the
// products leave it out.
Lines rows_over_area(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                     const std::vector<int>& column) {
  Lines G;
  G.start.push_back(0);
  std::vector<Entry> row;
  for (int64_t t = 0; t < pr->count; ++t) {
    const int64_t r = pr->rows[t];
    const double a = lap->area[r];
    if (a > 0.0) {
      if (is_free[r]) row.push_back(Entry{column[r], lap->diag[r] / a});
      for (int64_t e = lap->row_start[r]; e < lap->row_start[r + 1]; ++e) {
        const int32_t j = lap->col[e];
        if (!is_free[j]) continue;
        if (j == r) row[0].value = row[0].value + -lap->val[e] / a;
        else row.push_back(Entry{column[j], -lap->val[e] / a});
      }
    }
    append_line(&G, &row);
  }
  return G;
}

// The lines of M by those of M^T: line c of the result lists, by ascending
// t, the entries (t, c) of M's lines.
Lines transposed(const Lines& M, int count) {
  Lines T;
  T.start.assign(static_cast<size_t>(count) + 1, 0);
  for (const int c : M.index) T.start[c + 1] += 1;
  for (int c = 0; c < count; ++c) T.start[c + 1] += T.start[c];
  T.index.resize(M.index.size());
  T.value.resize(M.value.size());
  std::vector<int> fill(T.start.begin(), T.start.end() - 1);
  for (size_t t = 0; t + 1 < M.start.size(); ++t)
    for (int e = M.start[t]; e < M.start[t + 1]; ++e) {
      const int at = fill[M.index[e]]++;
      T.index[at] = static_cast<int>(t);
      T.value[at] = M.value[e];
    }
  return T;
}

// The middle of the product, symmetric, by rows (= its columns): D over
// the rows for the thin plate, L_RR for the third order, whose diagonal
// entry is the row sum plus any entry of the row's own column.
Lines middle_lines(const Laplacian* lap, const PlateRows* pr, int order) {
  Lines M;
  M.start.push_back(0);
  std::vector<Entry> row;
  std::vector<int> at;
  if (order != 2) {
    at.assign(static_cast<size_t>(lap->n), -1);
    for (int64_t t = 0; t < pr->count; ++t) at[pr->rows[t]] = static_cast<int>(t);
  }
  for (int64_t t = 0; t < pr->count; ++t) {
    const int64_t r = pr->rows[t];
    if (order == 2) {
      row.push_back(Entry{static_cast<int>(t), lap->area[r]});
    } else {
      row.push_back(Entry{static_cast<int>(t), lap->diag[r]});
      for (int64_t e = lap->row_start[r]; e < lap->row_start[r + 1]; ++e) {
        const int k = at[lap->col[e]];
        if (k < 0) continue;
        if (k == t) row[0].value = row[0].value + -lap->val[e];
        else row.push_back(Entry{k, -lap->val[e]});
      }
    }
    append_line(&M, &row);
  }
  return M;
}

// Column j of X Y from the column of Y (entries k ascending, values y) and
// the columns of X: sum[i] collects X(i, k) y over k in that order, the
// first term set rather than added (as -0 stays -0); seen[i] marks the
// entries met and `touched` lists them, in the order met.
struct Accumulator {
  std::vector<double> sum;
  std::vector<uint8_t> seen;
  std::vector<int> touched;
  explicit Accumulator(int64_t size)
      : sum(static_cast<size_t>(size)), seen(static_cast<size_t>(size), 0) {}

  void add(int i, double term) {
    if (seen[i]) {
      sum[i] += term;
      return;
    }
    seen[i] = 1;
    sum[i] = term;
    touched.push_back(i);
  }

  // Moves the column out, by ascending index, and clears the marks.
  void take(std::vector<Entry>* out) {
    for (const int i : touched) {
      out->push_back(Entry{i, sum[i]});
      seen[i] = 0;
    }
    touched.clear();
    std::sort(out->begin(), out->end(), by_index);
  }
};

// X Y by columns, from X's columns and Y's columns.
Lines product(const Lines& X, int64_t x_rows, const Lines& Y) {
  Lines P;
  P.start.push_back(0);
  Accumulator acc(x_rows);
  std::vector<Entry> column;
  for (size_t j = 0; j + 1 < Y.start.size(); ++j) {
    for (int q = Y.start[j]; q < Y.start[j + 1]; ++q) {
      const int k = Y.index[q];
      const double y = Y.value[q];
      for (int e = X.start[k]; e < X.start[k + 1]; ++e) acc.add(X.index[e], X.value[e] * y);
    }
    acc.take(&column);
    for (const Entry& e : column) {
      P.index.push_back(e.index);
      P.value.push_back(e.value);
    }
    P.start.push_back(static_cast<int>(P.index.size()));
    column.clear();
  }
  return P;
}

// The lower triangle of K = A + w G^T (M G), by columns, into K: G^T's
// column k is G's row k; entry (i, j) is A_jj + w P_jj on the diagonal
// (A_jj + 0 where P has none) and 0 + w P_ij below it, as a sum of
// compressed matrices forms them.
void lower_system(const Lines& G, const Lines& MG, const Laplacian* lap, const int64_t* free_list,
                  int64_t f, double weight, SparseMatrix* K) {
  std::vector<int> start(1, 0), index;
  std::vector<double> value;
  Accumulator acc(f);
  std::vector<Entry> column;
  for (int64_t j = 0; j < f; ++j) {
    for (int q = MG.start[j]; q < MG.start[j + 1]; ++q) {
      const int k = MG.index[q];
      const double y = MG.value[q];
      for (int e = G.start[k]; e < G.start[k + 1]; ++e)
        if (G.index[e] >= j) acc.add(G.index[e], G.value[e] * y);
    }
    acc.take(&column);
    const double spring = lap->area[free_list[j]];
    const bool has_diagonal = !column.empty() && column[0].index == j;
    index.push_back(static_cast<int>(j));
    value.push_back(spring + (has_diagonal ? weight * column[0].value : 0.0));
    for (size_t c = has_diagonal ? 1 : 0; c < column.size(); ++c) {
      index.push_back(column[c].index);
      value.push_back(0.0 + weight * column[c].value);
    }
    start.push_back(static_cast<int>(index.size()));
    column.clear();
  }
  *K = SparseMatrix(static_cast<int>(f), static_cast<int>(f));
  K->resizeNonZeros(static_cast<Eigen::Index>(index.size()));
  std::copy(start.begin(), start.end(), K->outerIndexPtr());
  std::copy(index.begin(), index.end(), K->innerIndexPtr());
  std::copy(value.begin(), value.end(), K->valuePtr());
}

bool same_pattern(const SparseMatrix& K, const std::vector<int>& start,
                  const std::vector<int>& index) {
  const int cols = static_cast<int>(K.cols());
  return static_cast<int>(start.size()) == cols + 1 &&
         std::equal(start.begin(), start.end(), K.outerIndexPtr()) &&
         static_cast<int>(index.size()) == K.outerIndexPtr()[cols] &&
         std::equal(index.begin(), index.end(), K.innerIndexPtr());
}

}  // namespace

struct PlateFactor {
  Factor factor;
  std::vector<int> column;  // per vertex: its column, or -1 when fixed
  // The pattern the factor was analysed for, empty before the first.
  std::vector<int> analysed_start;
  std::vector<int> analysed_index;
  bool factorised = false;
};

PlateFactor* plate_factor_new() {
  try {
    return new PlateFactor;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool plate_factorise(PlateFactor* F, const Laplacian* lap, const uint8_t* is_free,
                     const PlateRows* pr, const int64_t* free_list, int64_t f, int order,
                     double weight) {
  F->factorised = false;
  try {
    F->column.assign(static_cast<size_t>(lap->n), -1);
    for (int64_t k = 0; k < f; ++k) F->column[free_list[k]] = static_cast<int>(k);
    const Lines G = rows_over_area(lap, is_free, pr, F->column);
    const Lines MG = product(middle_lines(lap, pr, order), pr->count,
                             transposed(G, static_cast<int>(f)));
    SparseMatrix K;
    lower_system(G, MG, lap, free_list, f, weight, &K);
    if (!same_pattern(K, F->analysed_start, F->analysed_index)) {
      F->analysed_start.clear();
      F->analysed_index.clear();
      F->factor.analyzePattern(K);
      if (F->factor.info() != Eigen::Success) return false;
      const int* outer = K.outerIndexPtr();
      F->analysed_start.assign(outer, outer + f + 1);
      F->analysed_index.assign(K.innerIndexPtr(), K.innerIndexPtr() + outer[f]);
    }
    F->factor.factorize(K);
    F->factorised = F->factor.info() == Eigen::Success;
  } catch (const std::bad_alloc&) {
    F->analysed_start.clear();
    F->analysed_index.clear();
  }
  return F->factorised;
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
