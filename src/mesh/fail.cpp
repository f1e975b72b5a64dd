#include "mesh/fail.h"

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
  if (p) return p;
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
