#pragma once
// pellumatic run as a child process: its own address space, parameter
// record and standard error, so that several runs can go at once without
// sharing anything.
#include <sys/types.h>

#include <string>
#include <vector>

// The path of the executable `name` in the directory of the running
// program (read from /proc/self/exe), or "" when that cannot be read.
std::string sibling_executable(const char* name);

// Starts argv[0] with the given arguments (no shell), our environment with
// OMP_NUM_THREADS set to `threads`, standard input and output on /dev/null
// and standard error into log_path (created or truncated). Returns the
// child's pid, or -1 when it could not be started.
pid_t spawn_with_threads(const std::vector<std::string>& argv, const std::string& log_path, int threads);

// Waits for the end of one of our children and returns its pid, with
// *status its exit status, or 128 + the signal that ended it; -1 when no
// child is left.
pid_t wait_any_child(int* status);
