// libFuzzer target: arbitrary bytes as the input file. Every input goes
// through the reader, once as a regular file and once as a stream of unknown
// size, and both must agree. An input that reads is then run whole in every
// mode with small limits. Besides the sanitizers' findings, the target
// aborts on anything a user could not tell from a correct answer: a status
// other than 0, 2 or 3, a failed run that leaves an output behind, or an
// output whose size, indices or coordinates are not sound.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/params.h"
#include "app/run.h"
#include "io/meshio.h"
#include "mesh/fail.h"
#include "output_check.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  // Standard error is closed while fuzzing; the sanitizers' report channel
  // stays open.
  __sanitizer_report_error_summary(what);
  abort();
}

std::string scratch_path() {
  const char* root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(root) + "/pellumatic-fuzz-" + std::to_string(getpid());
}

// Removes the scratch files when the fuzzer ends normally.
void remove_scratch() {
  const std::string d = scratch_path();
  unlink((d + "/in.bin").c_str());
  unlink((d + "/out.bin").c_str());
  rmdir(d.c_str());
}

// Scratch directory of this process, on a memory file system when there is
// one, so that whole runs do not wear the disk.
const std::string& scratch() {
  static const std::string dir = [] {
    const std::string d = scratch_path();
    mkdir(d.c_str(), 0700);
    atexit(remove_scratch);
    return d;
  }();
  return dir;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

struct ReadOutcome {
  int status = 0;  // 0 when the input read
  InputMesh in = {};
};

ReadOutcome read_path(const std::string& path) {
  ReadOutcome r;
  try {
    r.in = read_input(path.c_str());
  } catch (const RunFailure& f) {
    r.status = f.status;
  }
  return r;
}

// The same bytes through a pipe, whose size the reader cannot know in
// advance. Skipped when the pipe cannot hold the whole input at once.
bool read_stream(const uint8_t* data, size_t size, ReadOutcome* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const bool fits = fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(size) &&
                    (size == 0 || write(fds[1], data, size) == static_cast<ssize_t>(size));
  close(fds[1]);
  if (fits) *out = read_path("/proc/self/fd/" + std::to_string(fds[0]));
  close(fds[0]);
  return fits;
}

bool same_input(const InputMesh& a, const InputMesh& b) {
  return a.np == b.np && a.nf == b.nf && a.n == b.n && a.m == b.m &&
         memcmp(a.pts, b.pts, 24 * static_cast<size_t>(a.np)) == 0 &&
         memcmp(a.faces, b.faces, 12 * static_cast<size_t>(a.nf)) == 0 &&
         memcmp(a.contour, b.contour, 4 * static_cast<size_t>(a.n)) == 0 &&
         memcmp(a.cap, b.cap, 12 * static_cast<size_t>(a.m)) == 0;
}

std::vector<uint8_t> slurp(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
  fclose(f);
  return bytes;
}

const char* const k_modes[] = {"--remesh", "--smooth", "--drape"};

void run_mode(const std::string& input, int32_t np, Mode mode) {
  const std::string output = scratch() + "/out.bin";
  unlink(output.c_str());
  std::vector<std::string> args = {"pellumatic", k_modes[mode], input, output,
                                   "--max-passes", "2", "--max-faces", "5000",
                                   "--cg-max", "50", "--drap-passes", "2"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  g_par = k_default_params;
  const int status = pellumatic_run(static_cast<int>(args.size()), argv.data());
  struct stat st;
  const bool exists = stat(output.c_str(), &st) == 0;
  if (status == 0) {
    check(exists, "successful run without output");
    const std::string fault =
        output_check::fault(slurp(output), np, static_cast<output_check::Blocks>(mode));
    check(fault.empty(), fault.c_str());
  } else {
    check(status == EXIT_BAD_INPUT || status == EXIT_NO_MEMORY, "unexpected exit status");
    check(!exists, "failed run left an output file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = scratch() + "/in.bin";
  check(write_file(input, data, size), "cannot write the scratch input");

  ReadOutcome file = read_path(input);
  ReadOutcome stream;
  if (read_stream(data, size, &stream)) {
    check(stream.status == file.status, "file and stream reads disagree on the status");
    if (file.status == 0) check(same_input(file.in, stream.in), "file and stream reads differ");
    input_free(&stream.in);
  }
  check(file.status == 0 || file.status == EXIT_BAD_INPUT, "reader failed with a status other than 2");
  const int32_t np = file.in.np;
  input_free(&file.in);
  if (file.status != 0) return 0;

  for (Mode mode : {MODE_REMESH, MODE_SMOOTH, MODE_DRAPE}) run_mode(input, np, mode);
  return 0;
}
