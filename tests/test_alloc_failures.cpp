// Every allocation of a whole run made to fail in turn, in every mode and
// with the higher-order fairings: each run must end with status 3 and one
// "memoire insuffisante" line, leave the previous output as it was, and
// release everything it held (checked
// by LeakSanitizer in the sanitizer build). Runs are driven in this
// process, as the fuzz target drives them, so a block lost on a failure
// path accumulates here instead of vanishing with a child process.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "mesh/fail.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// True when blocks were lost since the last check (always false without
// LeakSanitizer).
bool leaks_found() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// Small, but with a cap that the remesh refines, the fairing moves and an
// obstacle that the draping has to push off.
FixtureMesh pierced_small_cap() {
  FlatHoleOptions o;
  o.contour_points = 12;
  o.rings = 2;
  o.fan_from_contour = true;
  o.obstacle_half = 6.0;
  return flat_wall_with_hole(o);
}

TEST(AllocationFailures, EveryAllocationEndsTheRunCleanly) {
  const std::string dir = scratch_dir("allocation-failures");
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  ASSERT_TRUE(write_input_file(in, pierced_small_cap()));
  const std::vector<uint8_t> previous = {'o', 'l', 'd'};
  // One thread: a few hundred runs stay quick on a loaded machine, and the
  // per-thread buffers are allocated (and made to fail) all the same.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  // Every mode, and the drape with the sliver clean-up and each higher
  // order (their scratch, the remeasure's arrays, the relaxation of the
  // faired positions).
  const std::vector<std::vector<std::string>> runs = {
      {"--remesh"}, {"--smooth"}, {"--drape"},
      {"--drape", "--relax", "2", "--fair-order", "2"},
      {"--drape", "--relax", "2", "--fair-order", "3"}};
  for (const std::vector<std::string>& run : runs) {
    const std::string mode = run[0] + (run.size() > 1 ? " " + run.back() : "");
    std::vector<std::string> args = {run[0], in, out, "--max-passes", "3", "--drap-passes", "2"};
    args.insert(args.end(), run.begin() + 1, run.end());
    fail_allocation_at(0);
    ASSERT_EQ(run_in_process(args).status, 0) << mode;
    const int64_t total = allocations_since_armed();
    ASSERT_GT(total, 10) << mode;
    for (int64_t k = 1; k <= total; ++k) {
      ASSERT_TRUE(write_bytes(out, previous));
      fail_allocation_at(k);
      const RunResult r = run_in_process(args);
      const std::string at = mode + ", allocation " + std::to_string(k);
      EXPECT_EQ(r.status, 3) << at << "\n" << r.err;
      const std::vector<std::string> lines = log_lines(r.err);
      int shortage_lines = 0;
      for (const std::string& line : lines)
        shortage_lines += line.rfind("memoire insuffisante", 0) == 0;
      EXPECT_EQ(shortage_lines, 1) << at << "\n" << r.err;
      ASSERT_FALSE(lines.empty()) << at;
      EXPECT_EQ(lines.back().rfind("memoire insuffisante", 0), 0u) << at;
      EXPECT_EQ(read_bytes(out), previous) << at;
    }
    fail_allocation_at(0);
    EXPECT_FALSE(leaks_found()) << mode;
  }
  omp_set_num_threads(threads);
}

}  // namespace
