#include "fair/ldlt.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "fair/ldlt_kernels.h"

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

// The tree's columns in postorder: each subtree's columns one after the
// other, every column after its children.
std::vector<int> postorder(const std::vector<int>& parent) {
  const int n = static_cast<int>(parent.size());
  std::vector<int> head(static_cast<size_t>(n), -1), next(static_cast<size_t>(n), -1), post, stack;
  post.reserve(static_cast<size_t>(n));
  stack.reserve(static_cast<size_t>(n));
  for (int j = n - 1; j >= 0; --j) {
    if (parent[j] == -1) continue;
    next[j] = head[parent[j]];
    head[parent[j]] = j;
  }
  for (int root = 0; root < n; ++root) {
    if (parent[root] != -1) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      const int p = stack.back(), child = head[p];
      if (child == -1) {
        stack.pop_back();
        post.push_back(p);
      } else {
        head[p] = next[child];
        stack.push_back(child);
      }
    }
  }
  return post;
}

// Entries below the diagonal per column of L, without going through them.
// Row i of L holds the columns on the tree paths from those of row i's
// entries in the matrix up to i (its row subtree), so column j counts the
// row subtrees that hold it. Taking the columns in postorder, each row
// subtree's leaves come in turn: a leaf counts +1 up to the tree's root,
// and the meeting point of two consecutive leaves of a row (their lowest
// common ancestor, found by path compression over the columns taken so
// far) -1, so that each subtree's count sums the differences over it.
std::vector<int> column_counts(int n, const int* col_start, const int* row,
                               const std::vector<int>& parent) {
  const std::vector<int> post = postorder(parent);
  std::vector<int> first(static_cast<size_t>(n), -1), delta(static_cast<size_t>(n), 0);
  std::vector<int> ancestor(static_cast<size_t>(n)), max_first(static_cast<size_t>(n), -1),
      previous_leaf(static_cast<size_t>(n), -1);
  // first[j]: the place in postorder of j's first descendant.
  for (int k = 0; k < n; ++k) {
    int j = post[k];
    delta[j] = first[j] == -1 ? 1 : 0;  // a leaf of the tree holds its diagonal alone
    for (; j != -1 && first[j] == -1; j = parent[j]) first[j] = k;
  }
  for (int j = 0; j < n; ++j) ancestor[j] = j;
  for (int k = 0; k < n; ++k) {
    const int j = post[k];
    if (parent[j] != -1) delta[parent[j]] -= 1;
    for (int e = col_start[j]; e < col_start[j + 1]; ++e) {
      const int i = row[e];
      // j is a leaf of row i's subtree unless a descendant of j was one.
      if (i <= j || first[j] <= max_first[i]) continue;
      max_first[i] = first[j];
      delta[j] += 1;
      const int before = previous_leaf[i];
      previous_leaf[i] = j;
      if (before == -1) continue;
      int meet = before;
      while (meet != ancestor[meet]) meet = ancestor[meet];
      for (int q = before; q != meet;) {
        const int up = ancestor[q];
        ancestor[q] = meet;
        q = up;
      }
      delta[meet] -= 1;
    }
    if (parent[j] != -1) ancestor[j] = parent[j];
  }
  // Children come before their parents.
  for (int j = 0; j < n; ++j)
    if (parent[j] != -1) delta[parent[j]] += delta[j];
  for (int j = 0; j < n; ++j) delta[j] -= 1;
  return delta;
}

// Four doubles operated on at once: the same operations on each as on one
// double, so the results are those of the plain loop, on every processor.
// The kernels below are built twice, for processors with 256-bit vector
// operations and for the others (which take a pack in two halves), and
// the one the processor runs is chosen when the program loads: the same
// additions and products, the same bytes.
typedef double Pack __attribute__((vector_size(32)));
#define PELLUMATIC_VECTOR_CLONES __attribute__((target_clones("avx", "default")))

// Four rows (T = Pack) or one (T = double) of a column, from p on.
template <typename T>
__attribute__((always_inline)) inline void load_rows(T* v, const double* p) {
  memcpy(v, p, sizeof(T));
}

template <typename T>
__attribute__((always_inline)) inline void store_rows(double* p, const T& v) {
  memcpy(p, &v, sizeof(T));
}

// The sums the factorisation is made of, for C columns c at once (rows of
// x_k = x + k stride, read once for all C): u[c] less sum over k < count
// of x_k a[c][k], taken four columns after four, each four's products
// summed in pairs, ((x_0 a_0 + x_1 a_1) + (x_2 a_2 + x_3 a_3)), then the
// last count % 4 one at a time. Each sum stays in a register over all of
// k, and its order is the same whatever C, so whether the columns are
// summed one, two or four at a time changes no bit.
//
// With `ahead`, it asks for the rows 32 further down each column too: on
// the first pass over a panel last used long ago, out of the nearer
// caches, they then stream in while the sums run instead of each column
// being waited for in turn. (A hint only: never a fault, not even beyond
// the panel's end.)
template <int C, typename T, bool ahead = false>
__attribute__((always_inline)) inline void sum_tile(T* u, const double* x, long stride,
                                                    const double* const* a, int count) {
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const double* xk = x + k * stride;
    T x0, x1, x2, x3;
    load_rows(&x0, xk);
    load_rows(&x1, xk + stride);
    load_rows(&x2, xk + 2 * stride);
    load_rows(&x3, xk + 3 * stride);
    if (ahead)
      for (int i = 0; i < 4; ++i) __builtin_prefetch(xk + i * stride + 32, 0, 2);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c)
      u[c] = u[c] - ((x0 * a[c][k] + x1 * a[c][k + 1]) + (x2 * a[c][k + 2] + x3 * a[c][k + 3]));
  }
  for (; k < count; ++k) {
    T xk;
    load_rows(&xk, x + k * stride);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) u[c] = u[c] - xk * a[c][k];
  }
}

// Column c of an update, entry q: 0 less the sums of sum_tile, added to
// target[c][at[q]] for c <= q < len (the rows of column c from its
// diagonal on). With `ahead`, the rows further down are asked for once
// per cache line.
template <int C>
__attribute__((always_inline)) inline void update_tiles(const double* x, long stride,
                                                        const double* const* a, int count, int len,
                                                        double* const* target, const int* at,
                                                        bool ahead) {
  int q = 0;
  for (; q + 4 <= len; q += 4) {
    Pack u[C] = {};
    if (ahead && q % 8 == 0) sum_tile<C, Pack, true>(u, x + q, stride, a, count);
    else sum_tile<C>(u, x + q, stride, a, count);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r)
        if (q + r >= c) target[c][at[q + r]] += u[c][r];
  }
  for (; q < len; ++q) {
    double u[C] = {};
    sum_tile<C>(u, x + q, stride, a, count);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c)
      if (q >= c) target[c][at[q]] += u[c];
  }
}

// y[c][q] less the sums of sum_tile for c <= q < len, in place: the
// entries of column c from its diagonal on.
template <int C>
__attribute__((always_inline)) inline void subtract_tiles(double* const* y, const double* x,
                                                          long stride, const double* const* a,
                                                          int count, int len) {
  int q = 0;
  for (; q + 4 <= len; q += 4) {
    Pack u[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) load_rows(&u[c], y[c] + q);
    sum_tile<C>(u, x + q, stride, a, count);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      if (q >= c) {
        store_rows(y[c] + q, u[c]);
        continue;
      }
      for (int r = c - q; r < 4; ++r) y[c][q + r] = u[c][r];
    }
  }
  for (; q < len; ++q) {
    double u[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) u[c] = y[c][q];
    sum_tile<C>(u, x + q, stride, a, count);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c)
      if (q >= c) y[c][q] = u[c];
  }
}

}  // namespace

// update_tiles for 1 to 4 columns.
PELLUMATIC_VECTOR_CLONES
void ldlt_add_update(int columns, const double* x, long stride, const double* const* a,
                     int count, int len, double* const* target, const int* at, bool ahead) {
  switch (columns) {
    case 1: update_tiles<1>(x, stride, a, count, len, target, at, ahead); break;
    case 2: update_tiles<2>(x, stride, a, count, len, target, at, ahead); break;
    case 3: update_tiles<3>(x, stride, a, count, len, target, at, ahead); break;
    default: update_tiles<4>(x, stride, a, count, len, target, at, ahead); break;
  }
}

// subtract_tiles for 1 to 4 columns.
PELLUMATIC_VECTOR_CLONES
void ldlt_subtract_columns(int columns, double* const* y, const double* x, long stride,
                           const double* const* a, int count, int len) {
  switch (columns) {
    case 1: subtract_tiles<1>(y, x, stride, a, count, len); break;
    case 2: subtract_tiles<2>(y, x, stride, a, count, len); break;
    case 3: subtract_tiles<3>(y, x, stride, a, count, len); break;
    default: subtract_tiles<4>(y, x, stride, a, count, len); break;
  }
}

// Four columns per pass over y, and the last count % 4 one at a time.
PELLUMATIC_VECTOR_CLONES
void ldlt_subtract_in_turn(double* y, const double* x, long stride, const double* a, int count,
                           int len) {
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const double *x0 = x + k * stride, *x1 = x0 + stride, *x2 = x1 + stride, *x3 = x2 + stride;
    const double a0 = a[k], a1 = a[k + 1], a2 = a[k + 2], a3 = a[k + 3];
    int q = 0;
    for (; q + 4 <= len; q += 4) {
      Pack v, u0, u1, u2, u3;
      load_rows(&v, y + q);
      load_rows(&u0, x0 + q);
      load_rows(&u1, x1 + q);
      load_rows(&u2, x2 + q);
      load_rows(&u3, x3 + q);
      store_rows(y + q, (((v - u0 * a0) - u1 * a1) - u2 * a2) - u3 * a3);
    }
    for (; q < len; ++q) y[q] = (((y[q] - x0[q] * a0) - x1[q] * a1) - x2[q] * a2) - x3[q] * a3;
  }
  for (; k < count; ++k) {
    const double* xk = x + k * stride;
    int q = 0;
    for (; q + 4 <= len; q += 4) {
      Pack v, u;
      load_rows(&v, y + q);
      load_rows(&u, xk + q);
      store_rows(y + q, v - u * a[k]);
    }
    for (; q < len; ++q) y[q] -= xk[q] * a[k];
  }
}

PELLUMATIC_VECTOR_CLONES
void ldlt_divide(double* y, int len, double divisor) {
  int q = 0;
  for (; q + 4 <= len; q += 4) {
    Pack v;
    load_rows(&v, y + q);
    store_rows(y + q, v / divisor);
  }
  for (; q < len; ++q) y[q] /= divisor;
}

namespace {

// The tallest panel's rows.
int tallest_panel(const SupernodalLdlt* F) {
  int tallest = 0;
  for (size_t s = 0; s + 1 < F->rows_start.size(); ++s)
    tallest = std::max(tallest, F->rows_start[s + 1] - F->rows_start[s]);
  return tallest;
}

// Panel entry (r, c) of supernode s: r the position among its rows.
double* panel_at(SupernodalLdlt* F, int s, int r, int c) {
  const int m = F->rows_start[s + 1] - F->rows_start[s];
  return F->panel.data() + F->panel_start[s] + static_cast<long>(c) * m + r;
}

// The factorisation's working storage. Per supernode: linked lists of the
// finished ones that update it next (head, next) and how far into its
// rows each finished one has got (reached).
struct Workspace {
  std::vector<int> head, next, reached;
  std::vector<int> position;  // per row: its place among the current panel's rows
  std::vector<int> place;     // per row of an updating supernode: the same, from `reached` on
  std::vector<double> scaled[4];  // a row of the widest panel, times the pivots
  double* rows[4];                // where each of them starts
  explicit Workspace(const SupernodalLdlt* F) {
    const int ns = static_cast<int>(F->super_start.size()) - 1;
    head.assign(static_cast<size_t>(ns), -1);
    next.assign(static_cast<size_t>(ns), -1);
    reached.assign(static_cast<size_t>(ns), 0);
    position.assign(static_cast<size_t>(F->n), -1);
    int widest = 0;
    for (int s = 0; s < ns; ++s) widest = std::max(widest, F->super_start[s + 1] - F->super_start[s]);
    const int tallest = tallest_panel(F);
    place.resize(static_cast<size_t>(tallest));
    for (int i = 0; i < 4; ++i) {
      scaled[i].resize(static_cast<size_t>(widest));
      rows[i] = scaled[i].data();
    }
  }
};

// Links finished supernode s to the supernode of its first row beyond
// w->reached[s], the next one it updates, if any.
void link_to_next_target(const SupernodalLdlt* F, int s, Workspace* w) {
  const int m = F->rows_start[s + 1] - F->rows_start[s];
  if (w->reached[s] >= m) return;
  const int to = F->super_of[F->rows[F->rows_start[s] + w->reached[s]]];
  w->next[s] = w->head[to];
  w->head[to] = s;
}

// Rows r .. r + count - 1 of supernode s's panel, times the pivots, over
// its columns from `from` to `to` - 1, row r + i into a[i]: the factors a
// column of each row's is updated with. The rows lie side by side in each
// column, which is read once for all of them.
void scaled_rows(SupernodalLdlt* F, int s, int r, int count, int from, int to, double* const* a) {
  const int first = F->super_start[s];
  for (int k = from; k < to; ++k) {
    const double pivot = F->d[first + k];
    const double* at = panel_at(F, s, r, k);
    for (int i = 0; i < count; ++i) a[i][k] = pivot * at[i];
  }
}

// What finished supernode dn takes off supernode s: each column c of s
// among dn's rows loses sum_k L(r, k) d_k L(c, k) over dn's columns k, at
// the rows r of dn from c on (which are all rows of s). Four columns at a
// time, which then read dn's panel once.
void update_from(SupernodalLdlt* F, int s, int dn, Workspace* w) {
  const int first = F->super_start[s], last = F->super_start[s + 1];
  const int* drows = F->rows.data() + F->rows_start[dn];
  const int dm = F->rows_start[dn + 1] - F->rows_start[dn];
  const int dwidth = F->super_start[dn + 1] - F->super_start[dn];
  const int lo = w->reached[dn];
  int hi = lo;
  while (hi < dm && drows[hi] < last) hi += 1;
  for (int q = lo; q < dm; ++q) w->place[q - lo] = w->position[drows[q]];
  for (int t = lo; t < hi; t += 4) {
    const int columns = std::min(4, hi - t);
    const double* a[4];
    double* target[4];
    scaled_rows(F, dn, t, columns, 0, dwidth, w->rows);
    for (int i = 0; i < columns; ++i) {
      a[i] = w->rows[i];
      target[i] = panel_at(F, s, 0, drows[t + i] - first);
    }
    ldlt_add_update(columns, panel_at(F, dn, t, 0), dm, a, dwidth, dm - t, target,
                    w->place.data() + (t - lo), t == lo);
  }
  w->reached[dn] = hi;
  link_to_next_target(F, dn, w);
}

// Factorises supernode s's panel, its updates done: its columns left to
// right, each after those before it within the panel. Column c loses
// L(r, k) d_k L(c, k) over the columns k < c, in the order of sum_tile:
// the multiples of four below c, which are the same for the four columns
// from one multiple of four on, taken off the four at once; then, column
// by column, the last c % 4 one at a time, these being finished only
// then. False at a pivot that is zero or not finite.
bool factor_panel(SupernodalLdlt* F, int s, Workspace* w) {
  const int first = F->super_start[s], width = F->super_start[s + 1] - first;
  const int m = F->rows_start[s + 1] - F->rows_start[s];
  for (int c0 = 0; c0 < width; c0 += 4) {
    const int columns = std::min(4, width - c0);
    const double* a[4];
    double* y[4];
    scaled_rows(F, s, c0, columns, 0, c0, w->rows);
    for (int i = 0; i < columns; ++i) {
      a[i] = w->rows[i];
      y[i] = panel_at(F, s, c0, c0 + i);
    }
    ldlt_subtract_columns(columns, y, panel_at(F, s, c0, 0), m, a, c0, m - c0);
    for (int i = 0; i < columns; ++i) {
      const int c = c0 + i;
      double* colc = panel_at(F, s, 0, c);
      // Its factors from c0 on, of the columns finished since.
      double* scaled = w->rows[i];
      scaled_rows(F, s, c, 1, c0, c, &scaled);
      ldlt_subtract_in_turn(colc + c, panel_at(F, s, c, c0), m, scaled + c0, i, m - c);
      const double pivot = colc[c];
      if (pivot == 0.0 || !std::isfinite(pivot)) return false;
      F->d[first + c] = pivot;
      colc[c] = 1.0;
      ldlt_divide(colc + c + 1, m - c - 1, pivot);
    }
  }
  return true;
}

// Whether a column, the parent of the one before it, with `below` rows
// under its diagonal, joins the supernode of the one before, which would
// then have `width` columns holding `held` entries of L: its panel stores
// width x (width + below) entries, the lower trapezoid of which are L's or
// zeros. Wider panels make the updates dense products over more columns
// at once, the zeros cost their share of work: narrow panels take many,
// wide ones few (thresholds measured on the fairing systems).
bool joins_supernode(int width, int below, long held) {
  const long w = width, stored = w * (w + below) - w * (w - 1) / 2;
  const double zeros = static_cast<double>(stored - held) / static_cast<double>(stored);
  if (width <= 4) return true;
  if (width <= 16) return zeros < 0.8;
  if (width <= 48) return zeros < 0.1;
  return zeros < 0.05;
}

// The entries of the three interleaved right-hand sides x at a panel's m
// rows, side by side: y[k][r] = x[3 srows[r] + k].
void gather(const double* x, const int* srows, int m, double* const y[3]) {
  for (int r = 0; r < m; ++r)
    for (int k = 0; k < 3; ++k) y[k][r] = x[3 * static_cast<long>(srows[r]) + k];
}

// gather's inverse for the panel's first `count` rows.
void scatter(double* const y[3], const int* srows, int count, double* x) {
  for (int r = 0; r < count; ++r)
    for (int k = 0; k < 3; ++k) x[3 * static_cast<long>(srows[r]) + k] = y[k][r];
}

}  // namespace

void ldlt_analyse(SupernodalLdlt* F, int n, const int* col_start, const int* row) {
  F->n = n;
  std::vector<int> start, col;
  row_lists(n, col_start, row, &start, &col);
  const std::vector<int> parent = elimination_tree(n, start, col);
  const std::vector<int> count = column_counts(n, col_start, row, parent);
  // A column joins the supernode of the one before when it is that one's
  // parent, and the zeros the panel would then hold are few enough
  // (joins_supernode).
  F->super_start.clear();
  F->super_of.assign(static_cast<size_t>(n), 0);
  long held = 0;  // entries of L in the current supernode's columns
  for (int j = 0; j < n; ++j) {
    const int width = j > 0 ? j - F->super_start.back() + 1 : 1;
    const bool joins =
        j > 0 && parent[j - 1] == j && joins_supernode(width, count[j], held + 1 + count[j]);
    if (!joins) {
      F->super_start.push_back(j);
      held = 0;
    }
    held += 1 + count[j];
    F->super_of[j] = static_cast<int>(F->super_start.size()) - 1;
  }
  const int ns = static_cast<int>(F->super_start.size());
  F->super_start.push_back(n);
  F->rows_start.assign(static_cast<size_t>(ns) + 1, 0);
  F->panel_start.assign(static_cast<size_t>(ns) + 1, 0);
  for (int s = 0; s < ns; ++s) {
    const int first = F->super_start[s], width = F->super_start[s + 1] - first;
    const int m = width + count[first + width - 1];
    // The row lists are indexed by int: a factor beyond that is as
    // much out of reach as one beyond memory.
    if (F->rows_start[s] > INT_MAX - m) throw std::bad_alloc();
    F->rows_start[s + 1] = F->rows_start[s] + m;
    F->panel_start[s + 1] = F->panel_start[s] + static_cast<long>(m) * width;
  }
  // Each supernode's rows: its own columns, then the rows below them,
  // ascending. A column's rows below it lie among its parent's and the
  // parent, and every column of a supernode but its last has the next for
  // parent: so the rows below a supernode are those of its columns'
  // entries in the matrix and those below its children (the supernodes
  // whose last column's parent is one of its columns), less its own
  // columns. The children come before it.
  std::vector<int> child_head(static_cast<size_t>(ns), -1), child_next(static_cast<size_t>(ns), -1);
  for (int t = 0; t < ns; ++t) {
    const int p = parent[F->super_start[t + 1] - 1];
    if (p == -1) continue;
    child_next[t] = child_head[F->super_of[p]];
    child_head[F->super_of[p]] = t;
  }
  F->rows.resize(static_cast<size_t>(F->rows_start[ns]));
  std::vector<int> mark(static_cast<size_t>(n), -1);
  for (int s = 0; s < ns; ++s) {
    const int first = F->super_start[s], last = F->super_start[s + 1] - 1;
    int* srows = F->rows.data() + F->rows_start[s];
    int m = 0;
    for (int c = first; c <= last; ++c) srows[m++] = c;
    auto add = [&](int i) {
      if (i <= last || mark[i] == s) return;
      mark[i] = s;
      srows[m++] = i;
    };
    for (int c = first; c <= last; ++c)
      for (int e = col_start[c]; e < col_start[c + 1]; ++e) add(row[e]);
    for (int t = child_head[s]; t != -1; t = child_next[t]) {
      const int below = F->rows_start[t] + (F->super_start[t + 1] - F->super_start[t]);
      for (int q = below; q < F->rows_start[t + 1]; ++q) add(F->rows[q]);
    }
    assert(m == F->rows_start[s + 1] - F->rows_start[s]);
    std::sort(srows + (last - first + 1), srows + m);
  }
}

bool ldlt_factorise(SupernodalLdlt* F, const int* col_start, const int* row, const double* value) {
  const int ns = static_cast<int>(F->super_start.size()) - 1;
  // Each panel is cleared when its turn comes, while it is about to be
  // worked on, rather than all of them in one pass ahead.
  F->panel.resize(static_cast<size_t>(F->panel_start[ns]));
  F->d.assign(static_cast<size_t>(F->n), 0.0);
  Workspace w(F);
  for (int s = 0; s < ns; ++s) {
    const int first = F->super_start[s], width = F->super_start[s + 1] - first;
    const int* srows = F->rows.data() + F->rows_start[s];
    const int m = F->rows_start[s + 1] - F->rows_start[s];
    for (int r = 0; r < m; ++r) w.position[srows[r]] = r;
    std::fill(F->panel.begin() + F->panel_start[s], F->panel.begin() + F->panel_start[s + 1], 0.0);
    for (int c = 0; c < width; ++c)
      for (int e = col_start[first + c]; e < col_start[first + c + 1]; ++e)
        *panel_at(F, s, w.position[row[e]], c) = value[e];
    // The updates of the supernodes below whose rows reach this one's
    // columns, in the order they were linked.
    for (int dn = w.head[s]; dn != -1;) {
      const int after = w.next[dn];
      update_from(F, s, dn, &w);
      dn = after;
    }
    if (!factor_panel(F, s, &w)) return false;
    w.reached[s] = width;
    link_to_next_target(F, s, &w);
  }
  return true;
}

void ldlt_solve(const SupernodalLdlt* F, double* x) {
  const int ns = static_cast<int>(F->super_start.size()) - 1;
  std::vector<double> gathered(3 * static_cast<size_t>(tallest_panel(F)));
  double* y[3];
  for (int k = 0; k < 3; ++k) y[k] = gathered.data() + k * gathered.size() / 3;
  for (int s = 0; s < ns; ++s) {
    const int first = F->super_start[s], width = F->super_start[s + 1] - first;
    const int* srows = F->rows.data() + F->rows_start[s];
    const int m = F->rows_start[s + 1] - F->rows_start[s];
    const double* panel = F->panel.data() + F->panel_start[s];
    gather(x, srows, m, y);
    // Each entry is updated by the columns before it one after the other,
    // as a column-by-column pass updates it: four columns at a time, their
    // entries finished among themselves, then the rows below them by the
    // four. Its own entries, final then, are divided by their pivots.
    for (int c0 = 0; c0 < width; c0 += 4) {
      const int columns = std::min(4, width - c0), below = c0 + columns;
      for (int c = c0; c < below; ++c) {
        const double* column = panel + static_cast<long>(c) * m;
        for (int k = 0; k < 3; ++k)
          for (int r = c + 1; r < below; ++r) y[k][r] -= column[r] * y[k][c];
      }
      for (int k = 0; k < 3; ++k)
        ldlt_subtract_in_turn(y[k] + below, panel + static_cast<long>(c0) * m + below, m, y[k] + c0,
                              columns, m - below);
    }
    for (int c = 0; c < width; ++c)
      for (int k = 0; k < 3; ++k) y[k][c] /= F->d[first + c];
    scatter(y, srows, m, x);
  }
  for (int s = ns - 1; s >= 0; --s) {
    const int first = F->super_start[s], width = F->super_start[s + 1] - first;
    const int* srows = F->rows.data() + F->rows_start[s];
    const int m = F->rows_start[s + 1] - F->rows_start[s];
    const double* panel = F->panel.data() + F->panel_start[s];
    gather(x, srows, m, y);
    // Each column's sums run along its rows in order, so the last column
    // comes first; the three right-hand sides' sums go side by side.
    for (int c = width - 1; c >= 0; --c) {
      const double* column = panel + static_cast<long>(c) * m;
      double s0 = y[0][c], s1 = y[1][c], s2 = y[2][c];
      for (int r = c + 1; r < m; ++r) {
        s0 -= column[r] * y[0][r];
        s1 -= column[r] * y[1][r];
        s2 -= column[r] * y[2][r];
      }
      y[0][c] = s0;
      y[1][c] = s1;
      y[2][c] = s2;
    }
    scatter(y, srows, width, x);
  }
}
