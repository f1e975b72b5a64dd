// Frozen results: the output bytes and the log (seconds masked) of a few
// small inputs in every mode. The numbers a run produces depend on the exact
// order of every floating-point expression, so any change to that order, to
// a sort's tie-break or to a loop's visiting order shows up here first.
//
// A change that is meant to alter results regenerates the files with
//   PELLUMATIC_UPDATE_GOLDEN=1 build/tests/test_golden
// and the diff of tests/golden/ then says which inputs moved and how.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support.h"

namespace {

struct GoldenCase {
  const char* name;
  FixtureMesh (*make)();
};

FixtureMesh flat_default() { return flat_wall_with_hole(); }

// A dome-shaped coarse disc: curved cap, rings of points inside.
FixtureMesh dome_disc() {
  FlatHoleOptions o;
  o.hole_radius = 20.0;
  o.contour_points = 48;
  o.cap_rings = 3;
  o.apex_z = 4.0;
  return flat_wall_with_hole(o);
}

// The contour points only, fanned from the first one: the kind of coarse
// cap a mesh-file conversion makes.
FixtureMesh coarse_fan() {
  FlatHoleOptions o;
  o.hole_radius = 15.0;
  o.contour_points = 60;
  o.fan_from_contour = true;
  return flat_wall_with_hole(o);
}

FixtureMesh cylinder_window() { return cylinder_with_hole(); }

// A flat cap pierced by a pyramid of wall-sized faces.
FixtureMesh pierced_grid() {
  FlatHoleOptions o;
  o.fan_from_contour = true;
  o.obstacle_half = 6.0;
  o.obstacle_cells = 6;
  return flat_wall_with_hole(o);
}

// A cap sagging through a floor sheet under the hole.
FixtureMesh sagging_floor() {
  FlatHoleOptions o;
  o.apex_z = -4.0;
  o.floor_sheet = true;
  return flat_wall_with_hole(o);
}

const GoldenCase kCases[] = {
    {"flat", flat_default},       {"dome", dome_disc},         {"coarse_fan", coarse_fan},
    {"cylinder", cylinder_window}, {"pierced", pierced_grid}, {"floor", sagging_floor},
};
const char* const kModes[] = {"--remesh", "--smooth", "--drape"};

// FNV-1a, 64 bits: enough to tell any changed byte from the frozen ones.
uint64_t fnv1a64(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::string golden_text(const std::vector<uint8_t>& out, const std::string& log) {
  char head[96];
  snprintf(head, sizeof head, "bytes %zu fnv1a64 %016" PRIx64 "\n", out.size(), fnv1a64(out));
  return head + without_seconds(log);
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Golden, OutputsAndLogsOfEveryModeAreFrozen) {
  const bool update = getenv("PELLUMATIC_UPDATE_GOLDEN") != nullptr;
  const std::string dir = scratch_dir("golden");
  for (const GoldenCase& c : kCases) {
    const std::string in = dir + "/" + c.name + ".bin";
    ASSERT_TRUE(write_input_file(in, c.make()));
    for (const char* mode : kModes) {
      SCOPED_TRACE(std::string(c.name) + " " + mode);
      const std::string out = dir + "/" + c.name + mode + ".out";
      const RunResult r = run_binary({mode, in, out});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string got = golden_text(read_bytes(out), r.err);
      const std::string path = std::string(PELLUMATIC_GOLDEN_DIR "/") + c.name + (mode + 1) + ".txt";
      if (update) {
        std::ofstream(path, std::ios::binary) << got;
        continue;
      }
      EXPECT_EQ(got, read_text(path)) << "frozen result " << path << " moved";
    }
  }
}

}  // namespace
