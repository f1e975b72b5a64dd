// Direct solve of the thin-plate and third-order systems: their matrices
// K = A_F + w G^T D G for the thin plate, A_F + w G^T L_RR G for the third
// order, with G = D^-1 L_RF over the rows, ordered by the approximate
// minimum degree of SuiteSparse's AMD, factorised by the supernodal LDL^T
// of ldlt.cpp and solved for the three coordinates. Their conjugate
// gradient needs thousands of iterations on caps of 1e4 triangles, being
// stiff, where the factorisation costs a few products. Single-threaded:
// the result does not depend on the thread count.
//
// K is assembled straight into compressed columns, its lower triangle only
// (all the factorisation reads), each entry summed in a fixed order:
// column j of a product X Y adds X(:, k) Y(k, j) over the entries k of
// Y(:, j) in ascending order, into the product's pattern, worked out
// first. The patterns of the products, the ordering and the symbolic
// analysis depend on the patterns of G and the middle factor alone, so a
// factor whose last system had the same ones (the third order's second
// fairing: the same cap, the same free points) keeps them and only sums
// the values anew.
#include <suitesparse/amd.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "fair/fair.h"
#include "fair/ldlt.h"

namespace {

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

// Empties L for lines to be appended, keeping its storage: the third
// order's second system, of the same size, then takes no fresh memory.
void start_lines(Lines* L, size_t entries) {
  L->start.assign(1, 0);
  L->index.clear();
  L->value.clear();
  L->index.reserve(entries);
  L->value.reserve(entries);
}

// At most the entries of the lines of G or the middle factor: one per
// entry of the rows of L, and the diagonal.
size_t ring_entries(const Laplacian* lap, const PlateRows* pr) {
  size_t entries = 0;
  for (int64_t t = 0; t < pr->count; ++t)
    entries += static_cast<size_t>(lap->row_start[pr->rows[t] + 1] - lap->row_start[pr->rows[t]] + 1);
  return entries;
}

// One line's entries as they are met, in a buffer sized once for the
// longest line (a row of L and the diagonal).
struct LineEntries {
  std::vector<Entry> buffer;
  int count = 0;
  LineEntries(const Laplacian* lap, const PlateRows* pr) {
    int64_t longest = 0;
    for (int64_t t = 0; t < pr->count; ++t)
      longest = std::max(longest, lap->row_start[pr->rows[t] + 1] - lap->row_start[pr->rows[t]]);
    buffer.resize(static_cast<size_t>(longest) + 1);
  }
  void add(int index, double value) { buffer[count++] = Entry{index, value}; }
};

// Appends the line met, sorted by index, to L, and empties it.
void append_line(Lines* L, LineEntries* line) {
  Entry* entries = line->buffer.data();
  std::sort(entries, entries + line->count, by_index);
  for (int i = 0; i < line->count; ++i) {
    L->index.push_back(entries[i].index);
    L->value.push_back(entries[i].value);
  }
  L->start.push_back(static_cast<int>(L->index.size()));
  line->count = 0;
}

// G = D^-1 L_RF by rows: row t, column k of the free list. Its diagonal
// entry comes first and a ring entry of the same column (a face with a
// repeated corner) is added to it; a row of no area is left empty, as the
// products leave it out.
void rows_over_area(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                    const std::vector<int>& column, Lines* G) {
  start_lines(G, ring_entries(lap, pr));
  LineEntries row(lap, pr);
  for (int64_t t = 0; t < pr->count; ++t) {
    const int64_t r = pr->rows[t];
    const double a = lap->area[r];
    if (a > 0.0) {
      if (is_free[r]) row.add(column[r], lap->diag[r] / a);
      for (int64_t e = lap->row_start[r]; e < lap->row_start[r + 1]; ++e) {
        const int32_t j = lap->col[e];
        if (!is_free[j]) continue;
        if (j == r) row.buffer[0].value = row.buffer[0].value + -lap->val[e] / a;
        else row.add(column[j], -lap->val[e] / a);
      }
    }
    append_line(G, &row);
  }
}

// Where the lines start when entry e goes to line line_of[e] (count
// lines): count + 1 offsets.
std::vector<int> line_starts(const std::vector<int>& line_of, int count) {
  std::vector<int> start(static_cast<size_t>(count) + 1, 0);
  for (const int t : line_of) start[t + 1] += 1;
  for (int t = 0; t < count; ++t) start[t + 1] += start[t];
  return start;
}

// The lines of M^T into T, by those of M: line c lists, by ascending t,
// the entries (t, c) of M's lines (M's index within a line in any order),
// and their values if M has them.
void transpose(const Lines& M, int count, Lines* T) {
  T->start = line_starts(M.index, count);
  T->index.resize(M.index.size());
  T->value.resize(M.value.size());
  std::vector<int> fill(T->start.begin(), T->start.end() - 1);
  const bool values = !M.value.empty();
  for (size_t t = 0; t + 1 < M.start.size(); ++t)
    for (int e = M.start[t]; e < M.start[t + 1]; ++e) {
      const int at = fill[M.index[e]]++;
      T->index[at] = static_cast<int>(t);
      if (values) T->value[at] = M.value[e];
    }
}

// Sorts each line of the pattern P (indices below `count`) by index: its
// transpose lists each line's entries by ascending line, and so does the
// transpose of that.
void sort_lines(Lines* P, int64_t count) {
  Lines T;
  transpose(*P, static_cast<int>(count), &T);
  transpose(T, static_cast<int>(P->start.size()) - 1, P);
}

// The middle of the product, symmetric, by rows (= its columns): D over
// the rows for the thin plate, L_RR for the third order, whose diagonal
// entry is the row sum plus any entry of the row's own column.
void middle_lines(const Laplacian* lap, const PlateRows* pr, int order, Lines* M) {
  start_lines(M, order == 2 ? static_cast<size_t>(pr->count) : ring_entries(lap, pr));
  LineEntries row(lap, pr);
  std::vector<int> at;
  if (order != 2) {
    at.assign(static_cast<size_t>(lap->n), -1);
    for (int64_t t = 0; t < pr->count; ++t) at[pr->rows[t]] = static_cast<int>(t);
  }
  for (int64_t t = 0; t < pr->count; ++t) {
    const int64_t r = pr->rows[t];
    if (order == 2) {
      row.add(static_cast<int>(t), lap->area[r]);
    } else {
      row.add(static_cast<int>(t), lap->diag[r]);
      for (int64_t e = lap->row_start[r]; e < lap->row_start[r + 1]; ++e) {
        const int k = at[lap->col[e]];
        if (k < 0) continue;
        if (k == t) row.buffer[0].value = row.buffer[0].value + -lap->val[e];
        else row.add(k, -lap->val[e]);
      }
    }
    append_line(M, &row);
  }
}

// The rows met in one line of a product, each once: seen[i] marks them and
// the first `count` of `touched` list them, in the order met. Each row is
// written at the list's end and counted only if new, so that a row met
// again, as most are, costs no mispredicted branch.
struct Marks {
  std::vector<uint8_t> seen;
  std::vector<int> touched;
  int count = 0;
  explicit Marks(int64_t size)
      : seen(static_cast<size_t>(size), 0), touched(static_cast<size_t>(size) + 1) {}

  void add(int i) {
    touched[count] = i;
    count += 1 - seen[i];
    seen[i] = 1;
  }

  // Appends the rows met to the line P is building, in the order met,
  // and clears the marks.
  void take(Lines* P) {
    P->index.insert(P->index.end(), touched.begin(), touched.begin() + count);
    for (int q = 0; q < count; ++q) seen[touched[q]] = 0;
    count = 0;
    P->start.push_back(static_cast<int>(P->index.size()));
  }
};

// The pattern of X Y by columns, from X's columns and Y's columns: column
// j holds the rows of X's columns k over the entries k of Y(:, j).
Lines product_pattern(const Lines& X, int64_t x_rows, const Lines& Y) {
  Lines P;
  P.start.push_back(0);
  // At most one entry per term: room for them all from the outset, so
  // that the pattern is not copied as it grows (fresh pages each time).
  size_t terms = 0;
  for (const int k : Y.index) terms += static_cast<size_t>(X.start[k + 1] - X.start[k]);
  P.index.reserve(terms);
  Marks marks(x_rows);
  for (size_t j = 0; j + 1 < Y.start.size(); ++j) {
    for (int q = Y.start[j]; q < Y.start[j + 1]; ++q) {
      const int k = Y.index[q];
      for (int e = X.start[k]; e < X.start[k + 1]; ++e) marks.add(X.index[e]);
    }
    marks.take(&P);
  }
  sort_lines(&P, x_rows);
  P.value.resize(P.index.size());
  return P;
}

// Per entry (k, j) of MG, where row k of G reaches column j: its entries
// from there on, their columns ascending, are those that column j of the
// lower triangle reads. The columns j come in ascending order, so each
// row's place only moves on.
std::vector<int> lower_parts(const Lines& G, const Lines& MG, int64_t f) {
  std::vector<int> reached(G.start.begin(), G.start.end() - 1), from(MG.index.size());
  for (int64_t j = 0; j < f; ++j)
    for (int q = MG.start[j]; q < MG.start[j + 1]; ++q) {
      const int k = MG.index[q];
      int e = reached[k];
      while (e < G.start[k + 1] && G.index[e] < j) ++e;
      reached[k] = e;
      from[q] = e;
    }
  return from;
}

// The pattern of the lower triangle of K = A + w G^T (M G), by columns
// (G^T's column k is G's row k): column j holds the diagonal, first, and
// the rows below it of G^T MG's column; product_diagonal[j] tells whether
// G^T MG has an entry on the diagonal.
Lines lower_system_pattern(const Lines& G, const Lines& MG, const std::vector<int>& from, int64_t f,
                           std::vector<uint8_t>* product_diagonal) {
  Lines K;
  K.start.push_back(0);
  size_t terms = static_cast<size_t>(f);  // as in product_pattern, and the diagonal
  for (int64_t j = 0; j < f; ++j)
    for (int q = MG.start[j]; q < MG.start[j + 1]; ++q)
      terms += static_cast<size_t>(G.start[MG.index[q] + 1] - from[q]);
  K.index.reserve(terms);
  product_diagonal->assign(static_cast<size_t>(f), 0);
  Marks marks(f);
  for (int64_t j = 0; j < f; ++j) {
    for (int q = MG.start[j]; q < MG.start[j + 1]; ++q) {
      const int k = MG.index[q];
      for (int e = from[q]; e < G.start[k + 1]; ++e) marks.add(G.index[e]);
    }
    (*product_diagonal)[j] = marks.seen[j];
    marks.add(static_cast<int>(j));
    marks.take(&K);
  }
  sort_lines(&K, f);
  K.value.resize(K.index.size());
  return K;
}

// The sums of line `line` of a product, by row, into the line's values:
// each sum starts from -0, which leaves its first term as it is, and takes
// its terms in the order met. Only rows of a line's pattern are summed
// into, and taking the line sets them back to -0 for the next.
void take_line(Lines* P, int line, double* sum) {
  for (int p = P->start[line]; p < P->start[line + 1]; ++p) {
    P->value[p] = sum[P->index[p]];
    sum[P->index[p]] = -0.0;
  }
}

// The values of X Y into its pattern P: column j adds X(:, k) Y(k, j)
// over the entries k of Y(:, j) in ascending order.
void product_values(const Lines& X, const Lines& Y, Lines* P, double* sum) {
  for (size_t j = 0; j + 1 < Y.start.size(); ++j) {
    for (int q = Y.start[j]; q < Y.start[j + 1]; ++q) {
      const int k = Y.index[q];
      const double y = Y.value[q];
      for (int e = X.start[k]; e < X.start[k + 1]; ++e) sum[X.index[e]] += X.value[e] * y;
    }
    take_line(P, static_cast<int>(j), sum);
  }
}

// The values of K's lower triangle into its pattern: P = G^T MG summed as
// product_values does, then entry (i, j) is A_jj + w P_jj on the diagonal
// (A_jj + 0 where P has none) and 0 + w P_ij below it.
void lower_system_values(const Lines& G, const Lines& MG, const std::vector<int>& from,
                         const Laplacian* lap, const int64_t* free_list, int64_t f, double weight,
                         const std::vector<uint8_t>& product_diagonal, Lines* K, double* sum) {
  for (int64_t j = 0; j < f; ++j) {
    for (int q = MG.start[j]; q < MG.start[j + 1]; ++q) {
      const int k = MG.index[q];
      const double y = MG.value[q];
      for (int e = from[q]; e < G.start[k + 1]; ++e) sum[G.index[e]] += G.value[e] * y;
    }
    take_line(K, static_cast<int>(j), sum);
    const int d = K->start[j];
    const double spring = lap->area[free_list[j]];
    K->value[d] = spring + (product_diagonal[j] ? weight * K->value[d] : 0.0);
    for (int p = d + 1; p < K->start[j + 1]; ++p) K->value[p] = 0.0 + weight * K->value[p];
  }
}

bool same_pattern(const Lines& a, const Lines& b) { return a.start == b.start && a.index == b.index; }

// The pieces of the last system assembled: G and the middle factor, their
// products MG and K, per entry of MG where G's row reaches MG's column
// (lower_parts), and per column of K whether G^T MG had its diagonal.
struct Assembly {
  Lines G, middle, MG, K;
  std::vector<int> lower_from;
  std::vector<uint8_t> product_diagonal;
  std::vector<double> sums;  // per row, -0 but for the line of a product being summed
  // The next system's G and middle factor, built here to be compared with
  // the last's and then to take their places, and G by columns: storage
  // kept from one system to the next.
  Lines next_G, next_middle, by_columns;
};

// K of the system into A: the patterns of its products are kept when G
// and the middle factor have the patterns of the last system, and worked
// out anew otherwise; the values are summed into them.
void assemble(Assembly* A, const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
              const int64_t* free_list, int64_t f, int order, double weight,
              const std::vector<int>& column) {
  rows_over_area(lap, is_free, pr, column, &A->next_G);
  middle_lines(lap, pr, order, &A->next_middle);
  std::swap(A->G, A->next_G);
  std::swap(A->middle, A->next_middle);
  transpose(A->G, static_cast<int>(f), &A->by_columns);
  if (!same_pattern(A->G, A->next_G) || !same_pattern(A->middle, A->next_middle)) {
    A->MG = Lines{};
    A->K = Lines{};
    A->MG = product_pattern(A->middle, pr->count, A->by_columns);
    A->lower_from = lower_parts(A->G, A->MG, f);
    A->K = lower_system_pattern(A->G, A->MG, A->lower_from, f, &A->product_diagonal);
  }
  A->sums.assign(std::max(static_cast<size_t>(pr->count), static_cast<size_t>(f)), -0.0);
  product_values(A->middle, A->by_columns, &A->MG, A->sums.data());
  lower_system_values(A->G, A->MG, A->lower_from, lap, free_list, f, weight, A->product_diagonal,
                      &A->K, A->sums.data());
}

}  // namespace

struct PlateFactor {
  std::vector<int> column;  // per vertex: its column, or -1 when fixed
  Assembly assembly;
  // The pattern the factor was analysed for, empty before the first.
  Lines analysed;
  std::vector<int> new_index;  // per column of K: its place in elimination order
  Lines permuted;              // the lower triangle of K in that order
  std::vector<int> entry_to;   // per entry of K: where it lands in `permuted`
  SupernodalLdlt ldlt;
  std::vector<double> work;  // the three right-hand sides in elimination order, interleaved
};

namespace {

// The entries by their lines (line_of[e] < count), ascending within each.
std::vector<int> bucketed(const std::vector<int>& line_of, int count) {
  const std::vector<int> start = line_starts(line_of, count);
  std::vector<int> fill(start.begin(), start.end() - 1), order(line_of.size());
  for (size_t e = 0; e < line_of.size(); ++e) order[fill[line_of[e]]++] = static_cast<int>(e);
  return order;
}

// K's lower triangle in the fill-reducing order, whose pattern the factor
// is then analysed for. False when the order cannot be had.
bool analyse(PlateFactor* F, const Lines& K, int f) {
  F->analysed.start.clear();
  std::vector<int> new_index(static_cast<size_t>(f));
  if (!fill_reducing_order(f, K.start.data(), K.index.data(), new_index.data())) return false;
  F->new_index.swap(new_index);
  // Each entry (i, j), i >= j, goes to (max, min) of their new places:
  // listed by new row, then placed by new column in that order, so that
  // each column's rows come out ascending.
  const size_t entries = K.index.size();
  std::vector<int> row_of(entries), column_of(entries);
  for (int j = 0; j < f; ++j)
    for (int e = K.start[j]; e < K.start[j + 1]; ++e) {
      const int a = F->new_index[K.index[e]], b = F->new_index[j];
      row_of[e] = std::max(a, b);
      column_of[e] = std::min(a, b);
    }
  const std::vector<int> by_row = bucketed(row_of, f);
  Lines& P = F->permuted;
  P.start = line_starts(column_of, f);
  std::vector<int> fill(P.start.begin(), P.start.end() - 1);
  P.index.resize(entries);
  P.value.resize(entries);
  F->entry_to.resize(entries);
  for (const int e : by_row) {
    const int q = fill[column_of[e]]++;
    P.index[q] = row_of[e];
    F->entry_to[e] = q;
  }
  ldlt_analyse(&F->ldlt, f, P.start.data(), P.index.data());
  F->analysed.start = K.start;
  F->analysed.index = K.index;
  return true;
}

}  // namespace

bool fill_reducing_order(int n, const int* col_start, const int* row, int* new_index) {
  // amd_order orders the pattern of A + A^T, so the lower triangle alone
  // gives the symmetric matrix's order; it lists the columns in
  // elimination order, inverted here. Its own allocations go through
  // SuiteSparse's configured allocator, and their failure is its status.
  std::vector<int> order(static_cast<size_t>(n));
  const int status = amd_order(n, col_start, row, order.data(), nullptr, nullptr);
  if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) return false;
  for (int k = 0; k < n; ++k) new_index[order[k]] = k;
  return true;
}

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
  try {
    F->column.assign(static_cast<size_t>(lap->n), -1);
    for (int64_t k = 0; k < f; ++k) F->column[free_list[k]] = static_cast<int>(k);
    assemble(&F->assembly, lap, is_free, pr, free_list, f, order, weight, F->column);
    const Lines& K = F->assembly.K;
    if (!same_pattern(F->analysed, K) && !analyse(F, K, static_cast<int>(f)))
      return false;
    for (size_t e = 0; e < K.value.size(); ++e) F->permuted.value[F->entry_to[e]] = K.value[e];
    F->work.resize(3 * static_cast<size_t>(f));
    return ldlt_factorise(&F->ldlt, F->permuted.start.data(), F->permuted.index.data(),
                          F->permuted.value.data());
  } catch (const std::bad_alloc&) {
    F->assembly = Assembly{};
    F->analysed = Lines{};
    return false;
  }
}

bool plate_factor_solve(const PlateFactor* F, const int64_t* free_list, int64_t f,
                        const double* const b[3], double* const x[3]) {
  double* y = const_cast<PlateFactor*>(F)->work.data();
  for (int64_t k = 0; k < f; ++k)
    for (int c = 0; c < 3; ++c) y[3 * static_cast<int64_t>(F->new_index[k]) + c] = b[c][free_list[k]];
  try {
    ldlt_solve(&F->ldlt, y);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int64_t k = 0; k < f; ++k)
    for (int c = 0; c < 3; ++c) x[c][free_list[k]] = y[3 * static_cast<int64_t>(F->new_index[k]) + c];
  return true;
}

void plate_factor_free(PlateFactor* F) { delete F; }
