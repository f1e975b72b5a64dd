#pragma once
// When a loop is shared out to the OpenMP thread team, and the address
// space the team's threads need.
#include <cstdint>

// Fails with "memoire insuffisante (fils d'execution)\n" and status 3 when
// the address space for the stacks of the threads the team would add
// (omp_get_max_threads() - 1 of them) cannot be found. The run time ends
// the process with its own message and status 1 when it cannot create a
// thread, which a lowered address-space limit causes (each thread takes a
// full stack of it); this reports the shortage cleanly instead.
void require_room_for_team();

// Whether a loop over `work` items is worth a thread team: at least
// `min_work` items (below it the loop takes less time than waking a team)
// and more than one thread to share them. A loop for which it is false
// runs as plain code on the calling thread and never enters the run time:
// a parallel region entered with one thread still allocates a team record
// on every entry (only teams of several threads are kept between regions)
// and, when that allocation fails, the run time ends the process with its
// own message and status 1. Callers keep the loop's body in one function or
// lambda that both the parallel and the plain loop call.
// The team is started by the first loop for which it is true; before that
// loop, and whenever the thread count has changed since, it checks the room
// for the team's threads (require_room_for_team). Called by one thread at a
// time, outside parallel regions.
bool team_worth_starting(int64_t work, int64_t min_work);

// Calls f(0) .. f(n - 1), shared out to the thread team when `team`. f
// must not throw: an exception cannot leave a parallel region.
template <typename F>
void for_each_block(bool team, int64_t n, const F& f) {
  if (team) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t b = 0; b < n; ++b) f(b);
  } else {
    for (int64_t b = 0; b < n; ++b) f(b);
  }
}

// Where block k of n records cut into nblocks begins.
inline int64_t block_start(int64_t n, int64_t k, int64_t nblocks) { return n * k / nblocks; }
