#pragma once
// When a loop is shared out to the OpenMP thread team.
#include <cstdint>

// Whether a loop over `work` items is worth a thread team: at least
// `min_work` items (below it the loop takes less time than waking a team)
// and more than one thread to share them. A loop for which it is false
// runs as plain code on the calling thread and never enters the run time:
// a parallel region entered with one thread still allocates a team record
// on every entry (only teams of several threads are kept between regions)
// and, when that allocation fails, the run time ends the process with its
// own message and status 1. Callers keep the loop's body in one function or
// lambda that both the parallel and the plain loop call.
bool team_worth_starting(int64_t work, int64_t min_work);
