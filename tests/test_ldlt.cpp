// The supernodal LDL^T: solutions against a dense elimination on matrices
// whose factors have narrow and wide supernodes, updates between them
// across the tree, and pivots it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fair/fair.h"
#include "fair/ldlt.h"
#include "fair/ldlt_kernels.h"

namespace {

// A symmetric matrix written out in full, row-major.
struct Dense {
  int n;
  std::vector<double> a;
  explicit Dense(int size) : n(size), a(static_cast<size_t>(size) * size, 0.0) {}
  double& at(int i, int j) { return a[static_cast<size_t>(i) * n + j]; }
  double at(int i, int j) const { return a[static_cast<size_t>(i) * n + j]; }
  void set(int i, int j, double v) {
    at(i, j) = v;
    at(j, i) = v;
  }
};

// Its lower triangle by columns, the diagonal always held, the other
// entries where they are not 0.
struct Lower {
  std::vector<int> start, row;
  std::vector<double> value;
  explicit Lower(const Dense& d) {
    start.push_back(0);
    for (int j = 0; j < d.n; ++j) {
      for (int i = j; i < d.n; ++i) {
        if (i != j && d.at(i, j) == 0.0) continue;
        row.push_back(i);
        value.push_back(d.at(i, j));
      }
      start.push_back(static_cast<int>(row.size()));
    }
  }
};

// x = A^-1 b by Gaussian elimination with partial pivoting.
std::vector<double> dense_solve(const Dense& d, std::vector<double> b) {
  const int n = d.n;
  std::vector<double> m = d.a;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(m[r * n + c]) > std::fabs(m[p * n + c])) p = r;
    for (int k = 0; k < n; ++k) std::swap(m[c * n + k], m[p * n + k]);
    std::swap(b[c], b[p]);
    for (int r = c + 1; r < n; ++r) {
      const double f = m[r * n + c] / m[c * n + c];
      for (int k = c; k < n; ++k) m[r * n + k] -= f * m[c * n + k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < n; ++k) s -= m[r * n + k] * x[k];
    x[r] = s / m[r * n + r];
  }
  return x;
}

Dense tridiagonal(int n) {
  Dense d(n);
  for (int i = 0; i < n; ++i) {
    d.set(i, i, 4.0 + 0.1 * i);
    if (i + 1 < n) d.set(i, i + 1, -1.0 - 0.05 * i);
  }
  return d;
}

Dense full(int n) {
  Dense d(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) d.set(i, j, i == j ? n + 2.0 : 1.0 / (1.0 + i + j));
  return d;
}

Dense diagonal(int n) {
  Dense d(n);
  for (int i = 0; i < n; ++i) d.set(i, i, 1.0 + i);
  return d;
}

// The five-point Laplacian of a k x k grid plus the identity, in the
// grid's own order: its factor fills in a band, with supernodes of many
// widths updating one another.
Dense grid(int k) {
  Dense d(k * k);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      const int v = a * k + b;
      d.set(v, v, 5.0);
      if (a + 1 < k) d.set(v, v + k, -1.0);
      if (b + 1 < k) d.set(v, v + 1, -1.0);
    }
  return d;
}

// A dense last row and column over a diagonal: every column updates the
// last one.
Dense arrow(int n) {
  Dense d(n);
  for (int i = 0; i < n; ++i) d.set(i, i, 2.0 + i);
  for (int i = 0; i + 1 < n; ++i) d.set(n - 1, i, 0.5);
  d.set(n - 1, n - 1, 2.0 * n);
  return d;
}

// B B^T + n I for a sparse B with a few entries per row at places drawn
// from a fixed sequence.
Dense scattered(int n) {
  Dense b(n);
  uint64_t state = 12345;
  auto draw = [&state](int range) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(range));
  };
  std::vector<double> bm(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int t = 0; t < 3; ++t) bm[i * n + draw(n)] = 1.0 + draw(5);
  Dense d(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) s += bm[i * n + k] * bm[j * n + k];
      d.set(i, j, s);
    }
  return d;
}

// Three right-hand sides of n entries.
std::vector<std::vector<double>> three_sides(int n) {
  std::vector<std::vector<double>> b(3, std::vector<double>(n));
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i) b[k][i] = std::sin(1.0 + 0.7 * i + 2.1 * k) + 0.3 * k;
  return b;
}

// ldlt_solve of the three, interleaved for it and taken apart again.
std::vector<std::vector<double>> solved(const SupernodalLdlt& F, std::vector<std::vector<double>> b) {
  const int n = F.n;
  std::vector<double> x(3 * static_cast<size_t>(n));
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i) x[3 * i + k] = b[k][i];
  ldlt_solve(&F, x.data());
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i) b[k][i] = x[3 * i + k];
  return b;
}

// L D L^T x = b for one right-hand side, one column of the factor at a
// time: forward, each column j subtracts L(i, j) x_j from the rows i below
// it; then the pivots; then backward, x_j less the sum of L(i, j) x_i over
// its rows i in ascending order. The order the solve's sums must keep,
// whatever passes it makes over the factor.
std::vector<double> column_by_column(const SupernodalLdlt& F, std::vector<double> x) {
  struct Column {
    int j;
    const int* rows;  // below the diagonal
    const double* l;  // L(rows[q], j)
    int len;
  };
  std::vector<Column> columns;
  for (size_t s = 0; s + 1 < F.super_start.size(); ++s) {
    const int m = F.rows_start[s + 1] - F.rows_start[s];
    for (int c = 0; c < F.super_start[s + 1] - F.super_start[s]; ++c)
      columns.push_back(Column{F.super_start[s] + c, F.rows.data() + F.rows_start[s] + c + 1,
                               F.panel.data() + F.panel_start[s] + static_cast<long>(c) * m + c + 1,
                               m - c - 1});
  }
  for (const Column& c : columns)
    for (int q = 0; q < c.len; ++q) x[c.rows[q]] -= c.l[q] * x[c.j];
  for (int j = 0; j < F.n; ++j) x[j] /= F.d[j];
  for (auto c = columns.rbegin(); c != columns.rend(); ++c) {
    double sum = x[c->j];
    for (int q = 0; q < c->len; ++q) sum -= c->l[q] * x[c->rows[q]];
    x[c->j] = sum;
  }
  return x;
}

// The kernels against plain loops that form each entry in the order they
// promise, bit for bit, whichever build of them the processor runs: on
// columns of every length around the four-row packs and every count
// around the four-column groups, with values of many magnitudes, so that
// any other grouping of the sums shows in the last bits.
struct KernelCase {
  int columns, count, len;
};

std::vector<KernelCase> kernel_cases() {
  std::vector<KernelCase> cases;
  for (int columns = 1; columns <= 4; ++columns)
    for (const int count : {0, 1, 3, 4, 5, 8, 11})
      for (const int len : {4, 5, 7, 8, 9, 13, 16})
        cases.push_back(KernelCase{columns, count, len});
  return cases;
}

std::vector<double> varied_values(size_t n, double phase) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(phase + 1.3 * i) * std::exp2(std::sin(0.7 * i) * 30.0);
  return v;
}

// Entry q of the column with factors a: start less the products of the
// columns of x, four after four summed in pairs, the rest one at a time.
double grouped_sum(double start, const std::vector<double>& x, long stride, const double* a,
                   int count, int q) {
  double u = start;
  int k = 0;
  for (; k + 4 <= count; k += 4)
    u = u - ((x[k * stride + q] * a[k] + x[(k + 1) * stride + q] * a[k + 1]) +
             (x[(k + 2) * stride + q] * a[k + 2] + x[(k + 3) * stride + q] * a[k + 3]));
  for (; k < count; ++k) u = u - x[k * stride + q] * a[k];
  return u;
}

// Four columns' factors, count + 1 each.
struct Factors {
  std::vector<double> a[4];
  const double* p[4];
  Factors(int count, double phase) {
    for (int i = 0; i < 4; ++i) {
      a[i] = varied_values(static_cast<size_t>(count) + 1, phase + i);
      p[i] = a[i].data();
    }
  }
};

std::string describe(const KernelCase& c) {
  return std::to_string(c.columns) + " columns, count " + std::to_string(c.count) + ", length " +
         std::to_string(c.len);
}

TEST(LdltKernels, UpdateAddsTheGroupedSumsAtTheRowsGiven) {
  for (const KernelCase& c : kernel_cases()) {
    SCOPED_TRACE(describe(c));
    const long stride = c.len + 3;
    const std::vector<double> x = varied_values(static_cast<size_t>(stride) * (c.count + 1), 0.2);
    const Factors f(c.count, 1.0);
    const double* const* ap = f.p;
    // The rows land spread out and reversed among twice as many places.
    std::vector<int> at(static_cast<size_t>(c.len));
    for (int q = 0; q < c.len; ++q) at[q] = 2 * (c.len - 1 - q) + q % 2;
    const std::vector<double> before = varied_values(2 * static_cast<size_t>(c.len) * 4, 3.0);
    std::vector<double> after = before;
    double* target[4];
    for (int i = 0; i < 4; ++i) target[i] = after.data() + 2 * c.len * i;
    std::vector<double> expected = before;
    for (int i = 0; i < c.columns; ++i)
      for (int q = i; q < c.len; ++q)
        expected[2 * c.len * i + at[q]] += grouped_sum(0.0, x, stride, ap[i], c.count, q);
    const std::vector<double> start = after;
    for (const bool ahead : {false, true}) {
      after = start;
      ldlt_add_update(c.columns, x.data(), stride, ap, c.count, c.len, target, at.data(), ahead);
      EXPECT_EQ(after, expected) << "ahead " << ahead;
    }
  }
}

TEST(LdltKernels, SubtractionsKeepTheirOrderAndTheEntriesAboveTheDiagonal) {
  for (const KernelCase& c : kernel_cases()) {
    SCOPED_TRACE(describe(c));
    const long stride = c.len + 1;
    const std::vector<double> x = varied_values(static_cast<size_t>(stride) * (c.count + 1), 0.4);
    const Factors f(c.count, 2.0);
    const double* const* ap = f.p;
    const std::vector<double> before = varied_values(static_cast<size_t>(c.len) * 4, 5.0);
    std::vector<double> grouped = before, in_turn = before;
    double* y[4];
    for (int i = 0; i < 4; ++i) y[i] = grouped.data() + c.len * i;
    ldlt_subtract_columns(c.columns, y, x.data(), stride, ap, c.count, c.len);
    ldlt_subtract_in_turn(in_turn.data(), x.data(), stride, ap[0], c.count, c.len);
    std::vector<double> expected_grouped = before, expected_in_turn = before;
    for (int i = 0; i < c.columns; ++i)
      for (int q = i; q < c.len; ++q)
        expected_grouped[c.len * i + q] = grouped_sum(before[c.len * i + q], x, stride, ap[i], c.count, q);
    for (int q = 0; q < c.len; ++q)
      for (int k = 0; k < c.count; ++k) expected_in_turn[q] -= x[k * stride + q] * ap[0][k];
    EXPECT_EQ(grouped, expected_grouped);
    EXPECT_EQ(in_turn, expected_in_turn);
    std::vector<double> divided = before, expected_divided = before;
    ldlt_divide(divided.data(), c.len, ap[1][0]);
    for (int q = 0; q < c.len; ++q) expected_divided[q] /= ap[1][0];
    EXPECT_EQ(divided, expected_divided);
  }
}

// A dense first row and column over a diagonal: in this order every
// column fills in, eliminated last the hub fills nothing.
Dense hub_first(int n) {
  Dense d(n);
  for (int i = 0; i < n; ++i) d.set(i, i, 2.0 + i);
  for (int i = 1; i < n; ++i) d.set(i, 0, 0.5);
  d.set(0, 0, 2.0 * n);
  return d;
}

struct NamedMatrix {
  const char* what;
  Dense matrix;
};

// The patterns the factor is tested on: banded, dense, empty below the
// diagonal, a grid, arrows with the dense row last and first, scattered.
std::vector<NamedMatrix> test_matrices() {
  return {{"tridiagonal", tridiagonal(13)}, {"full", full(11)},           {"diagonal", diagonal(6)},
          {"grid", grid(9)},                {"arrow", arrow(10)},         {"hub first", hub_first(12)},
          {"scattered", scattered(41)}};
}

TEST(SupernodalLdlt, SolvesAsTheDenseEliminationDoes) {
  for (const NamedMatrix& c : test_matrices()) {
    SCOPED_TRACE(c.what);
    const Lower L(c.matrix);
    const int n = c.matrix.n;
    SupernodalLdlt F;
    ldlt_analyse(&F, n, L.start.data(), L.row.data());
    ASSERT_TRUE(ldlt_factorise(&F, L.start.data(), L.row.data(), L.value.data()));
    const std::vector<std::vector<double>> b = three_sides(n), x = solved(F, b);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const std::vector<double> expected = dense_solve(c.matrix, b[k]);
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x[k][i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << i;
      // Bit for bit, whatever the other two hold.
      EXPECT_EQ(x[k], column_by_column(F, b[k]));
    }
  }
}

// Per column j, the rows i > j of L(i, j) != 0 for this pattern, by the
// elimination written out: column j's rows fill in each other's columns.
std::vector<std::vector<bool>> fill_pattern(const Dense& d) {
  const int n = d.n;
  std::vector<std::vector<bool>> below(n, std::vector<bool>(n, false));
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) below[j][i] = d.at(i, j) != 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i)
      for (int k = i + 1; k < n && below[j][i]; ++k)
        if (below[j][k]) below[i][k] = true;
  return below;
}

// The analysis gives each supernode the rows of its last column of L
// below its columns, none more, and every other column's rows lie among
// them: the panels hold the whole factor.
TEST(SupernodalLdlt, PanelsHoldTheRowsOfTheElimination) {
  for (const NamedMatrix& c : test_matrices()) {
    SCOPED_TRACE(c.what);
    const Lower L(c.matrix);
    SupernodalLdlt F;
    ldlt_analyse(&F, c.matrix.n, L.start.data(), L.row.data());
    const std::vector<std::vector<bool>> below = fill_pattern(c.matrix);
    for (size_t s = 0; s + 1 < F.super_start.size(); ++s) {
      const int first = F.super_start[s], last = F.super_start[s + 1] - 1;
      std::vector<int> expected, held;
      for (int i = first; i <= last; ++i) expected.push_back(i);
      for (int i = last + 1; i < c.matrix.n; ++i)
        if (below[last][i]) expected.push_back(i);
      for (int q = F.rows_start[s]; q < F.rows_start[s + 1]; ++q) held.push_back(F.rows[q]);
      EXPECT_EQ(held, expected) << "supernode " << s;
      for (int j = first; j < last; ++j)
        for (int i = last + 1; i < c.matrix.n; ++i)
          if (below[j][i]) {
            EXPECT_TRUE(below[last][i]) << j << ", " << i;
          }
      EXPECT_EQ(F.panel_start[s + 1] - F.panel_start[s],
                static_cast<long>(expected.size()) * (last - first + 1));
    }
  }
}

// The matrix's columns and rows moved to their places in elimination order.
Dense permuted(const Dense& d, const std::vector<int>& new_index) {
  Dense p(d.n);
  for (int i = 0; i < d.n; ++i)
    for (int j = 0; j < d.n; ++j) p.at(new_index[i], new_index[j]) = d.at(i, j);
  return p;
}

// The stored entries of the factor of the matrix in its given order.
long factor_size(const Dense& d) {
  const Lower L(d);
  SupernodalLdlt F;
  ldlt_analyse(&F, d.n, L.start.data(), L.row.data());
  return F.panel_start.back();
}

// The fill-reducing order is a permutation, the factor of the matrix in
// that order solves the matrix's own system, and a dense row and column
// (hub >= 0) go last, where they fill nothing.
TEST(FillReducingOrder, PermutesSoThatTheFactorSolvesTheGivenSystem) {
  struct Case {
    const char* what;
    Dense matrix;
    int hub;
  };
  const Case cases[] = {{"tridiagonal", tridiagonal(13), -1}, {"full", full(11), -1},
                        {"diagonal", diagonal(6), -1},        {"grid", grid(9), -1},
                        {"arrow", arrow(10), 9},              {"hub first", hub_first(12), 0},
                        {"scattered", scattered(41), -1},     {"one", diagonal(1), -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.matrix.n;
    const Lower L(c.matrix);
    std::vector<int> new_index(n, -1);
    ASSERT_TRUE(fill_reducing_order(n, L.start.data(), L.row.data(), new_index.data()));
    std::vector<int> seen(n, 0);
    for (int i = 0; i < n; ++i) {
      ASSERT_GE(new_index[i], 0);
      ASSERT_LT(new_index[i], n);
      ASSERT_EQ(seen[new_index[i]]++, 0) << "place given twice: " << new_index[i];
    }
    const Dense in_order = permuted(c.matrix, new_index);
    const Lower P(in_order);
    SupernodalLdlt F;
    ldlt_analyse(&F, n, P.start.data(), P.row.data());
    ASSERT_TRUE(ldlt_factorise(&F, P.start.data(), P.row.data(), P.value.data()));
    const std::vector<std::vector<double>> b = three_sides(n);
    std::vector<std::vector<double>> in_place(3, std::vector<double>(n));
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < n; ++i) in_place[k][new_index[i]] = b[k][i];
    const std::vector<std::vector<double>> x = solved(F, in_place);
    for (int k = 0; k < 3; ++k) {
      const std::vector<double> expected = dense_solve(c.matrix, b[k]);
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x[k][new_index[i]], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << i;
    }
    if (c.hub >= 0) {
      EXPECT_EQ(new_index[c.hub], n - 1);
    }
  }
  // Eliminated first, the hub fills the whole factor.
  const Dense hub = hub_first(12);
  const Lower L(hub);
  std::vector<int> new_index(12);
  ASSERT_TRUE(fill_reducing_order(12, L.start.data(), L.row.data(), new_index.data()));
  EXPECT_LT(factor_size(permuted(hub, new_index)), factor_size(hub));
}

// The same structure factorised again with other values gives the
// solution of those values: nothing of the first values is left over.
TEST(SupernodalLdlt, RefactorisedValuesReplaceTheFormerOnes) {
  const Dense first = grid(7);
  Dense second = grid(7);
  for (int i = 0; i < second.n; ++i) second.at(i, i) = 6.0 + 0.01 * i;
  const Lower a(first), b(second);
  ASSERT_EQ(a.row, b.row);
  SupernodalLdlt F;
  ldlt_analyse(&F, first.n, a.start.data(), a.row.data());
  ASSERT_TRUE(ldlt_factorise(&F, a.start.data(), a.row.data(), a.value.data()));
  ASSERT_TRUE(ldlt_factorise(&F, b.start.data(), b.row.data(), b.value.data()));
  const std::vector<std::vector<double>> rhs = three_sides(second.n), x = solved(F, rhs);
  for (int k = 0; k < 3; ++k) {
    const std::vector<double> expected = dense_solve(second, rhs[k]);
    for (int i = 0; i < second.n; ++i) EXPECT_NEAR(x[k][i], expected[i], 1e-12) << i;
  }
}

// A pivot that comes out 0 (a singular matrix) or not finite ends the
// factorisation with false rather than with infinities in the factor.
TEST(SupernodalLdlt, RefusesZeroAndNonFinitePivots) {
  struct Case {
    const char* what;
    double corner;  // entry (1, 1) of [[1, 1], [1, corner]] over a grid block
  };
  const Case cases[] = {{"zero pivot", 1.0}, {"not a number", NAN}, {"infinite", INFINITY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dense d = grid(3);
    Dense m(d.n + 2);
    for (int i = 0; i < d.n; ++i)
      for (int j = 0; j < d.n; ++j) m.at(i, j) = d.at(i, j);
    const int p = d.n, q = d.n + 1;
    m.set(p, p, 1.0);
    m.set(q, p, 1.0);
    m.set(q, q, c.corner);
    m.set(q, 0, 0.0);
    const Lower L(m);
    SupernodalLdlt F;
    ldlt_analyse(&F, m.n, L.start.data(), L.row.data());
    EXPECT_FALSE(ldlt_factorise(&F, L.start.data(), L.row.data(), L.value.data()));
  }
}

}  // namespace
