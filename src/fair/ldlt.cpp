#include "fair/ldlt.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// The lower triangle's rows as lists of their columns left of the
// diagonal (the upper triangle's columns), ascending.
void row_lists(int n, const int* col_start, const int* row, std::vector<int>* start,
               std::vector<int>* col) {
  start->assign(static_cast<size_t>(n) + 1, 0);
  for (int j = 0; j < n; ++j)
    for (int e = col_start[j]; e < col_start[j + 1]; ++e)
      if (row[e] > j) (*start)[row[e] + 1] += 1;
  for (int i = 0; i < n; ++i) (*start)[i + 1] += (*start)[i];
  col->resize(static_cast<size_t>((*start)[n]));
  std::vector<int> fill(start->begin(), start->end() - 1);
  for (int j = 0; j < n; ++j)
    for (int e = col_start[j]; e < col_start[j + 1]; ++e)
      if (row[e] > j) (*col)[fill[row[e]]++] = j;
}

// The elimination tree (parent per column, -1 at a root), by path
// compression over the rows.
std::vector<int> elimination_tree(int n, const std::vector<int>& start, const std::vector<int>& col) {
  std::vector<int> parent(static_cast<size_t>(n), -1), ancestor(static_cast<size_t>(n), -1);
  for (int k = 0; k < n; ++k)
    for (int e = start[k]; e < start[k + 1]; ++e)
      for (int i = col[e]; i != -1 && i < k;) {
        const int next = ancestor[i];
        ancestor[i] = k;
        if (next == -1) parent[i] = k;
        i = next;
      }
  return parent;
}

// Calls visit(i) for every column i < k with L(k, i) != 0: the tree paths
// from the columns of row k of the matrix up to k. mark is per column,
// left at k for those.
template <typename Visit>
void row_pattern(int k, const std::vector<int>& start, const std::vector<int>& col,
                 const std::vector<int>& parent, std::vector<int>* mark, Visit visit) {
  (*mark)[k] = k;
  for (int e = start[k]; e < start[k + 1]; ++e)
    for (int i = col[e]; (*mark)[i] != k; i = parent[i]) {
      (*mark)[i] = k;
      visit(i);
    }
}

// Two doubles operated on at once: the same operations on each as on one
// double, so the results are those of the plain loop.
typedef double Pair __attribute__((vector_size(16)));

Pair load_pair(const double* p) {
  Pair v;
  memcpy(&v, p, sizeof v);
  return v;
}

void store_pair(double* p, Pair v) { memcpy(p, &v, sizeof v); }

// y[q] -= sum over k < count of x_k[q] a[k] for q < len, x_k = x + k
// stride: the dense product all the factorisation's work is made of. Four
// columns at a time, summed in pairs, so that y is read and written once
// per four of them, and two rows at a time.
void subtract_products(double* y, const double* x, long stride, const double* a, int count,
                       int len) {
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const double* x0 = x + k * stride;
    const double* x1 = x0 + stride;
    const double* x2 = x1 + stride;
    const double* x3 = x2 + stride;
    const double a0 = a[k], a1 = a[k + 1], a2 = a[k + 2], a3 = a[k + 3];
    const Pair b0 = {a0, a0}, b1 = {a1, a1}, b2 = {a2, a2}, b3 = {a3, a3};
    int q = 0;
    for (; q + 2 <= len; q += 2) {
      const Pair sum = (load_pair(x0 + q) * b0 + load_pair(x1 + q) * b1) +
                       (load_pair(x2 + q) * b2 + load_pair(x3 + q) * b3);
      store_pair(y + q, load_pair(y + q) - sum);
    }
    for (; q < len; ++q) y[q] -= (x0[q] * a0 + x1[q] * a1) + (x2[q] * a2 + x3[q] * a3);
  }
  for (; k < count; ++k) {
    const double* xk = x + k * stride;
    const double ak = a[k];
    for (int q = 0; q < len; ++q) y[q] -= xk[q] * ak;
  }
}

// Panel entry (r, c) of supernode s: r the position among its rows.
double* panel_at(SupernodalLdlt* F, int s, int r, int c) {
  const int m = F->rows_start[s + 1] - F->rows_start[s];
  return F->panel.data() + F->panel_start[s] + static_cast<long>(c) * m + r;
}

}  // namespace

void ldlt_analyse(SupernodalLdlt* F, int n, const int* col_start, const int* row) {
  F->n = n;
  std::vector<int> start, col;
  row_lists(n, col_start, row, &start, &col);
  const std::vector<int> parent = elimination_tree(n, start, col);
  // Entries below the diagonal per column of L, then the columns' rows.
  std::vector<int> count(static_cast<size_t>(n), 0), mark(static_cast<size_t>(n), -1);
  for (int k = 0; k < n; ++k) row_pattern(k, start, col, parent, &mark, [&](int i) { count[i] += 1; });
  // A column joins the supernode of the one before when it is that one's
  // parent and has one row fewer below the diagonal: the same rows, then.
  F->super_start.clear();
  F->super_of.assign(static_cast<size_t>(n), 0);
  for (int j = 0; j < n; ++j) {
    const bool joins = j > 0 && parent[j - 1] == j && count[j - 1] == count[j] + 1;
    if (!joins) F->super_start.push_back(j);
    F->super_of[j] = static_cast<int>(F->super_start.size()) - 1;
  }
  const int ns = static_cast<int>(F->super_start.size());
  F->super_start.push_back(n);
  F->rows_start.assign(static_cast<size_t>(ns) + 1, 0);
  F->panel_start.assign(static_cast<size_t>(ns) + 1, 0);
  for (int s = 0; s < ns; ++s) {
    const int first = F->super_start[s], width = F->super_start[s + 1] - first;
    const int m = 1 + count[first];
    // The row lists are indexed by int: a factor beyond that is as
    // much out of reach as one beyond memory.
    if (F->rows_start[s] > INT_MAX - m) throw std::bad_alloc();
    F->rows_start[s + 1] = F->rows_start[s] + m;
    F->panel_start[s + 1] = F->panel_start[s] + static_cast<long>(m) * width;
  }
  // Each supernode's rows: its first column's diagonal, then the rows k
  // whose pattern holds that column, met in ascending order.
  F->rows.resize(static_cast<size_t>(F->rows_start[ns]));
  std::vector<int> fill(F->rows_start.begin(), F->rows_start.end() - 1);
  for (int s = 0; s < ns; ++s) F->rows[fill[s]++] = F->super_start[s];
  mark.assign(static_cast<size_t>(n), -1);
  for (int k = 0; k < n; ++k)
    row_pattern(k, start, col, parent, &mark, [&](int i) {
      const int s = F->super_of[i];
      if (F->super_start[s] == i) F->rows[fill[s]++] = k;
    });
}

bool ldlt_factorise(SupernodalLdlt* F, const int* col_start, const int* row, const double* value) {
  const int n = F->n;
  const int ns = static_cast<int>(F->super_start.size()) - 1;
  F->panel.assign(static_cast<size_t>(F->panel_start[ns]), 0.0);
  F->d.assign(static_cast<size_t>(n), 0.0);
  // Per supernode: the next one a finished supernode updates, linked
  // lists of them per target, and how far into its rows each has got.
  std::vector<int> head(static_cast<size_t>(ns), -1), next(static_cast<size_t>(ns), -1);
  std::vector<int> reached(static_cast<size_t>(ns), 0);
  std::vector<int> position(static_cast<size_t>(n), -1);  // row -> its place in the current panel
  // Room for a column of the widest panel, and for a row of it.
  int widest = 0, tallest = 0;
  for (int s = 0; s < ns; ++s) {
    widest = std::max(widest, F->super_start[s + 1] - F->super_start[s]);
    tallest = std::max(tallest, F->rows_start[s + 1] - F->rows_start[s]);
  }
  std::vector<double> update(static_cast<size_t>(tallest)), scaled(static_cast<size_t>(widest));
  for (int s = 0; s < ns; ++s) {
    const int first = F->super_start[s], width = F->super_start[s + 1] - first;
    const int* srows = F->rows.data() + F->rows_start[s];
    const int m = F->rows_start[s + 1] - F->rows_start[s];
    for (int r = 0; r < m; ++r) position[srows[r]] = r;
    for (int c = 0; c < width; ++c)
      for (int e = col_start[first + c]; e < col_start[first + c + 1]; ++e)
        *panel_at(F, s, position[row[e]], c) = value[e];
    // The updates of the supernodes below whose rows reach this one's
    // columns, in the order they were linked.
    for (int dn = head[s]; dn != -1;) {
      const int after = next[dn];
      const int* drows = F->rows.data() + F->rows_start[dn];
      const int dm = F->rows_start[dn + 1] - F->rows_start[dn];
      const int dfirst = F->super_start[dn], dwidth = F->super_start[dn + 1] - dfirst;
      const int lo = reached[dn];
      int hi = lo;
      while (hi < dm && drows[hi] < first + width) hi += 1;
      for (int t = lo; t < hi; ++t) {
        // Column drows[t] of this panel loses sum_k L(r, k) d_k L(drows[t], k)
        // over the rows r from drows[t] on.
        for (int k = 0; k < dwidth; ++k) scaled[k] = F->d[dfirst + k] * *panel_at(F, dn, t, k);
        const int len = dm - t;
        for (int q = 0; q < len; ++q) update[q] = 0.0;
        subtract_products(update.data(), panel_at(F, dn, t, 0), dm, scaled.data(), dwidth, len);
        double* target = panel_at(F, s, 0, drows[t] - first);
        for (int q = 0; q < len; ++q) target[position[drows[t + q]]] += update[q];
      }
      reached[dn] = hi;
      if (hi < dm) {
        const int to = F->super_of[drows[hi]];
        next[dn] = head[to];
        head[to] = dn;
      }
      dn = after;
    }
    // The panel's own columns, left to right.
    for (int c = 0; c < width; ++c) {
      double* colc = panel_at(F, s, 0, c);
      for (int k = 0; k < c; ++k) scaled[k] = F->d[first + k] * *panel_at(F, s, c, k);
      subtract_products(colc + c, panel_at(F, s, c, 0), m, scaled.data(), c, m - c);
      const double pivot = colc[c];
      if (pivot == 0.0 || !std::isfinite(pivot)) return false;
      F->d[first + c] = pivot;
      colc[c] = 1.0;
      for (int r = c + 1; r < m; ++r) colc[r] /= pivot;
    }
    // Linked to the supernode of its first row beyond its own columns.
    reached[s] = width;
    if (width < m) {
      const int to = F->super_of[srows[width]];
      next[s] = head[to];
      head[to] = s;
    }
  }
  return true;
}

void ldlt_solve(const SupernodalLdlt* F, double* x) {
  const int ns = static_cast<int>(F->super_start.size()) - 1;
  for (int s = 0; s < ns; ++s) {
    const int first = F->super_start[s], width = F->super_start[s + 1] - first;
    const int* srows = F->rows.data() + F->rows_start[s];
    const int m = F->rows_start[s + 1] - F->rows_start[s];
    for (int c = 0; c < width; ++c) {
      const double* column = F->panel.data() + F->panel_start[s] + static_cast<long>(c) * m;
      const double xc = x[first + c];
      for (int r = c + 1; r < m; ++r) x[srows[r]] -= column[r] * xc;
    }
  }
  for (int j = 0; j < F->n; ++j) x[j] /= F->d[j];
  for (int s = ns - 1; s >= 0; --s) {
    const int first = F->super_start[s], width = F->super_start[s + 1] - first;
    const int* srows = F->rows.data() + F->rows_start[s];
    const int m = F->rows_start[s + 1] - F->rows_start[s];
    for (int c = width - 1; c >= 0; --c) {
      const double* column = F->panel.data() + F->panel_start[s] + static_cast<long>(c) * m;
      double sum = x[first + c];
      for (int r = c + 1; r < m; ++r) sum -= column[r] * x[srows[r]];
      x[first + c] = sum;
    }
  }
}
