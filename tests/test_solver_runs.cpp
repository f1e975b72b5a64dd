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

// The window of the cylinder closed by a fan from its first contour point:
// a coarse cap of chords, well inside the cylinder.
FixtureMesh cylinder_fan() {
  FixtureMesh m = cylinder_with_hole();
  m.cap.clear();
  for (size_t i = 1; i + 1 < m.contour.size(); ++i)
    m.cap.insert(m.cap.end(), {m.contour[0], m.contour[i], m.contour[i + 1]});
  return m;
}

struct Patch {
  std::vector<double> pos;  // wall points, then the created points' faired positions
  std::vector<int32_t> tris;
};

Patch faired_patch(const FixtureMesh& m, const std::vector<uint8_t>& out) {
  const size_t c = output_check::i32_at(out, 0), t = output_check::i32_at(out, 4 + 24 * c);
  Patch p{m.pts, std::vector<int32_t>(3 * t)};
  const std::vector<double> faired = faired_block(out);
  p.pos.insert(p.pos.end(), faired.begin(), faired.end());
  memcpy(p.tris.data(), out.data() + 8 + 24 * c, 12 * t);
  return p;
}

void unit_normal(const std::vector<double>& pos, const int32_t* t, double* n) {
  const double* a = &pos[3 * t[0]];
  const double* b = &pos[3 * t[1]];
  const double* c = &pos[3 * t[2]];
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int k = 0; k < 3; ++k) n[k] /= len;
}

// The face of `tris` that holds the directed edge (a, b).
const int32_t* face_with_edge(const std::vector<int32_t>& tris, int32_t a, int32_t b) {
  for (size_t f = 0; f < tris.size(); f += 3)
    for (int k = 0; k < 3; ++k)
      if (tris[f + k] == a && tris[f + (k + 1) % 3] == b) return &tris[f];
  return nullptr;
}

// Mean angle, in degrees, between the normals of the cap triangle and the
// wall face on either side of each contour edge.
double mean_crease(const FixtureMesh& m, const Patch& p) {
  double sum = 0.0;
  const size_t n = m.contour.size();
  for (size_t k = 0; k < n; ++k) {
    const int32_t a = m.contour[k], b = m.contour[(k + 1) % n];
    const int32_t* wall = face_with_edge(m.faces, b, a);
    const int32_t* cap = face_with_edge(p.tris, a, b);
    if (!wall || !cap) {
      ADD_FAILURE() << "contour edge " << a << "-" << b << " lacks a side";
      return 0.0;
    }
    double nw[3], nc[3];
    unit_normal(p.pos, wall, nw);
    unit_normal(p.pos, cap, nc);
    const double cosine = nw[0] * nc[0] + nw[1] * nc[1] + nw[2] * nc[2];
    sum += std::acos(std::fmax(-1.0, std::fmin(1.0, cosine))) * 180.0 / 3.141592653589793;
  }
  return sum / n;
}

// Mean distance of the created points from the cylinder the hole was cut in.
double mean_distance_to_cylinder(const Patch& p, size_t np, double radius) {
  double sum = 0.0;
  const size_t c = p.pos.size() / 3 - np;
  for (size_t i = np; i < p.pos.size() / 3; ++i)
    sum += std::fabs(std::hypot(p.pos[3 * i], p.pos[3 * i + 1]) - radius);
  return sum / c;
}

// A coarse cap across a window in a cylinder: the membrane fairing pulls
// the patch towards the flat chords and bends it away from the wall at the
// contour; the thin plate continues the cylinder, closer to it and with a
// smaller crease, and the third order, curvature-continuous, closer still.
TEST(SolverRuns, ThinPlateContinuesACurvedWall) {
  const FixtureMesh m = cylinder_fan();
  const std::string dir = scratch_dir("thin-plate");
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  ASSERT_TRUE(write_input_file(in, m));
  RunOptions one_thread;
  one_thread.env = {{"OMP_NUM_THREADS", "1"}};
  double distance[4] = {0, 0, 0, 0}, crease[4] = {0, 0, 0, 0};
  for (int order : {1, 2, 3}) {
    const RunResult r = run_binary({"--smooth", in, out, "--fair-order", std::to_string(order)},
                                   one_thread);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_bytes(out);
    const int32_t np = static_cast<int32_t>(m.pts.size() / 3);
    ASSERT_EQ(output_check::fault(bytes, np, output_check::Blocks::smooth), "");
    const Patch p = faired_patch(m, bytes);
    distance[order] = mean_distance_to_cylinder(p, np, 20.0);
    crease[order] = mean_crease(m, p);
  }
  EXPECT_LT(distance[2], 0.5 * distance[1]);
  EXPECT_LT(crease[2], 0.5 * crease[1]);
  EXPECT_LT(distance[3], distance[2]);
  EXPECT_LT(crease[3], 0.8 * crease[2]);
}

}  // namespace
