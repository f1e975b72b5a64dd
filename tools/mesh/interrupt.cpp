#include "interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "io/tempfile.h"

namespace {

// As many children as --jobs allows at once.
const int k_child_slots = 4096;
std::atomic<pid_t> g_children[k_child_slots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler reads the slots, which must not take a lock");

// Written before the handlers are installed, cleared (first byte) when
// there is nothing more to remove.
char g_dir[PATH_MAX];
std::atomic<bool> g_dir_set{false};

const int k_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_before[3];

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes what one read of the directory lists; returns how many entries
// it removed.
int remove_listed(int fd) {
  alignas(8) char buf[4096];
  int removed = 0;
  for (;;) {
    const ssize_t n = getdents64(fd, buf, sizeof buf);
    if (n <= 0) return removed;
    for (ssize_t at = 0; at < n;) {
      const dirent64* d = reinterpret_cast<const dirent64*>(buf + at);
      if (!is_dot_entry(d->d_name) && unlinkat(fd, d->d_name, 0) == 0) ++removed;
      at += d->d_reclen;
    }
  }
}

// Every file of the directory, then the directory: readdir allocates, so
// the entries come from the system call itself, read again from the start
// while a pass still removes something (a listing may skip entries that
// go during it).
void remove_work_dir() {
  if (!g_dir_set.load()) return;
  const int fd = open(g_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    while (remove_listed(fd) > 0) lseek(fd, 0, SEEK_SET);
    close(fd);
  }
  rmdir(g_dir);
}

void end_children() {
  for (std::atomic<pid_t>& c : g_children) {
    const pid_t pid = c.load();
    if (pid > 0) kill(pid, SIGTERM);
  }
  // Waited for before their files go, so that none writes one after.
  for (std::atomic<pid_t>& c : g_children) {
    const pid_t pid = c.load();
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
}

extern "C" void undo_work_and_pass_on(int sig) {
  end_children();
  remove_work_dir();
  int k = 0;
  while (k_signals[k] != sig) ++k;
  if (g_before[k].sa_handler != SIG_DFL && g_before[k].sa_handler != SIG_IGN) {
    g_before[k].sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void guard_work(const std::string& dir) {
  if (!dir.empty() && dir.size() < sizeof g_dir) {
    memcpy(g_dir, dir.c_str(), dir.size() + 1);
    g_dir_set.store(true);
  }
  // The temporaries' handlers first, so that ours can hand the signal on.
  temp_guard_signals();
  for (int k = 0; k < 3; ++k) {
    struct sigaction sa = {};
    sa.sa_handler = undo_work_and_pass_on;
    sigemptyset(&sa.sa_mask);
    for (const int other : k_signals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESTART;
    // A signal ignored when fill started stays ignored.
    struct sigaction now;
    if (sigaction(k_signals[k], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    sigaction(k_signals[k], &sa, &g_before[k]);
  }
}

void guard_child(pid_t pid) {
  for (std::atomic<pid_t>& c : g_children) {
    pid_t free_slot = 0;
    if (c.compare_exchange_strong(free_slot, pid)) return;
  }
}

void forget_child(pid_t pid) {
  for (std::atomic<pid_t>& c : g_children) {
    pid_t mine = pid;
    if (c.compare_exchange_strong(mine, 0)) return;
  }
}

void unguard_work() { g_dir_set.store(false); }
