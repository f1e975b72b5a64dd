#pragma once
// Ending a run. Every failure prints exactly one line on standard error and
// ends the run with its exit status. The line is printed where the failure is
// detected; the status travels up as a RunFailure exception to the entry
// point, which turns it into the process exit status. Throwing instead of
// calling exit() lets the tests and the fuzz target drive whole runs in one
// process. No failure is ever raised inside an OpenMP parallel region.
#include <cstddef>
#include <cstdint>

struct RunFailure {
  int status;
};

enum : int {
  EXIT_BAD_INPUT = 2,  // usage, option, input and output errors
  EXIT_NO_MEMORY = 3,  // every "memoire insuffisante" line
  EXIT_COMPACTION = 4  // compaction consistency guard
};

// Prints the formatted line on standard error and throws RunFailure{status}.
[[noreturn]] void fail(int status, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Byte size of count elements of size bytes each, or SIZE_MAX when the
// product does not fit (or count is negative), so that the allocation fails
// cleanly instead of wrapping around to a small request.
size_t bytes_for(int64_t count, size_t size);

// The one way to allocate: every allocation of the program goes through
// these, so that a failure is always reported the same way (one line,
// status 3). A zero-byte
// request allocates one byte so that a null result always means failure;
// a byte count of SIZE_MAX (see bytes_for) always fails. None of them
// returns null. A block held when a later allocation fails is released by
// its owner's record, never by these.
//
// malloc / calloc that end the run with the given line (which includes its
// newline) on failure.
void* alloc_or_fail(size_t bytes, const char* oom_line);
void* zalloc_or_fail(size_t bytes, const char* oom_line);

// realloc that ends the run with the given line on failure,
// leaving p allocated (its owner frees it).
void* realloc_or_fail(void* p, size_t bytes, const char* oom_line);

// realloc that ends the run with "memoire insuffisante (%zu octets)\n" on
// failure, leaving p allocated (its owner frees it).
void* xrealloc(void* p, size_t bytes);

// malloc and calloc that report a failure like xrealloc, with the byte
// count.
void* xmalloc(size_t bytes);
void* xcalloc(size_t bytes);

// Gives the whole memory pages inside [p, p + bytes) back to the system
// while the block stays allocated: they read as zeros when next touched.
// For large scratch whose contents are not needed until it is rewritten:
// the pages no longer count toward the peak meanwhile. Callers must accept
// either zeros or the old contents there: a refusal keeps the contents.
void release_pages(void* p, size_t bytes);

// The huge-page advice the functions above give every block of 4 MiB or
// more, for a block of `bytes` at p taken from malloc elsewhere: by a
// container that must throw std::bad_alloc rather than end the run (the
// fairing's factor, whose failure leaves the solve to the conjugate
// gradient). Nothing for a smaller block.
void advise_huge_pages(void* p, size_t bytes);

// Has every block of 1 MiB or more come straight from the system and go
// back to it when freed. By default the C library raises that threshold
// after each large free, up to 32 MiB, and keeps the blocks below it in its
// heap once freed: a remesh, whose passes allocate and free arrays of tens
// of megabytes in turn, then holds freed arrays of earlier passes beside
// the live ones of the current pass. Also lets the heap grow in large
// huge-page steps, and keep them, until the run asks for a block of 2 MiB
// or more (see fail.cpp). Process-wide; called once by a run, at its start.
void set_up_run_memory();

// Fault injection, for the tests: restarts the count of allocations made
// through the functions above and makes the nth one from now on fail as an
// exhausted memory would (nth <= 0: none fails, as in every normal run).
void fail_allocation_at(int64_t nth);

// Allocations made through the functions above since fail_allocation_at.
int64_t allocations_since_armed();
