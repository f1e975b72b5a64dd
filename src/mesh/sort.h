#pragma once
// Sorting by the program's qsort comparators without qsort's costs: its
// call and merge set-up cost more than the sorting itself on runs of a
// dozen records, which is what the per-vertex lists of a mesh hold, and
// its comparator is called through a pointer on every comparison. Short
// runs are sorted by insertion, longer ones by std::sort with the
// comparator inlined. Only for records whose equal ones are identical:
// the order is then the one every correct sort gives, qsort's included,
// whatever the algorithm does with ties.
#include <algorithm>
#include <cstdint>

#include "mesh/team.h"

// Longest run sorted by insertion.
const int64_t k_insertion_sort_max = 24;

// Sorts a[0 .. n) by the qsort comparator Cmp.
template <typename Record, int (*Cmp)(const void*, const void*)>
void sort_run(Record* a, int64_t n) {
  if (n > k_insertion_sort_max) {
    std::sort(a, a + n, [](const Record& x, const Record& y) { return Cmp(&x, &y) < 0; });
    return;
  }
  for (int64_t i = 1; i < n; ++i) {
    const Record x = a[i];
    int64_t j = i;
    for (; j > 0 && Cmp(&a[j - 1], &x) > 0; --j) a[j] = a[j - 1];
    a[j] = x;
  }
}

// Runs first .. last - 1 of compact_sorted_runs' form, run `first`
// starting at a[start], each sorted by Cmp and stripped of repeats and
// moved down one behind the other from a[start]: ends[v] receives where
// run v starts now. Returns where the records kept end.
template <typename Record, int (*Cmp)(const void*, const void*), typename Offset>
int64_t compact_runs_between(Record* a, Offset* ends, int64_t first, int64_t last, int64_t start) {
  int64_t kept = start;
  for (int64_t v = first; v < last; ++v) {
    const int64_t end = ends[v];
    sort_run<Record, Cmp>(a + start, end - start);
    ends[v] = static_cast<Offset>(kept);
    for (int64_t i = start; i < end; ++i)
      if (i == start || Cmp(&a[i], &a[kept - 1]) != 0) a[kept++] = a[i];
    start = end;
  }
  return kept;
}

// The runs a[0 .. ends[0]), a[ends[0] .. ends[1]), ... of n runs, each
// sorted by Cmp and stripped of repeats, moved down one behind the other:
// ends[v] receives where run v starts now and ends[n] (n + 1 entries) the
// number of records kept, which is returned.
template <typename Record, int (*Cmp)(const void*, const void*), typename Offset>
int64_t compact_sorted_runs(Record* a, Offset* ends, int64_t n) {
  const int64_t kept = compact_runs_between<Record, Cmp>(a, ends, 0, n, 0);
  ends[n] = static_cast<Offset>(kept);
  return kept;
}

// compact_sorted_runs on the OpenMP thread team: blocks of runs are
// compacted in place each by one thread, then moved down one behind the
// other. Each run is sorted on its own, so the records and offsets are
// those of compact_sorted_runs whatever the team's size.
template <typename Record, int (*Cmp)(const void*, const void*), typename Offset>
int64_t compact_sorted_runs_on_team(Record* a, Offset* ends, int64_t n) {
  // Several blocks per thread, so that one slow block holds no one back.
  const int64_t k_blocks = 256;
  const int64_t nblocks = n < k_blocks ? n : k_blocks;
  int64_t first[k_blocks + 1], start[k_blocks], kept[k_blocks];
  for (int64_t b = 0; b <= nblocks; ++b) first[b] = nblocks > 0 ? block_start(n, b, nblocks) : 0;
  for (int64_t b = 0; b < nblocks; ++b) start[b] = first[b] == 0 ? 0 : ends[first[b] - 1];
  for_each_block(true, nblocks, [&](int64_t b) {
    kept[b] = compact_runs_between<Record, Cmp>(a, ends, first[b], first[b + 1], start[b]);
  });
  int64_t to = 0;
  for (int64_t b = 0; b < nblocks; ++b) {
    const int64_t size = kept[b] - start[b], shift = to - start[b];
    if (shift != 0) {
      std::copy(a + start[b], a + kept[b], a + to);  // to < start[b]: a forward copy
      for (int64_t v = first[b]; v < first[b + 1]; ++v) ends[v] = static_cast<Offset>(ends[v] + shift);
    }
    to += size;
  }
  ends[n] = static_cast<Offset>(to);
  return to;
}
