/*
 * Starts programs through posix_spawn and collects their ends through waitpid. spawn_with_threads
 * works on its own copies of the arguments and environment, so the parent's variables are read and
 * not changed, and it returns without waiting. wait_any_child then blocks until some child ends,
 * and the returned pid tells the caller which one.
 */
#include "childrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

std::string sibling_executable(const char* name) {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so one byte is kept back for it.
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return "";
  self[len] = '\0';
  char* slash = strrchr(self, '/');
  if (!slash) return "";
  slash[1] = '\0';
  return std::string(self) + name;
}

namespace {

// Our environment with the thread count of OpenMP set.
std::vector<std::string> environment_with_threads(int threads) {
  static const char kThreads[] = "OMP_NUM_THREADS=";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, kThreads, sizeof kThreads - 1) != 0) env.push_back(*e);
  env.push_back(std::string(kThreads) + std::to_string(threads));
  return env;
}

// The pointers aim into words, which must outlive the result unchanged; the null ends the list.
std::vector<char*> c_strings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(&w[0]);
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t spawn_with_threads(const std::vector<std::string>& argv, const std::string& log_path, int threads) {
  std::vector<std::string> args = argv, env = environment_with_threads(threads);
  const std::vector<char*> cargs = c_strings(args), cenv = c_strings(env);
  posix_spawn_file_actions_t io;
  if (posix_spawn_file_actions_init(&io) != 0) return -1;
  pid_t pid = -1;
  const bool ready =
      posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&io, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0;
  // posix_spawn returns its error instead of setting errno, and may leave pid undefined then.
  if (ready && posix_spawn(&pid, cargs[0], &io, nullptr, cargs.data(), cenv.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&io);
  return pid;
}

pid_t wait_any_child(int* status) {
  int raw;
  pid_t pid;
  do {
    pid = waitpid(-1, &raw, 0);
  } while (pid < 0 && errno == EINTR);
  // *status stays untouched here; below, a child ended by signal 9 gives 137.
  if (pid < 0) return -1;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return pid;
}
