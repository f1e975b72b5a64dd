#include "mesh/fail.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void fail(int status, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  throw RunFailure{status};
}

size_t bytes_for(int64_t count, size_t size) {
  if (count < 0) return SIZE_MAX;
  if (size != 0 && static_cast<uint64_t>(count) > SIZE_MAX / size) return SIZE_MAX;
  return static_cast<size_t>(count) * size;
}

namespace {

// The fault-injection hook: allocations counted since it was last armed,
// and the one of them that is to fail (0: none). Atomic so that counting
// stays exact whichever thread allocates.
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_failing{0};

bool injected_failure() {
  const int64_t n = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  return n == g_failing.load(std::memory_order_relaxed);
}

// The memory page size, asked of the system once.
uintptr_t page_size() {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Gives the kernel advice on the whole memory pages inside [p, p + bytes);
// nothing when there is none.
void advise_whole_pages(void* p, size_t bytes, int advice) {
  const uintptr_t page = page_size();
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, advice);
}

// Blocks this large come straight from the system (see
// set_up_run_memory) and are mostly scratch of a remesh pass,
// faulted in afresh at every pass: huge pages fault in 512 times fewer
// steps. Advice only; the contents are unaffected and a refusal changes
// nothing.
const size_t k_huge_page_block = 4u << 20;

// A small run's heap (on a cap of 1e4 triangles, everything it holds)
// grows in one step this size, kept once freed, with the huge-page advice.
// By the C library's default it grows and shrinks 128 KiB at a time, and
// the arrays of a few hundred KiB that come and go pass after pass are
// faulted in again and again, 4 KiB at a time: on that cap some 4,000
// faults, about a tenth of the run's CPU, where the step faults in once,
// 2 MiB at a time.
const int k_small_run_heap_step = 16 << 20;

// The C library's own step (mallopt(3)).
const int k_default_heap_step = 128 << 10;

// A request this large ends the small run's regime, before it is served.
// The C library serves a request from the free room at the heap's top
// whatever its size, before it considers the mmap threshold: a large run
// that kept the step would leave its first large arrays in the heap,
// where once freed they stay resident beside the live ones and raise its
// peak. Below 2 MiB: arrays of caps up to about 2e4 triangles. (The
// blocks of 1 to 2 MiB that a large run asks for before, one on the
// benchmark's caps, stay in its heap: at most 1 MiB more at its peak.)
const size_t k_large_run_block = 2u << 20;

// Whether the run is still small, and where the heap ended when last
// looked at.
std::atomic<bool> g_small_run{false};
std::atomic<uintptr_t> g_heap_end{0};

// Gives the room the heap has grown by since last looked at the huge-page
// advice, before the caller touches it. The heap moves only inside the C
// library's allocator, so this looks after each allocation (reading its
// end makes no system call). Advice only, like advise_huge_pages.
void advise_heap_growth() {
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t seen = g_heap_end.load(std::memory_order_relaxed);
  if (end == seen || !g_heap_end.compare_exchange_strong(seen, end)) return;
  if (end > seen) advise_whole_pages(reinterpret_cast<void*>(seen), end - seen, MADV_HUGEPAGE);
}

// Ends the small run's regime: back to the default step, and the free
// room of the heap given back (its top, and the whole pages of its free
// blocks), as a run that never had the step would have it. False when it
// had ended already.
bool end_small_run() {
  if (!g_small_run.load(std::memory_order_relaxed) || !g_small_run.exchange(false)) return false;
  mallopt(M_TOP_PAD, k_default_heap_step);
  malloc_trim(0);
  return true;
}

// The huge-page advice for a block of k_huge_page_block bytes or more,
// which the C library maps on its own (set_up_run_memory): given from the
// start of the page where the block begins, which holds the library's
// record of it, to the end of the mapping. Advice on the whole pages
// inside the block only would leave that first page in a mapping of its
// own flags, and the system refuses to move or grow a range spanning two
// mappings: every realloc of the block would then copy it, both copies
// held meanwhile, where the whole mapping is moved by its page tables.
void advise_large_block(void* p, size_t bytes) {
  if (bytes < k_huge_page_block) return;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(p) & ~(page_size() - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + malloc_usable_size(p);
  advise_whole_pages(reinterpret_cast<void*>(lo), end - lo, MADV_HUGEPAGE);
}

void* allocate(void* old, size_t n, bool zeroed) {
  return old ? realloc(old, n) : zeroed ? calloc(n, 1) : malloc(n);
}

// Every allocation of the program goes through here. old is grown (or a
// fresh block taken when it is null; zeroed only then); on failure old is
// left to its owner and the run ends with oom_line, or with the byte count
// when oom_line is null.
void* obtain(void* old, size_t bytes, bool zeroed, const char* oom_line) {
  void* p = nullptr;
  if (bytes != SIZE_MAX && !injected_failure()) {
    const size_t n = bytes ? bytes : 1;
    if (bytes >= k_large_run_block) end_small_run();
    p = allocate(old, n, zeroed);
    // Near the end of the memory, the step itself may be what does not
    // fit: the request is tried again as a run without it would make it.
    if (!p && end_small_run()) p = allocate(old, n, zeroed);
  }
  if (p) {
    advise_large_block(p, bytes);
    if (g_small_run.load(std::memory_order_relaxed)) advise_heap_growth();
    return p;
  }
  if (oom_line) fail(EXIT_NO_MEMORY, "%s", oom_line);
  fail(EXIT_NO_MEMORY, "memoire insuffisante (%zu octets)\n", bytes);
}

}  // namespace

void* alloc_or_fail(size_t bytes, const char* oom_line) {
  return obtain(nullptr, bytes, false, oom_line);
}

void* zalloc_or_fail(size_t bytes, const char* oom_line) {
  return obtain(nullptr, bytes, true, oom_line);
}

void* realloc_or_fail(void* p, size_t bytes, const char* oom_line) {
  return obtain(p, bytes, false, oom_line);
}

void* xrealloc(void* p, size_t bytes) { return obtain(p, bytes, false, nullptr); }

void* xmalloc(size_t bytes) { return obtain(nullptr, bytes, false, nullptr); }

void* xcalloc(size_t bytes) { return obtain(nullptr, bytes, true, nullptr); }

void fail_allocation_at(int64_t nth) {
  g_failing.store(0);
  g_allocations.store(0);
  g_failing.store(nth > 0 ? nth : 0);
}

int64_t allocations_since_armed() { return g_allocations.load(); }

void release_pages(void* p, size_t bytes) { advise_whole_pages(p, bytes, MADV_DONTNEED); }

void advise_huge_pages(void* p, size_t bytes) {
  if (bytes >= k_huge_page_block) advise_whole_pages(p, bytes, MADV_HUGEPAGE);
}

void set_up_run_memory() {
  // Fixing the threshold also stops its growth; a refusal changes nothing
  // but the peak.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TOP_PAD, k_small_run_heap_step);
  g_heap_end.store(reinterpret_cast<uintptr_t>(sbrk(0)));
  g_small_run.store(true);
}
