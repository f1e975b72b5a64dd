/*
 * Runs the program under test and gathers its exit status and output in a RunResult. A child run
 * goes through fork and execv, with both output streams read through pipes until they close and
 * the status collected afterwards. An in-process run calls pellumatic_run directly, with
 * descriptor 2 pointed at a temporary file for the duration; it shares g_par with the calling test
 * and leaves the out field empty. The remaining helpers prepare directories, read results back,
 * make logs comparable and play a FIFO reader that leaves early.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/params.h"
#include "app/run.h"

namespace {

std::string slurp_fd(int fd) {
  std::string s;
  // The descriptor's offset stands at the end of what was just written through its duplicate, so
  // reading has to start with a rewind.
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(got));
  return s;
}

int temp_fd() {
  char name[] = "/tmp/pellumatic-test-XXXXXX";
  const int fd = mkstemp(name);
  // With the name gone at once, the file lasts only until its last descriptor is closed and needs
  // no later clean-up.
  unlink(name);
  return fd;
}

// Reads both pipes until the child closes them. Pipes, not files, so that
// a file size limit given to the child does not apply to its log.
void drain(int out_fd, int err_fd, RunResult* r) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* dst[2] = {&r->out, &r->err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up must lead to a read as well: that read returns 0 and retires the pipe, whereas
      // skipping it would make poll return at once forever.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        dst[i]->append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can still be waited on alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
}

}  // namespace

RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& opt) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) abort();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err_pipe[1], 2);
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    for (const auto& kv : opt.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (opt.address_space_limit) {
      struct rlimit rl = {opt.address_space_limit, opt.address_space_limit};
      setrlimit(RLIMIT_AS, &rl);
    }
    if (opt.file_size_limit) {
      struct rlimit rl = {opt.file_size_limit, opt.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails. _exit keeps the child from running the test program's exit
    // handlers or flushing its copied stdio buffers.
    _exit(127);
  }
  // While the parent held these write ends, drain would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult r;
  // Draining comes before waitpid because a child blocked on a full pipe would never exit.
  drain(out_pipe[0], err_pipe[0], &r);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

RunResult run_binary(const std::vector<std::string>& args, const RunOptions& opt) {
  return run_program(PELLUMATIC_BIN, args, opt);
}

std::string scratch_dir(const std::string& name) {
  const std::string root = PELLUMATIC_TEST_TMP;
  mkdir(root.c_str(), 0777);
  // The process id keeps test programs running at the same time out of each other's directories.
  std::string dir = root + "/" + name + "-" + std::to_string(getpid());
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) abort();
  mkdir(dir.c_str(), 0777);
  return dir;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string without_seconds(const std::string& log) {
  // The word boundary limits matches to a lone s: "0.12 s ;" becomes "# s ;", while "0.12 sommets"
  // stays.
  static const std::regex seconds(R"([0-9]+\.[0-9]+ s\b)");
  return std::regex_replace(log, seconds, "# s");
}

std::vector<std::string> log_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

RunResult run_in_process(const std::vector<std::string>& args) {
  g_par = k_default_params;
  std::vector<std::string> full = {"pellumatic"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Text already buffered must reach the real stderr before the switch; the flush after the run
  // likewise sends its last text to the file.
  fflush(stderr);
  const int saved = dup(2);
  const int fd = temp_fd();
  dup2(fd, 2);
  RunResult r;
  r.status = pellumatic_run(static_cast<int>(full.size()), argv.data());
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  r.err = slurp_fd(fd);
  close(fd);
  g_par = k_default_params;
  return r;
}

LeavingReader::LeavingReader(const std::string& fifo)
    : fd(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  // F_SETPIPE_SZ returns the capacity actually set, which the waiter's 4096-byte threshold relies
  // on.
  if (fd < 0 || fcntl(fd, F_SETPIPE_SZ, 4096) != 4096) abort();
  waiter = std::thread([this] {
    int held = 0;
    while (!run_over && (ioctl(fd, FIONREAD, &held) != 0 || held < 4096)) usleep(1000);
    close(fd);
  });
}

LeavingReader::~LeavingReader() {
  // Set before the join, so the waiter also ends when the pipe never filled.
  run_over = true;
  waiter.join();
}
