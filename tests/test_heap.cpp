// The run's heap: a small run's heap grows in one large step and keeps it
// once freed, and the first large request ends that, before it is served,
// so that a large run's arrays stay out of the heap as they would without
// the step. Labelled no_sanitizer: a sanitizer's allocator has no such
// heap.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

#include "mesh/fail.h"

namespace {

const size_t kMiB = 1 << 20;

// The free room at the heap's top, and the bytes of blocks served outside
// the heap.
size_t heap_top_room() { return mallinfo2().keepcost; }
size_t outside_heap() { return mallinfo2().hblkhd; }

TEST(RunHeap, SmallRunKeepsItsStepUntilALargeRequest) {
  for (int run = 0; run < 2; ++run) {  // each run starts small again
    set_up_run_memory();
    // Larger than the room a fresh heap has: the heap grows.
    void* small = xmalloc(600 << 10);
    free(small);
    EXPECT_GE(heap_top_room(), 8 * kMiB) << "run " << run;

    const size_t before = outside_heap();
    void* large = xmalloc(3 * kMiB);
    EXPECT_GE(outside_heap(), before + 3 * kMiB) << "served from the heap's kept room";
    EXPECT_LT(heap_top_room(), kMiB) << "kept room not given back";
    free(large);

    // From then on the heap steps as by default.
    small = xmalloc(600 << 10);
    free(small);
    EXPECT_LT(heap_top_room(), kMiB);
  }
}

// A growing block that becomes large ends the small run as well.
TEST(RunHeap, GrowingIntoALargeBlockEndsTheSmallRun) {
  set_up_run_memory();
  void* p = xmalloc(600 << 10);
  ASSERT_GE(heap_top_room(), 8 * kMiB);
  const size_t before = outside_heap();
  p = xrealloc(p, 3 * kMiB);
  EXPECT_GE(outside_heap(), before + 3 * kMiB);
  EXPECT_LT(heap_top_room(), kMiB);
  free(p);
}

}  // namespace
