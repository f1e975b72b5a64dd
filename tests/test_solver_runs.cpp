// The fairing solves of whole runs, end to end: tolerances that double
// precision cannot reach, in the smoothing and in the re-fairings of the
// draping, must still give a sound, bounded result and an honest report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "../fuzz/output_check.h"
#include "fixtures.h"
#include "support.h"

namespace {

// A coarse disc cap over a round hole in a saddle-shaped wall.
FixtureMesh saddle_wall() {
  FlatHoleOptions o;
  o.hole_radius = 15.0;
  o.contour_points = 48;
  o.cap_rings = 2;
  FixtureMesh m = flat_wall_with_hole(o);
  for (size_t i = 0; i < m.pts.size(); i += 3)
    m.pts[i + 2] += 0.02 * (m.pts[i] * m.pts[i] - m.pts[i + 1] * m.pts[i + 1]);
  return m;
}

// A flat cap pierced by a pyramid: the draping pushes and re-fairs.
FixtureMesh pierced_cap() {
  FlatHoleOptions o;
  o.fan_from_contour = true;
  o.obstacle_half = 6.0;
  return flat_wall_with_hole(o);
}

double f64_at(const std::vector<uint8_t>& b, size_t off) {
  double v;
  memcpy(&v, b.data() + off, 8);
  return v;
}

// Largest distance of a faired or draped coordinate outside the box of the
// wall points.
double farthest_outside_box(const std::vector<uint8_t>& out, const FixtureMesh& m) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (size_t i = 0; i < m.pts.size(); ++i) {
    lo[i % 3] = std::fmin(lo[i % 3], m.pts[i]);
    hi[i % 3] = std::fmax(hi[i % 3], m.pts[i]);
  }
  const size_t c = output_check::i32_at(out, 0), t = output_check::i32_at(out, 4 + 24 * c);
  const size_t blocks_at = 8 + 24 * c + 12 * t;
  double worst = 0.0;
  for (size_t k = 0; blocks_at + 8 * k + 8 <= out.size() && k < 6 * c; ++k) {
    const double v = f64_at(out, blocks_at + 8 * k);
    worst = std::fmax(worst, std::fmax(lo[k % 3] - v, v - hi[k % 3]));
  }
  return worst;
}

// The relative residuals of the fairing report lines of a log.
std::vector<double> reported_residuals(const std::string& log) {
  static const std::regex line(R"(  (re)?lissage .* residu relatif max ([^,]+), .*)");
  std::vector<double> residuals;
  for (const std::string& l : log_lines(log)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) residuals.push_back(std::stod(m[2]));
  }
  return residuals;
}

// The faired block of an output file.
std::vector<double> faired_block(const std::vector<uint8_t>& out) {
  const size_t c = output_check::i32_at(out, 0), t = output_check::i32_at(out, 4 + 24 * c);
  std::vector<double> v(3 * c);
  memcpy(v.data(), out.data() + 8 + 24 * c + 12 * t, 24 * c);
  return v;
}

TEST(SolverRuns, ToleranceBeyondReachGivesTheConvergedResult) {
  struct Case {
    const char* name;
    FixtureMesh mesh;
    const char* mode;
    std::vector<std::string> options;
    size_t solves;  // report lines expected
  };
  const Case cases[] = {
      {"saddle, zero tolerance", saddle_wall(), "--smooth", {"--cg-tol", "0"}, 1},
      {"saddle, drape", saddle_wall(), "--drape", {"--cg-tol", "0"}, 1},
      // The tolerance's square underflows to 0: only the stagnation stop
      // can end a solve that the iteration cap does not.
      {"saddle, underflowing tolerance", saddle_wall(), "--smooth",
       {"--cg-tol", "1e-163", "--cg-max", "2147483647"}, 1},
      {"pierced, re-fairings", pierced_cap(), "--drape", {"--cg-tol", "0"}, 3},
  };
  const std::string dir = scratch_dir("solver-runs");
  const std::string in = dir + "/in.bin", out = dir + "/out.bin", ref = dir + "/ref.bin";
  RunOptions one_thread;  // the results do not depend on it; the time does
  one_thread.env = {{"OMP_NUM_THREADS", "1"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(write_input_file(in, c.mesh));
    const RunResult base = run_binary({c.mode, in, ref}, one_thread);
    ASSERT_EQ(base.status, 0) << c.name << "\n" << base.err;
    std::vector<std::string> args = {c.mode, in, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_binary(args, one_thread);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    const std::vector<uint8_t> bytes = read_bytes(out);
    const int32_t np = static_cast<int32_t>(c.mesh.pts.size() / 3);
    const auto blocks = std::string(c.mode) == "--smooth" ? output_check::Blocks::smooth
                                                          : output_check::Blocks::drape;
    EXPECT_EQ(output_check::fault(bytes, np, blocks), "") << c.name;
    EXPECT_LT(farthest_outside_box(bytes, c.mesh), 2.0) << c.name;

    const std::vector<double> residuals = reported_residuals(r.err);
    EXPECT_GE(residuals.size(), c.solves) << c.name << "\n" << r.err;
    for (double res : residuals) EXPECT_LE(res, 1e-12) << c.name << "\n" << r.err;

    const std::vector<double> got = faired_block(bytes), want = faired_block(read_bytes(ref));
    ASSERT_EQ(got.size(), want.size()) << c.name;
    double moved = 0.0;
    for (size_t k = 0; k < got.size(); ++k) moved = std::fmax(moved, std::fabs(got[k] - want[k]));
    EXPECT_LT(moved, 1e-9) << c.name;
  }
}

}  // namespace
