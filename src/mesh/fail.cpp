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

// Gives the kernel advice on the whole memory pages inside [p, p + bytes);
// nothing when there is none.
void advise_whole_pages(void* p, size_t bytes, int advice) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, advice);
}

// Blocks this large come straight from the system (see
// return_large_blocks_to_system) and are mostly scratch of a remesh pass,
// faulted in afresh at every pass: huge pages fault in 512 times fewer
// steps. Advice only; the contents are unaffected and a refusal changes
// nothing.
const size_t k_huge_page_block = 4u << 20;

// Every allocation of the program goes through here. old is grown (or a
// fresh block taken when it is null; zeroed only then); on failure old is
// left to its owner and the run ends with oom_line, or with the byte count
// when oom_line is null.
void* obtain(void* old, size_t bytes, bool zeroed, const char* oom_line) {
  void* p = nullptr;
  if (bytes != SIZE_MAX && !injected_failure()) {
    const size_t n = bytes ? bytes : 1;
    p = old ? realloc(old, n) : zeroed ? calloc(n, 1) : malloc(n);
  }
  if (p) {
    advise_huge_pages(p, bytes);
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

void return_large_blocks_to_system() {
  // Fixing the threshold also stops its growth; a refusal changes nothing
  // but the peak.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}
