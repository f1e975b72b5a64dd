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

// The runs a[0 .. ends[0]), a[ends[0] .. ends[1]), ... of n runs, each
// sorted by Cmp and stripped of repeats, moved down one behind the other:
// ends[v] receives where run v starts now and ends[n] (n + 1 entries) the
// number of records kept, which is returned.
template <typename Record, int (*Cmp)(const void*, const void*), typename Offset>
int64_t compact_sorted_runs(Record* a, Offset* ends, int64_t n) {
  int64_t kept = 0, start = 0;
  for (int64_t v = 0; v < n; ++v) {
    const int64_t end = ends[v];
    sort_run<Record, Cmp>(a + start, end - start);
    ends[v] = static_cast<Offset>(kept);
    for (int64_t i = start; i < end; ++i)
      if (i == start || Cmp(&a[i], &a[kept - 1]) != 0) a[kept++] = a[i];
    start = end;
  }
  ends[n] = static_cast<Offset>(kept);
  return kept;
}
