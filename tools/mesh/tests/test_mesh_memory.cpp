// pellumatic-mesh under a lowered address-space limit (RLIMIT_AS) with
// fifteen threads, the way a shared machine with a memory cap meets it.
// Each command is run at every limit from where the program loads up to
// where it succeeds: a run that fails must say so in one line of its own
// (exhausted memory, status 3, or a failed write, status 2), never end
// through the run time's own thread-creation message (status 1) or a
// signal, and must leave the previous file as it was and no temporary
// (fill may also write its mesh with status 5 when a hole's run failed).
// Labelled no_sanitizer: a sanitizer's shadow memory cannot live under
// such limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "testmeshes.h"

namespace {

const uint64_t kMiB = 1 << 20;
const std::string kSentinel = "an earlier file\n";

struct Command {
  const char* name;
  std::vector<std::string> args;
  std::string target;
  // fill writes the mesh with status 5 when a hole's own run fails, as a
  // pellumatic run can under the same limit.
  bool written_with_failed_holes;
};

// The failure classes met while stepping the limit up until the command
// succeeds.
std::vector<std::string> step_limits(const Command& c, const std::string& dir) {
  std::vector<std::string> failures;
  for (uint64_t limit = 8 * kMiB;; limit += 4 * kMiB) {
    const std::string at = std::string(c.name) + " under " + std::to_string(limit / kMiB) + " MiB";
    write_text(c.target, kSentinel);
    const std::vector<std::string> before = entries_of(dir);
    RunOptions opt;
    opt.env = {{"OMP_NUM_THREADS", "15"}};
    opt.address_space_limit = limit;
    const RunResult r = run_program(PELLUMATIC_MESH_BIN, c.args, opt);
    // Below some limit the loader cannot map the libraries: not the
    // program's run.
    if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) continue;
    if (r.status == 0) {
      EXPECT_NE(read_bytes(c.target), std::vector<uint8_t>(kSentinel.begin(), kSentinel.end())) << at;
      return failures;
    }
    if (c.written_with_failed_holes && r.status == 5) {
      EXPECT_NE(read_bytes(c.target), std::vector<uint8_t>(kSentinel.begin(), kSentinel.end())) << at;
      continue;
    }
    const std::vector<std::string> lines = log_lines(r.err);
    const std::string last = lines.empty() ? "" : lines.back();
    const bool oom = r.status == 3 && last.rfind("memoire insuffisante", 0) == 0;
    const bool write = r.status == 2 && last == "sortie inaccessible : " + c.target;
    EXPECT_TRUE(oom || write) << r.status << " " << r.err << at;
    EXPECT_EQ(r.out, "") << at;
    EXPECT_EQ(read_bytes(c.target), std::vector<uint8_t>(kSentinel.begin(), kSentinel.end())) << at;
    EXPECT_EQ(entries_of(dir), before) << at;
    failures.push_back(last);
    if (limit > 1024 * kMiB) {
      ADD_FAILURE() << c.name << " never succeeds: " << last;
      return failures;
    }
  }
}

TEST(MeshToolMemory, EveryCommandFailsCleanlyAtEveryLimit) {
  const std::string dir = scratch_dir("mesh-memory");
  write_arrays(dir + "/wall.obj", flat_wall_arrays());
  ASSERT_EQ(run_program(PELLUMATIC_MESH_BIN, {"prepare", dir + "/wall.obj", dir + "/in.bin", "--hole", "0"}).status, 0);
  ASSERT_EQ(run_binary({"--drape", dir + "/in.bin", dir + "/out.bin"}).status, 0);
  const Command commands[] = {
      {"prepare", {"prepare", dir + "/wall.obj", dir + "/again.bin", "--hole", "0"}, dir + "/again.bin", false},
      {"assemble", {"assemble", dir + "/in.bin", dir + "/out.bin", dir + "/r.obj"}, dir + "/r.obj", false},
      {"render", {"render", dir + "/in.bin", dir + "/out.bin", dir + "/p.png"}, dir + "/p.png", false},
      {"render a mesh", {"render", dir + "/wall.obj", dir + "/w.png"}, dir + "/w.png", false},
      {"fill", {"fill", dir + "/wall.obj", dir + "/f.obj", "--holes", "0", "--jobs", "2"}, dir + "/f.obj", true},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> failures = step_limits(c, dir);
    // Fifteen stacks do not fit under the lower limits.
    EXPECT_FALSE(failures.empty());
    EXPECT_EQ(failures.empty() ? "" : failures.front(), "memoire insuffisante (fils d'execution)");
  }
}

}  // namespace
