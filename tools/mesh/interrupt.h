#pragma once
// An interrupted fill would leave its children running and its work
// directory behind, a copy of every hole's neighbourhood (146 MB for a
// scan of 2e6 faces with 2,962 holes). Once guarded, SIGINT, SIGTERM and
// SIGHUP first end the running children and wait for them, then empty and
// remove the work directory when it is fill's own, then do what they did
// before: remove the temporaries of the files being written and end the
// process by that signal. The handler only reads lock-free slots and makes
// async-signal-safe calls, whichever thread it runs on.
#include <sys/types.h>

#include <string>

// Installs the handlers; `dir` is the work directory to remove with its
// files, or "" for none (a directory the user keeps).
void guard_work(const std::string& dir);

// The children that the handler ends: each one once started, until reaped.
void guard_child(pid_t pid);
void forget_child(pid_t pid);

// Nothing left to undo: the directory is gone and every child reaped.
void unguard_work();
