#pragma once
// Temporary files beside a destination that a terminating signal does not
// leave behind. While one exists, SIGINT, SIGTERM and SIGHUP (those whose
// disposition was the default when the first temporary was made) remove it
// before ending the process by that same signal, so the exit status is the
// one the signal always gives. Several threads may each hold one at a time.
#include <climits>

struct TempFile {
  char own_path[PATH_MAX];  // the name, when no guarded slot was free
  char* path;               // the temporary's name, or null when none exists
  int slot;                 // guarded slot index, or -1
};

// Installs the signal handlers now rather than at the first temporary,
// for a program that puts its own before them and hands the signals on.
void temp_guard_signals();

// Creates an empty temporary named dest + ".XXXXXX" (mkstemp) and returns
// its descriptor, or -1 with errno set (ENAMETOOLONG when dest leaves no
// room for the suffix). The caller closes the descriptor and ends the
// temporary with temp_commit or temp_discard. With every guarded slot
// taken the temporary is made all the same, without the signal guard.
int temp_create(const char* dest, TempFile* t);

// Renames the temporary over dest; false (and the temporary still there)
// when the rename failed.
bool temp_commit(TempFile* t, const char* dest);

// Removes the temporary, if any. Safe to call after temp_commit.
void temp_discard(TempFile* t);
