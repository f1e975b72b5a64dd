#include "mesh/fail.h"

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

void* alloc_or_fail(size_t bytes, const char* oom_line) {
  void* p = bytes == SIZE_MAX ? nullptr : malloc(bytes ? bytes : 1);
  if (!p) fail(EXIT_NO_MEMORY, "%s", oom_line);
  return p;
}

void* zalloc_or_fail(size_t bytes, const char* oom_line) {
  void* p = bytes == SIZE_MAX ? nullptr : calloc(bytes ? bytes : 1, 1);
  if (!p) fail(EXIT_NO_MEMORY, "%s", oom_line);
  return p;
}

void* xrealloc(void* p, size_t bytes) {
  void* q = bytes == SIZE_MAX ? nullptr : realloc(p, bytes ? bytes : 1);
  if (!q) fail(EXIT_NO_MEMORY, "memoire insuffisante (%zu octets)\n", bytes);
  return q;
}

void* xmalloc(size_t bytes) { return xrealloc(nullptr, bytes); }
