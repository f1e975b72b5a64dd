#pragma once
// Sorting many short runs. qsort's call and merge set-up cost more than the
// sorting itself on runs of a dozen records, which is what the per-vertex
// lists of a mesh hold; an insertion sort on the same comparator does them
// in place. Only for records whose equal ones are identical, so that the
// order of a sort cannot depend on how it handles ties.
#include <cstdint>
#include <cstdlib>

// Longest run sorted by insertion; longer ones go to qsort.
const int64_t k_insertion_sort_max = 24;

// Sorts a[0 .. n) by the qsort comparator Cmp.
template <typename Record, int (*Cmp)(const void*, const void*)>
void sort_run(Record* a, int64_t n) {
  if (n > k_insertion_sort_max) {
    qsort(a, static_cast<size_t>(n), sizeof(Record), Cmp);
    return;
  }
  for (int64_t i = 1; i < n; ++i) {
    const Record x = a[i];
    int64_t j = i;
    for (; j > 0 && Cmp(&a[j - 1], &x) > 0; --j) a[j] = a[j - 1];
    a[j] = x;
  }
}
