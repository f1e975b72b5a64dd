// The real binary end to end: command lines, bad inputs, output handling,
// log shape and determinism across thread counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "support.h"

namespace {

const char kUsage[] = "usage : pellumatic --remesh|--smooth|--drape entree.bin sortie.bin [options]\n";
const std::vector<uint8_t> kSentinel = {'k', 'e', 'e', 'p'};

struct Cli : testing::Test {
  std::string dir, in, out;
  void SetUp() override {
    dir = scratch_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
    in = dir + "/in.bin";
    out = dir + "/out.bin";
    FlatHoleOptions o;
    o.contour_points = 12;
    ASSERT_TRUE(write_input_file(in, flat_wall_with_hole(o)));
  }
  // A previous result that a failed run must leave byte for byte.
  void plant_existing_output() { ASSERT_TRUE(write_bytes(out, kSentinel)); }
  void expect_existing_output_untouched() {
    EXPECT_EQ(read_bytes(out), kSentinel);
    expect_no_temporaries();
  }
  void expect_no_temporaries() {
    const std::string cmd = "ls '" + dir + "' | grep -q 'out.bin.'";
    EXPECT_NE(system(cmd.c_str()), 0) << "temporary file left in " << dir;
  }
};

TEST_F(Cli, UsageAndOptionErrorsBeforeAnyFileIsOpened) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, kUsage},
      {{"--remesh"}, kUsage},
      {{"--remesh", "x"}, kUsage},
      {{"--REMESH", "x", "y"}, kUsage},
      {{"remesh", "x", "y"}, kUsage},
      {{"--remesh", "/nonexistent/in.bin", "y", "--rim", "1", "--Rim", "2"},
       "option inconnue : --Rim\n"},
      {{"--drape", "/nonexistent/in.bin", "y", "rim", "2"}, "option inconnue : rim\n"},
  };
  plant_existing_output();
  for (Case& c : cases) {
    for (auto& a : c.args)
      if (a == "y") a = out;
    const RunResult r = run_binary(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  expect_existing_output_untouched();
}

TEST_F(Cli, InputErrorsLeaveExistingOutput) {
  std::vector<uint8_t> valid = read_bytes(in);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* err;
  } cases[] = {
      {"empty", {}, "np invalide\n"},
      {"cut in the points", std::vector<uint8_t>(valid.begin(), valid.begin() + 50),
       "points illisibles\n"},
      {"huge np", {0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0}, "points illisibles\n"},
      {"cut in the cap", std::vector<uint8_t>(valid.begin(), valid.end() - 1), "cap illisible\n"},
  };
  plant_existing_output();
  for (const Case& c : cases) {
    ASSERT_TRUE(write_bytes(in, c.bytes));
    for (const char* mode : {"--remesh", "--smooth", "--drape"}) {
      const RunResult r = run_binary({mode, in, out});
      EXPECT_EQ(r.status, 2) << c.what;
      EXPECT_EQ(r.err, c.err) << c.what;
    }
  }
  const RunResult r = run_binary({"--remesh", dir + "/missing.bin", out});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "entree illisible : " + dir + "/missing.bin\n");
  expect_existing_output_untouched();
}

TEST_F(Cli, UnwritableOutputComesAfterTheWholeLog) {
  const std::string bad = dir + "/no/such/dir/out.bin";
  const RunResult r = run_binary({"--remesh", in, bad});
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> lines = log_lines(r.err);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().rfind("pellumatic --remesh : ", 0), 0u);
  EXPECT_EQ(lines.back(), "sortie inaccessible : " + bad);
}

// A write that fails half way (here: past the file size limit) must report
// the failure, keep the previous file and leave no temporary behind.
TEST_F(Cli, FailedWriteKeepsThePreviousOutput) {
  plant_existing_output();
  RunOptions opt;
  opt.file_size_limit = 64;
  const RunResult r = run_binary({"--remesh", in, out}, opt);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("sortie inaccessible : " + out + "\n"), std::string::npos);
  expect_existing_output_untouched();
}

// Where a failed-run case writes its output.
enum Destination {
  TO_FILE,  // out.bin, holding a previous result
  // A FIFO whose reader takes nothing and leaves once the writer has
  // filled its (4 KiB) pipe: the rest of the output meets no reader.
  TO_FIFO_WHOSE_READER_LEAVES,
};

// Every way a run may fail around its write, end to end: the status, the
// last line of the log (or its only line), an existing output left byte
// for byte, and no temporary beside it. Signals end the process by the
// signal itself (status 128 + signal, as a shell reports it).
TEST_F(Cli, FailuresAroundTheWriteKeepThePreviousOutput) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> env;  // "IN" stands for the input path
    uint64_t file_size_limit;
    Destination dest;
    int status;
    const char* line;  // "OUT" stands for the output path; null: none of ours
    bool only_line;
  } cases[] = {
      {"value without a number", {"--radius", "abc"}, {}, 0, TO_FILE, 2,
       "valeur illisible : --radius abc", true},
      {"file size limit (ulimit -f 4)", {}, {}, 4 * 512, TO_FILE, 2, "sortie inaccessible : OUT",
       false},
      {"pipe whose reader has gone", {}, {}, 0, TO_FIFO_WHOSE_READER_LEAVES, 2,
       "sortie inaccessible : OUT", false},
      {"SIGINT before the rename", {}, {{"PELLUMATIC_TEST_RAISE_AT_RENAME", "2"}}, 0, TO_FILE,
       128 + SIGINT, nullptr, false},
      {"SIGTERM before the rename", {}, {{"PELLUMATIC_TEST_RAISE_AT_RENAME", "15"}}, 0, TO_FILE,
       128 + SIGTERM, nullptr, false},
      {"SIGHUP before the rename", {}, {{"PELLUMATIC_TEST_RAISE_AT_RENAME", "1"}}, 0, TO_FILE,
       128 + SIGHUP, nullptr, false},
      {"SIGTERM while the temporary is made", {}, {{"PELLUMATIC_TEST_RAISE_IN_MKSTEMP", "15"}}, 0,
       TO_FILE, 128 + SIGTERM, nullptr, false},
      {"no memory to open the input", {}, {{"PELLUMATIC_TEST_FOPEN_ENOMEM", "IN"}}, 0, TO_FILE, 3,
       "memoire insuffisante (entree)", true},
      {"no memory to open the output", {}, {{"PELLUMATIC_TEST_FDOPEN_ENOMEM", "1"}}, 0, TO_FILE, 3,
       "memoire insuffisante (sortie)", false},
  };
  for (Case& c : cases) {
    std::string dest = out;
    if (c.dest == TO_FIFO_WHOSE_READER_LEAVES) {
      dest = dir + "/fifo";
      unlink(dest.c_str());
      ASSERT_EQ(mkfifo(dest.c_str(), 0600), 0);
    }
    plant_existing_output();
    RunOptions opt;
    opt.file_size_limit = c.file_size_limit;
    opt.env = {{"LD_PRELOAD", PELLUMATIC_TEST_INTERPOSE},
               {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    for (auto kv : c.env) opt.env.push_back({kv.first, kv.second == "IN" ? in : kv.second});
    std::vector<std::string> args = {"--drape", in, dest};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r;
    if (c.dest == TO_FIFO_WHOSE_READER_LEAVES) {
      const LeavingReader reader(dest);
      r = run_binary(args, opt);
    } else {
      r = run_binary(args, opt);
    }
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    const std::vector<std::string> lines = log_lines(r.err);
    if (c.line) {
      std::string line = c.line;
      if (line.size() > 3 && line.compare(line.size() - 3, 3, "OUT") == 0)
        line = line.substr(0, line.size() - 3) + dest;
      ASSERT_FALSE(lines.empty()) << c.what;
      EXPECT_EQ(lines.back(), line) << c.what;
      if (c.only_line) {
        EXPECT_EQ(lines.size(), 1u) << c.what << "\n" << r.err;
      }
    } else {
      for (const std::string& l : lines) EXPECT_EQ(l.find("sortie"), std::string::npos) << c.what;
    }
    expect_existing_output_untouched();
  }
}

TEST_F(Cli, HelpAndVersionOnStandardOutput) {
  const RunResult help = run_binary({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << help.out;
  EXPECT_NE(help.out.find("  --cg-max           20000 "), std::string::npos) << help.out;
  const RunResult version = run_binary({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, std::string("pellumatic ") + PELLUMATIC_VERSION + "\n");
}

TEST_F(Cli, RemeshLogShapeAndOutputSize) {
  const RunResult r = run_binary({"--remesh", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = log_lines(r.err);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "pellumatic --remesh : paroi 61 pts / 96 faces, contour 12 pts, cap 12 tris");
  EXPECT_EQ(lines[1].rfind("  cible : bord min ", 0), 0u);
  std::smatch m;
  const std::regex summary(R"(pellumatic : (\d+) points crees, (\d+) triangles, total \d+\.\d\d s)");
  ASSERT_TRUE(std::regex_match(lines.back(), m, summary)) << lines.back();
  const int c = std::stoi(m[1]), t = std::stoi(m[2]);
  const std::vector<uint8_t> b = read_bytes(out);
  ASSERT_EQ(b.size(), 8u + 24u * c + 12u * t);
  int32_t c_file, t_file;
  memcpy(&c_file, &b[0], 4);
  memcpy(&t_file, &b[4 + 24 * c], 4);
  EXPECT_EQ(c_file, c);
  EXPECT_EQ(t_file, t);
  for (const std::string& line : lines) EXPECT_EQ(line.find("nan"), std::string::npos) << line;
}

TEST_F(Cli, RunWithoutCreatedPointWritesTheShortFile) {
  // Targets far above every edge: nothing is split, so nothing is faired.
  for (const char* mode : {"--remesh", "--smooth", "--drape"}) {
    const RunResult r = run_binary({mode, in, out, "--rim", "100", "--far", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> b = read_bytes(out);
    EXPECT_EQ(b.size(), 8u + 12u * 12) << mode;
    const std::vector<std::string> lines = log_lines(r.err);
    EXPECT_EQ(lines.back().rfind("pellumatic : 0 points crees, 12 triangles, total ", 0), 0u);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("operateur"), std::string::npos) << mode;
      EXPECT_EQ(line.find("lissage"), std::string::npos) << mode;
      EXPECT_EQ(line.find("grille paroi"), std::string::npos) << mode;
      EXPECT_EQ(line.find("drap :"), std::string::npos) << mode;
    }
  }
}

TEST_F(Cli, TrailingOddArgumentIsIgnored) {
  const RunResult a = run_binary({"--remesh", in, out});
  const std::vector<uint8_t> first = read_bytes(out);
  const RunResult b = run_binary({"--remesh", in, out, "--grad"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(read_bytes(out), first);
  EXPECT_EQ(without_seconds(a.err), without_seconds(b.err));
}

// A flat cap pierced by a pyramid standing in the opening: draping lifts
// it over the obstacle, and the output carries the faired and draped blocks
// and the trailing distance of the last detection.
TEST_F(Cli, DrapeLiftsAPiercedCapOverTheObstacle) {
  FlatHoleOptions o;
  o.fan_from_contour = true;
  o.obstacle_half = 6.0;
  ASSERT_TRUE(write_input_file(in, flat_wall_with_hole(o)));
  const RunResult r = run_binary({"--drape", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::regex detection(
      R"(  drap : detection (\d+) : (\d+) triangle\(s\) traversant\(s\), .*)");
  std::vector<long> crossings;
  for (const std::string& line : log_lines(r.err)) {
    std::smatch m;
    if (std::regex_match(line, m, detection)) crossings.push_back(std::stol(m[2]));
  }
  ASSERT_GE(crossings.size(), 2u);
  EXPECT_GT(crossings.front(), 0);
  EXPECT_LT(crossings.back(), crossings.front());
  const std::string report = log_lines(r.err)[log_lines(r.err).size() - 2];
  EXPECT_EQ(report.rfind("drap : ", 0), 0u) << report;
  EXPECT_NE(report.find("traversants restants = " + std::to_string(crossings.back()) + ","),
            std::string::npos);

  std::smatch m;
  const std::string last = log_lines(r.err).back();
  ASSERT_TRUE(std::regex_match(last, m, std::regex(R"(pellumatic : (\d+) points crees, (\d+) triangles, .*)")));
  const size_t c = std::stoul(m[1]), t = std::stoul(m[2]);
  const std::vector<uint8_t> b = read_bytes(out);
  ASSERT_EQ(b.size(), 16 + 72 * c + 12 * t);
  // Remeshed and faired blocks differ from the draped one where points were pushed.
  const size_t faired = 8 + 24 * c + 12 * t, draped = faired + 24 * c;
  EXPECT_NE(memcmp(&b[faired], &b[draped], 24 * c), 0);
  double trailing;
  memcpy(&trailing, &b[draped + 24 * c], 8);
  EXPECT_GE(trailing, 0.0);
}

// Output bytes and log lines (seconds aside) do not depend on the number
// of threads, nor on the run.
TEST_F(Cli, DeterministicAcrossThreadCounts) {
  FlatHoleOptions o;
  o.fan_from_contour = true;
  o.obstacle_half = 6.0;
  ASSERT_TRUE(write_input_file(in, flat_wall_with_hole(o)));
  for (const char* mode : {"--remesh", "--smooth", "--drape"}) {
    std::vector<uint8_t> ref_bytes;
    std::string ref_log;
    for (const char* threads : {"1", "2", "15", "15"}) {
      RunOptions opt;
      opt.env = {{"OMP_NUM_THREADS", threads}};
      const RunResult r = run_binary({mode, in, out}, opt);
      ASSERT_EQ(r.status, 0) << mode << " " << r.err;
      const std::vector<uint8_t> bytes = read_bytes(out);
      if (ref_bytes.empty()) {
        ref_bytes = bytes;
        ref_log = without_seconds(r.err);
        continue;
      }
      EXPECT_EQ(bytes, ref_bytes) << mode << " threads " << threads;
      EXPECT_EQ(without_seconds(r.err), ref_log) << mode << " threads " << threads;
    }
  }
}

// A parallel region entered with one thread still makes the OpenMP run
// time allocate a team record, and when that fails the run time ends the
// process with its own message and status 1. So a one-thread run never
// enters it, and on a small cap no loop has work enough to share out on
// four threads either. The interposer ends the run (status 1) at any
// entry; the bytes and the log (seconds aside) must be those of a run it
// does not watch.
TEST_F(Cli, SmallRunsNeverEnterTheParallelRunTime) {
  FlatHoleOptions o;
  o.fan_from_contour = true;
  o.obstacle_half = 6.0;
  ASSERT_TRUE(write_input_file(in, flat_wall_with_hole(o)));
  for (const char* mode : {"--remesh", "--smooth", "--drape"}) {
    const RunResult ref = run_binary({mode, in, out});
    ASSERT_EQ(ref.status, 0) << mode << " " << ref.err;
    const std::vector<uint8_t> ref_bytes = read_bytes(out);
    for (const char* threads : {"1", "4"}) {
      ASSERT_TRUE(write_bytes(out, kSentinel));
      RunOptions opt;
      opt.env = {{"LD_PRELOAD", PELLUMATIC_TEST_INTERPOSE},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                 {"OMP_NUM_THREADS", threads},
                 {"PELLUMATIC_TEST_NO_PARALLEL", "1"}};
      const RunResult r = run_binary({mode, in, out}, opt);
      const std::string what = std::string(mode) + " threads " + threads;
      ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_EQ(read_bytes(out), ref_bytes) << what;
      EXPECT_EQ(without_seconds(r.err), without_seconds(ref.err)) << what;
    }
  }
}

}  // namespace
