#pragma once
// Shared helpers of the test programs: running the real binary, scratch
// directories, file bytes, and a library-level run with captured stderr.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> env;  // extra environment
  uint64_t address_space_limit = 0;  // bytes; 0 = no limit (RLIMIT_AS)
  // Largest file the program may write, in bytes (RLIMIT_FSIZE; SIGXFSZ
  // keeps its default action, as under a shell's ulimit -f); 0 = no limit.
  uint64_t file_size_limit = 0;
};

struct RunResult {
  int status = -1;   // exit status, or 128 + signal when killed
  std::string err;   // everything written to standard error
  std::string out;   // everything written to standard output
};

// Runs the pellumatic binary with the given arguments (program name excluded).
RunResult run_binary(const std::vector<std::string>& args, const RunOptions& opt = RunOptions());

// Same for another executable given by path.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& opt = RunOptions());

// A fresh empty directory for one test, under the build tree.
std::string scratch_dir(const std::string& name);

std::vector<uint8_t> read_bytes(const std::string& path);
bool file_exists(const std::string& path);

// The log with every elapsed-seconds figure ("0.12 s", "(0.1 s)", "0.1 s ;")
// replaced by "# s", so that logs of two runs can be compared.
std::string without_seconds(const std::string& log);

// Splits a log into its lines (without the newlines).
std::vector<std::string> log_lines(const std::string& log);

// Runs pellumatic_run in this process with stderr captured; g_par is reset
// to its defaults first and afterwards.
RunResult run_in_process(const std::vector<std::string>& args);

// Holds the reading end of a FIFO for one run: a reader that takes nothing
// and leaves once the writer has filled the (4 KiB) pipe, so that the rest
// of the output meets no reader. Opened before the run (without waiting
// for a writer) so that the program's own open never waits, and closed on
// close-on-exec so that the program does not inherit a reader of its own.
struct LeavingReader {
  int fd;
  std::atomic<bool> run_over{false};
  std::thread waiter;

  explicit LeavingReader(const std::string& fifo);
  ~LeavingReader();
};
