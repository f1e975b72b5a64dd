#include "fair/ldlt.h"

#include <algorithm>
#include <cassert>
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

#define LOAD_PACK(v, p) memcpy(&(v), (p), sizeof(Pack))
#define STORE_PACK(p, v) memcpy((p), &(v), sizeof(Pack))
// Rows q .. q+3 of columns x0 .. x3 into u0 .. u3.
#define LOAD_ROWS(q)         \
  LOAD_PACK(u0, x0 + (q));   \
  LOAD_PACK(u1, x1 + (q));   \
  LOAD_PACK(u2, x2 + (q));   \
  LOAD_PACK(u3, x3 + (q))

// Columns x_k .. x_k+3 of a panel, x_k = x + k stride.
struct Four {
  const double* x[4];
};

Four four_columns(const double* x, long stride, int k) {
  const double* x0 = x + k * stride;
  return Four{{x0, x0 + stride, x0 + 2 * stride, x0 + 3 * stride}};
}

// Takes count columns x_k = x + k stride, times a[k], off y[q] for q < len:
// four columns per pass over y, four rows at a time, take(v, u0, .., u3,
// b0, .., b3) leaving in v (four rows, or one) what is left of it once the
// products u_i b_i of four columns are taken off; the columns beyond a
// multiple of four one at a time. Inlined into the kernels below, and so
// built for each of their processors.
template <typename Take>
__attribute__((always_inline)) inline void take_off_columns(double* y, const double* x, long stride,
                                                            const double* a, int count, int len,
                                                            Take take) {
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const Four c = four_columns(x, stride, k);
    const double *x0 = c.x[0], *x1 = c.x[1], *x2 = c.x[2], *x3 = c.x[3];
    const double a0 = a[k], a1 = a[k + 1], a2 = a[k + 2], a3 = a[k + 3];
    const Pack b0 = {a0, a0, a0, a0}, b1 = {a1, a1, a1, a1}, b2 = {a2, a2, a2, a2},
               b3 = {a3, a3, a3, a3};
    int q = 0;
    for (; q + 4 <= len; q += 4) {
      Pack u0, u1, u2, u3, v;
      LOAD_ROWS(q);
      LOAD_PACK(v, y + q);
      take(v, u0, u1, u2, u3, b0, b1, b2, b3);
      STORE_PACK(y + q, v);
    }
    for (; q < len; ++q) take(y[q], x0[q], x1[q], x2[q], x3[q], a0, a1, a2, a3);
  }
  for (; k < count; ++k) {
    const double* xk = x + k * stride;
    const double ak = a[k];
    for (int q = 0; q < len; ++q) y[q] -= xk[q] * ak;
  }
}

// y[q] -= sum over k < count of x_k[q] a[k] for q < len, x_k = x + k
// stride: the dense product all the factorisation's work is made of. The
// four columns of a pass summed in pairs, so that y is read and written
// once per four of them.
PELLUMATIC_VECTOR_CLONES
void subtract_products(double* y, const double* x, long stride, const double* a, int count,
                       int len) {
  take_off_columns(y, x, stride, a, count, len,
                   [](auto& v, const auto& u0, const auto& u1, const auto& u2, const auto& u3,
                      const auto& b0, const auto& b1, const auto& b2, const auto& b3) {
                     v = v - ((u0 * b0 + u1 * b1) + (u2 * b2 + u3 * b3));
                   });
}

// subtract_products for two sets of factors at once, a into y and b into
// z, over the same columns x_k: each x read once for both.
PELLUMATIC_VECTOR_CLONES
void subtract_products_twice(double* y, double* z, const double* x, long stride, const double* a,
                             const double* b, int count, int len) {
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const Four c = four_columns(x, stride, k);
    const double *x0 = c.x[0], *x1 = c.x[1], *x2 = c.x[2], *x3 = c.x[3];
    const Pack a0 = {a[k], a[k], a[k], a[k]}, a1 = {a[k + 1], a[k + 1], a[k + 1], a[k + 1]},
               a2 = {a[k + 2], a[k + 2], a[k + 2], a[k + 2]},
               a3 = {a[k + 3], a[k + 3], a[k + 3], a[k + 3]};
    const Pack b0 = {b[k], b[k], b[k], b[k]}, b1 = {b[k + 1], b[k + 1], b[k + 1], b[k + 1]},
               b2 = {b[k + 2], b[k + 2], b[k + 2], b[k + 2]},
               b3 = {b[k + 3], b[k + 3], b[k + 3], b[k + 3]};
    int q = 0;
    for (; q + 4 <= len; q += 4) {
      Pack u0, u1, u2, u3, v, w;
      LOAD_ROWS(q);
      LOAD_PACK(v, y + q);
      LOAD_PACK(w, z + q);
      v = v - ((u0 * a0 + u1 * a1) + (u2 * a2 + u3 * a3));
      w = w - ((u0 * b0 + u1 * b1) + (u2 * b2 + u3 * b3));
      STORE_PACK(y + q, v);
      STORE_PACK(z + q, w);
    }
    for (; q < len; ++q) {
      y[q] -= (x0[q] * a[k] + x1[q] * a[k + 1]) + (x2[q] * a[k + 2] + x3[q] * a[k + 3]);
      z[q] -= (x0[q] * b[k] + x1[q] * b[k + 1]) + (x2[q] * b[k + 2] + x3[q] * b[k + 3]);
    }
  }
  for (; k < count; ++k) {
    const double* xk = x + k * stride;
    for (int q = 0; q < len; ++q) {
      y[q] -= xk[q] * a[k];
      z[q] -= xk[q] * b[k];
    }
  }
}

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
  std::vector<double> update[2], scaled[2];  // a column of the tallest panel; a row of the widest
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
    for (int i = 0; i < 2; ++i) {
      update[i].resize(static_cast<size_t>(tallest));
      scaled[i].resize(static_cast<size_t>(widest));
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

// What finished supernode dn takes off supernode s: each column c of s
// among dn's rows loses sum_k L(r, k) d_k L(c, k) over dn's columns k, at
// the rows r of dn from c on (which are all rows of s). Two columns at a
// time, which then read dn's panel once.
void update_from(SupernodalLdlt* F, int s, int dn, Workspace* w) {
  const int first = F->super_start[s], last = F->super_start[s + 1];
  const int* drows = F->rows.data() + F->rows_start[dn];
  const int dm = F->rows_start[dn + 1] - F->rows_start[dn];
  const int dfirst = F->super_start[dn], dwidth = F->super_start[dn + 1] - dfirst;
  const int lo = w->reached[dn];
  int hi = lo;
  while (hi < dm && drows[hi] < last) hi += 1;
  for (int q = lo; q < dm; ++q) w->place[q - lo] = w->position[drows[q]];
  for (int t = lo; t < hi; t += 2) {
    const int columns = t + 1 < hi ? 2 : 1, len = dm - t;
    for (int i = 0; i < columns; ++i) {
      double* a = w->scaled[i].data();
      for (int k = 0; k < dwidth; ++k) a[k] = F->d[dfirst + k] * *panel_at(F, dn, t + i, k);
      for (int q = 0; q < len; ++q) w->update[i][q] = 0.0;
    }
    if (columns == 2)
      subtract_products_twice(w->update[0].data(), w->update[1].data(), panel_at(F, dn, t, 0), dm,
                              w->scaled[0].data(), w->scaled[1].data(), dwidth, len);
    else
      subtract_products(w->update[0].data(), panel_at(F, dn, t, 0), dm, w->scaled[0].data(),
                        dwidth, len);
    // The second column's first entry lies above its diagonal: not its own.
    for (int i = 0; i < columns; ++i) {
      double* target = panel_at(F, s, 0, drows[t + i] - first);
      const int* at = w->place.data() + (t - lo);
      for (int q = i; q < len; ++q) target[at[q]] += w->update[i][q];
    }
  }
  w->reached[dn] = hi;
  link_to_next_target(F, dn, w);
}

// Factorises supernode s's panel, its updates done: its columns left to
// right, each after those before it within the panel. False at a pivot
// that is zero or not finite.
bool factor_panel(SupernodalLdlt* F, int s, Workspace* w) {
  const int first = F->super_start[s], width = F->super_start[s + 1] - first;
  const int m = F->rows_start[s + 1] - F->rows_start[s];
  double* a = w->scaled[0].data();
  for (int c = 0; c < width; ++c) {
    double* colc = panel_at(F, s, 0, c);
    for (int k = 0; k < c; ++k) a[k] = F->d[first + k] * *panel_at(F, s, c, k);
    subtract_products(colc + c, panel_at(F, s, c, 0), m, a, c, m - c);
    const double pivot = colc[c];
    if (pivot == 0.0 || !std::isfinite(pivot)) return false;
    F->d[first + c] = pivot;
    colc[c] = 1.0;
    for (int r = c + 1; r < m; ++r) colc[r] /= pivot;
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

// y[q] = ((y[q] - x_0[q] a[0]) - x_1[q] a[1]) - ... over count columns x_k
// = x + k stride, for q < len: each entry updated by one column after the
// other, as the plain loop over the columns updates it, but four columns
// per pass over y.
PELLUMATIC_VECTOR_CLONES
void subtract_in_turn(double* y, const double* x, long stride, const double* a, int count,
                      int len) {
  take_off_columns(y, x, stride, a, count, len,
                   [](auto& v, const auto& u0, const auto& u1, const auto& u2, const auto& u3,
                      const auto& b0, const auto& b1, const auto& b2, const auto& b3) {
                     v = (((v - u0 * b0) - u1 * b1) - u2 * b2) - u3 * b3;
                   });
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
    // Its own columns first, each entry updated by the columns before it;
    // then the rows below, by all of them in the same order; its own
    // entries, final then, are divided by their pivots.
    for (int c = 0; c < width; ++c) {
      const double* column = panel + static_cast<long>(c) * m;
      for (int k = 0; k < 3; ++k)
        for (int r = c + 1; r < width; ++r) y[k][r] -= column[r] * y[k][c];
    }
    for (int k = 0; k < 3; ++k)
      subtract_in_turn(y[k] + width, panel + width, m, y[k], width, m - width);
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
