#include "io/tempfile.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// A slot's life, moved forward by its owner and read by the handler:
// FREE -> CLAIMED (owner writes the template) -> CREATING (inside mkstemp)
// -> EXISTS -> FREE. A signal met in CREATING cannot know whether the file
// exists yet, so it is left for the owner: the handler marks the slot
// INTERRUPTED and returns, and the owner, seeing that mark when mkstemp is
// done, removes the file and ends the process by that signal itself.
enum SlotState : int { SLOT_FREE, SLOT_CLAIMED, SLOT_CREATING, SLOT_EXISTS, SLOT_INTERRUPTED };

// Enough for the writers one process runs at once; a writer that finds
// none free goes unguarded rather than waiting.
const int k_slots = 16;

struct Slot {
  std::atomic<int> state;
  std::atomic<int> signal;  // the deferred signal of an INTERRUPTED slot
  char path[PATH_MAX];
};

Slot g_slots[k_slots];

static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler reads the slot states, which must not take a lock");

const int k_guarded_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Ends the process by sig as its default action would.
void die_by(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

// Only async-signal-safe calls: atomics, unlink, signal, raise.
extern "C" void remove_temporaries_and_die(int sig) {
  bool deferred = false;
  for (Slot& s : g_slots) {
    int st = s.state.load();
    while (st == SLOT_CREATING) {
      s.signal.store(sig);
      if (s.state.compare_exchange_weak(st, SLOT_INTERRUPTED)) st = SLOT_INTERRUPTED;
    }
    if (st == SLOT_INTERRUPTED) deferred = true;
    if (st == SLOT_EXISTS) unlink(s.path);
  }
  // Delivered when the handler returns, with the default action.
  if (!deferred) die_by(sig);
}

// Installed once and kept: with no temporary the handler does what the
// default action does. A signal that was ignored or handled by someone
// else when the first temporary was made is left as it was.
void install_handlers() {
  for (int sig : k_guarded_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa = {};
    sa.sa_handler = remove_temporaries_and_die;
    sigemptyset(&sa.sa_mask);
    for (int other : k_guarded_signals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

int claim_slot() {
  for (int i = 0; i < k_slots; ++i) {
    int expected = SLOT_FREE;
    if (g_slots[i].state.compare_exchange_strong(expected, SLOT_CLAIMED)) return i;
  }
  return -1;
}

// mkstemp on a guarded slot; see SlotState for the signal met inside it.
int create_in_slot(Slot& s) {
  s.state.store(SLOT_CREATING);
  const int fd = mkstemp(s.path);
  const int err = errno;
  int expected = SLOT_CREATING;
  if (!s.state.compare_exchange_strong(expected, fd >= 0 ? SLOT_EXISTS : SLOT_CLAIMED)) {
    if (fd >= 0) unlink(s.path);
    die_by(s.signal.load());
  }
  errno = err;
  return fd;
}

void release(TempFile* t) {
  t->path = nullptr;
  if (t->slot >= 0) g_slots[t->slot].state.store(SLOT_FREE);
  t->slot = -1;
}

}  // namespace

void temp_guard_signals() {
  static std::once_flag installed;
  std::call_once(installed, install_handlers);
}

int temp_create(const char* dest, TempFile* t) {
  temp_guard_signals();
  t->path = nullptr;
  t->slot = -1;
  const size_t len = strlen(dest);
  if (len + sizeof ".XXXXXX" > PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  t->slot = claim_slot();
  char* name = t->slot >= 0 ? g_slots[t->slot].path : t->own_path;
  memcpy(name, dest, len);
  memcpy(name + len, ".XXXXXX", sizeof ".XXXXXX");
  const int fd = t->slot >= 0 ? create_in_slot(g_slots[t->slot]) : mkstemp(name);
  if (fd < 0) {
    const int err = errno;
    release(t);
    errno = err;
    return -1;
  }
  t->path = name;
  return fd;
}

bool temp_commit(TempFile* t, const char* dest) {
  if (!t->path || rename(t->path, dest) != 0) return false;
  release(t);
  return true;
}

void temp_discard(TempFile* t) {
  if (!t->path) return;
  unlink(t->path);
  release(t);
}
