#pragma once
// A supernodal LDL^T factorisation of a sparse symmetric matrix given by
// the lower triangle of its compressed columns, already in elimination
// order (the fill-reducing permutation applied by the caller). Runs of
// columns, each the parent of the one before, whose patterns below the
// diagonal are the same or nearly so are kept together as one dense panel
// (a supernode; the entries the others lack held as zeros), so that the
// updates between them run over contiguous memory instead of one
// scattered entry at a time: on the fairing systems (a vertex coupled to
// its third ring) the factor has about a hundred entries per column, and
// most of its work is such dense products. No pivoting: the systems it is used for are
// positive definite, and a zero or non-finite pivot makes the
// factorisation fail. Everything runs on one thread, in a fixed order.
#include <cstdlib>
#include <new>
#include <vector>

#include "mesh/fail.h"

const size_t k_large_page = 2u << 20;         // the processor's large pages
const size_t k_large_page_block = 4u << 20;  // the smallest block advise_huge_pages advises

// std::allocator for the factor's values but for two things: a block as
// large as the program's other large blocks gets their huge-page advice (a
// fresh factor of a 1e4-triangle cap, some 6 MB, is otherwise faulted in
// 4 KiB at a time), and the values are left as they are, not cleared
// (each panel is cleared when the factorisation reaches it).
template <typename T>
struct FactorAllocator {
  using value_type = T;
  FactorAllocator() = default;
  template <typename U>
  explicit FactorAllocator(const FactorAllocator<U>&) {}
  T* allocate(size_t count) {
    const size_t bytes = bytes_for(static_cast<int64_t>(count), sizeof(T));
    if (bytes > SIZE_MAX - k_large_page) throw std::bad_alloc();
    void* p = nullptr;
    size_t held = bytes;
    if (bytes >= k_large_page_block) {
      // Started and ended on huge-page bounds, the block faults in one
      // huge page at a time throughout, not 4 KiB at a time up to the
      // first bound and from the last.
      held = (bytes + k_large_page - 1) / k_large_page * k_large_page;
      if (posix_memalign(&p, k_large_page, held) != 0) p = nullptr;
    } else {
      p = malloc(bytes);
    }
    if (!p) throw std::bad_alloc();
    advise_huge_pages(p, held);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { free(p); }
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  bool operator==(const FactorAllocator&) const { return true; }
  bool operator!=(const FactorAllocator&) const { return false; }
};

struct SupernodalLdlt {
  int n = 0;
  // Elimination tree and the pattern of L, from ldlt_analyse.
  std::vector<int> super_start;  // supernodes + 1: the first column of each
  std::vector<int> super_of;     // per column: its supernode
  std::vector<int> rows_start;   // supernodes + 1: where each one's rows are listed
  std::vector<int> rows;         // per supernode: its first column's rows, ascending
  std::vector<long> panel_start;  // supernodes + 1: where each one's panel starts
  // Values, from ldlt_factorise.
  std::vector<double, FactorAllocator<double>> panel;  // per supernode: rows x columns, by columns
  std::vector<double> d;      // per column: the pivot
};

// Works out the factor's structure from the pattern of the lower triangle
// (col_start, n + 1 entries; row, ascending within each column, the
// diagonal entry first). Throws std::bad_alloc when memory fails or the
// factor would be too large to index.
void ldlt_analyse(SupernodalLdlt* F, int n, const int* col_start, const int* row);

// The factor of the matrix of the analysed pattern with these values (one
// per entry of `row`). False when a pivot is zero or not finite; throws
// std::bad_alloc when memory fails.
bool ldlt_factorise(SupernodalLdlt* F, const int* col_start, const int* row, const double* value);

// Solves L D L^T x = b in place for three right-hand sides at once (the
// three coordinates of a fairing), interleaved: entry j of the k-th at
// x[3 j + k], j in elimination order. Each one's sums are those of a
// solve of it alone, in the same order; they share the passes over the
// factor. Throws std::bad_alloc when memory fails.
void ldlt_solve(const SupernodalLdlt* F, double* x);
