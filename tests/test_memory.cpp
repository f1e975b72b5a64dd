// Exhausted memory for real: the binary under a lowered address-space
// limit (RLIMIT_AS). Every failing allocation must end the run with status
// 3 and exactly one "memoire insuffisante" line, as the last line, and
// leave an existing output byte for byte untouched. These tests are
// labelled no_sanitizer: a sanitizer's shadow memory cannot live under such
// limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/output_check.h"
#include "fixtures.h"
#include "support.h"

namespace {

const std::vector<uint8_t> kSentinel = {'k', 'e', 'e', 'p'};
const uint64_t kMiB = 1 << 20;
// Limits closer than this are not told apart.
const uint64_t kResolution = 16 << 10;

struct Probe {
  int status;
  std::string last_line;
  // Two successes are alike whatever their timings.
  bool operator==(const Probe& o) const {
    return status == o.status && (status == 0 || last_line == o.last_line);
  }
};

// The allocation a failure line names, with byte counts kept: "(octets)"
// lines of different sizes come from different allocations.
std::string failure_class(const std::string& line) {
  static const std::regex oom(R"(memoire insuffisante \((.*)\))");
  std::smatch m;
  return std::regex_match(line, m, oom) ? m[1].str() : "";
}

struct LimitedRuns : testing::Test {
  std::string dir, in, out;
  std::vector<std::string> args;
  int32_t np = 0;
  output_check::Blocks blocks = output_check::Blocks::remesh;
  std::set<std::string> classes;  // failure classes met so far
  // One thread unless a test says otherwise: every further thread's stack
  // comes out of the limit.
  std::string threads = "1";

  void SetUp() override {
    dir = scratch_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
    in = dir + "/in.bin";
    out = dir + "/out.bin";
  }

  void use(const FixtureMesh& mesh, const char* mode, std::vector<std::string> options) {
    ASSERT_TRUE(write_input_file(in, mesh));
    np = static_cast<int32_t>(mesh.pts.size() / 3);
    blocks = std::string(mode) == "--remesh"  ? output_check::Blocks::remesh
             : std::string(mode) == "--smooth" ? output_check::Blocks::smooth
                                               : output_check::Blocks::drape;
    args = {mode, in, out};
    args.insert(args.end(), options.begin(), options.end());
  }

  // One run under the limit, checked: a success writes a sound output, a
  // failure is one exhausted-memory line and leaves the previous output.
  Probe probe(uint64_t limit) {
    EXPECT_TRUE(write_bytes(out, kSentinel));
    RunOptions opt;
    opt.env = {{"OMP_NUM_THREADS", threads}};
    opt.address_space_limit = limit;
    const RunResult r = run_binary(args, opt);
    const std::vector<std::string> lines = log_lines(r.err);
    const Probe p{r.status, lines.empty() ? "" : lines.back()};
    const std::string at = " under " + std::to_string(limit >> 10) + " KiB";
    if (r.status == 0) {
      EXPECT_EQ(output_check::fault(read_bytes(out), np, blocks), "") << at;
      return p;
    }
    EXPECT_EQ(r.status, 3) << p.last_line << at;
    int oom_lines = 0;
    for (const std::string& line : lines) oom_lines += line.rfind("memoire insuffisante", 0) == 0;
    EXPECT_EQ(oom_lines, 1) << r.err << at;
    EXPECT_NE(failure_class(p.last_line), "") << p.last_line << at;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_bytes(out), kSentinel) << "output touched" << at;
    classes.insert(failure_class(p.last_line));
    return p;
  }

  // The smallest limit at which the program gets as far as its first own
  // failure line, and the smallest power of two at which the run succeeds.
  void bracket(uint64_t* lo, Probe* plo, uint64_t* hi, Probe* phi) {
    RunOptions opt;
    uint64_t limit = 2 * kMiB;
    Probe p{-1, ""};
    // Below a few MiB the loader itself cannot map the program; those runs
    // are not the program's and are not checked.
    for (;; limit += kMiB) {
      opt.address_space_limit = limit;
      opt.env = {{"OMP_NUM_THREADS", threads}};
      const RunResult r = run_binary(args, opt);
      if (r.err.find("memoire insuffisante") != std::string::npos || r.status == 0) break;
      ASSERT_LT(limit, 256 * kMiB) << "the program never starts: " << r.err;
    }
    *lo = limit;
    *plo = probe(limit);
    for (*hi = limit; (*phi = probe(*hi)).status != 0; *hi *= 2)
      ASSERT_LT(*hi, 8192 * kMiB) << phi->last_line;
  }

  // Visits every failure between two limits: an interval whose ends fail
  // alike (or both succeed) holds no other failure, since allocations come
  // in a fixed order and a larger limit only gets the run further.
  void explore(uint64_t lo, const Probe& plo, uint64_t hi, const Probe& phi) {
    if (plo == phi || hi - lo <= kResolution) return;
    const uint64_t mid = lo + (hi - lo) / 2;
    const Probe pm = probe(mid);
    explore(lo, plo, mid, pm);
    explore(mid, pm, hi, phi);
  }

  void explore_all_limits() {
    uint64_t lo = 0, hi = 0;
    Probe plo, phi;
    bracket(&lo, &plo, &hi, &phi);
    explore(lo, plo, hi, phi);
  }

  void expect_class(const std::string& c) {
    EXPECT_EQ(classes.count(c), 1u) << "no run failed in " << c;
  }
};

// A vast wall (24k points, 48k faces) around a small cap: the reader, the
// stores, the border targets, the fairing scratch and the wall grid all
// scale with the wall, so each of them in turn is the allocation that
// crosses the limit.
TEST_F(LimitedRuns, VastWallHitsReaderStoresSolverAndGrid) {
  FlatHoleOptions o;
  o.contour_points = 24;
  o.rings = 1000;
  const FixtureMesh wall = flat_wall_with_hole(o);
  use(wall, "--drape", {"--max-passes", "2", "--drap-passes", "1"});
  explore_all_limits();
  // The faces section of the input, and the vertex store's positions for
  // np + 16 vertices, rounded up by the growth rule.
  const int64_t store = 32768;
  ASSERT_GE(store, np + 16);
  expect_class(std::to_string(wall.faces.size() * 4) + " octets");
  expect_class(std::to_string(24 * store) + " octets");
  expect_class("cibles de bord");
  expect_class("lissage");
  expect_class("CG");
  expect_class("grille paroi");
  expect_class("drapage");
}

// A cylinder pierced by a hole whose coarse cap has 22,500 triangles.
FixtureMesh fine_cylinder() {
  CylinderHoleOptions o;
  o.around = 200;
  o.along = 100;
  o.hole_cols = 150;
  o.hole_rows = 75;
  return cylinder_with_hole(o);
}

// A cap of many small triangles given one split pass and neither flips nor
// collapses: the remesh's edge tables fail first, and, once they fit, the
// operator built on the result, which is then the largest block.
TEST_F(LimitedRuns, FineCapHitsEdgeTableAndOperator) {
  use(fine_cylinder(), "--smooth",
      {"--max-passes", "1", "--flip-passes", "0", "--collapse-passes", "0", "--far", "0.2",
       "--cg-max", "10"});
  explore_all_limits();
  expect_class("table d'aretes");
  expect_class("laplacien");
  expect_class("laplacien CSR");
}

// Fifteen threads on a small input: below some limit their stacks do not
// fit, which the run time itself would report with its own message and
// status 1; the run must say so as exhausted memory instead.
TEST_F(LimitedRuns, ThreadStacksThatDoNotFitAreExhaustedMemory) {
  FlatHoleOptions o;
  o.contour_points = 12;
  o.rings = 2;
  threads = "15";
  use(flat_wall_with_hole(o), "--drape", {});
  explore_all_limits();
  expect_class("fils d'execution");
}

// A cap whose split pass leaves more than 32,768 targets to fill, so that
// the fill shares its loop out to fifteen threads: the team starts there, in
// the middle of the run, with the run's own arrays already holding their
// share of the limit. The room for its stacks is checked there again, so
// that no limit ends the run through the run time's thread creation
// ("libgomp: Thread creation failed", status 1, at 120-126 MiB before).
TEST_F(LimitedRuns, TeamStartedMidRunIsExhaustedMemoryToo) {
  threads = "15";
  use(fine_cylinder(), "--remesh",
      {"--max-passes", "1", "--flip-passes", "0", "--collapse-passes", "0", "--far", "0.2"});
  explore_all_limits();
  expect_class("fils d'execution");
}

// Just above the least limit the loader can start the program under, the
// OpenMP run time fails to allocate its settings in its library
// constructor, before main; it would print its own message and end with
// status 1. Every limit below the first run that gets into main (its
// banner, or a line of its own) must instead give the loader's failure, or
// the one exhausted-memory line.
TEST_F(LimitedRuns, RunTimeShortageBeforeMainIsExhaustedMemory) {
  FlatHoleOptions o;
  o.contour_points = 12;
  o.rings = 2;
  use(flat_wall_with_hole(o), "--remesh", {});
  int reported = 0;
  for (uint64_t limit = 2 * kMiB; limit < 64 * kMiB; limit += kResolution) {
    RunOptions opt;
    opt.env = {{"OMP_NUM_THREADS", threads}};
    opt.address_space_limit = limit;
    const RunResult r = run_binary(args, opt);
    const std::string at = " under " + std::to_string(limit >> 10) + " KiB";
    if (r.err.find("pellumatic --remesh : ") != std::string::npos) break;
    EXPECT_EQ(r.err.find("libgomp: "), std::string::npos) << r.err << at;
    EXPECT_NE(r.status, 1) << r.err << at;
    if (r.err == "memoire insuffisante (OpenMP)\n") {
      EXPECT_EQ(r.status, 3) << at;
      ++reported;
    } else if (r.status == 0 || r.err.find("memoire insuffisante") != std::string::npos) {
      break;
    }
  }
  EXPECT_GT(reported, 0) << "no limit met the run time's own shortage";
}

}  // namespace
