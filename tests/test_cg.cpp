// Fairing solve: the spring system's behaviour, the report line, the
// degenerate operators that must not break it, and the smoothing step.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/params.h"
#include "fair/fair.h"
#include "mesh/fail.h"
#include "mesh/stores.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELLUMATIC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLUMATIC_ASAN 1
#endif
#endif

namespace {

const double kPi = 3.14159265358979323846;

// A square grid cap of k x k cells over [0, size]^2, each cell cut along its
// diagonal. The border points are wall points, numbered first; the inner
// points are created points after them, shifted in the plane so that the
// weights are not all alike, and lifted to height(x, y).
struct GridCap {
  Verts V = {};
  Tris T = {};
  Laplacian L = {};
  int32_t np = 0;
  GridCap() = default;
  GridCap(const GridCap&) = delete;
  GridCap& operator=(const GridCap&) = delete;
  ~GridCap() {
    laplacian_free(&L);
    verts_free(&V);
    tris_free(&T);
  }
};

struct GridSpec {
  int cells = 12;
  double size = 24.0;
  double (*height)(double x, double y) = nullptr;  // null: flat at z = 0
  bool lift_border = false;                        // border points get height too
  // One more created point, on top of an inner point and joined to it by a
  // triangle of no area only: a free vertex with no area and no weight.
  bool zero_area_vertex = false;
};

void make_grid_cap(const GridSpec& g, GridCap* cap) {
  const int k = g.cells;
  std::vector<int32_t> id((k + 1) * (k + 1));
  auto on_border = [k](int a, int b) { return a == 0 || b == 0 || a == k || b == k; };
  int32_t next = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int a = 0; a <= k; ++a)
      for (int b = 0; b <= k; ++b)
        if (on_border(a, b) == (pass == 0)) id[a * (k + 1) + b] = next++;
  cap->np = 4 * k;

  std::vector<double> pts(3 * id.size());
  const double cell = g.size / k;
  for (int a = 0; a <= k; ++a)
    for (int b = 0; b <= k; ++b) {
      double* p = &pts[3 * id[a * (k + 1) + b]];
      p[0] = a * cell;
      p[1] = b * cell;
      if (!on_border(a, b)) {
        p[0] += 0.2 * cell * sin(17.0 * a + 31.0 * b);
        p[1] += 0.2 * cell * cos(13.0 * a + 7.0 * b);
      }
      p[2] = g.height && (g.lift_border || !on_border(a, b)) ? g.height(p[0], p[1]) : 0.0;
    }
  std::vector<int32_t> tris;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      const int32_t v00 = id[a * (k + 1) + b], v10 = id[(a + 1) * (k + 1) + b];
      const int32_t v01 = id[a * (k + 1) + b + 1], v11 = id[(a + 1) * (k + 1) + b + 1];
      tris.insert(tris.end(), {v00, v10, v11, v00, v11, v01});
    }
  if (g.zero_area_vertex) {
    const int32_t inner = id[(k / 2) * (k + 1) + k / 2], neighbour = id[(k / 2 + 1) * (k + 1) + k / 2];
    const int32_t extra = static_cast<int32_t>(pts.size() / 3);
    pts.insert(pts.end(), {pts[3 * inner], pts[3 * inner + 1], pts[3 * inner + 2]});
    tris.insert(tris.end(), {inner, neighbour, extra});
  }
  stores_setup(&cap->V, &cap->T, static_cast<int32_t>(pts.size() / 3), pts.data(),
               static_cast<int32_t>(tris.size() / 3), tris.data(), 0.5);
  testing::internal::CaptureStderr();
  cap->L = laplacian_build(&cap->V, &cap->T);
  testing::internal::GetCapturedStderr();
}

double bump(double x, double y) { return 3.0 * sin(kPi * x / 24.0) * sin(kPi * y / 24.0); }
double tilted_plane(double x, double y) { return 0.3 * x + 0.2 * y - 1.0; }

struct Smoothed {
  std::vector<double> faired;
  std::string log;
};

Smoothed smooth(const GridCap& cap) {
  testing::internal::CaptureStderr();
  FairScratch scratch = {};
  double* f = smoothing_step(&scratch, &cap.L, &cap.V, cap.np);
  fair_scratch_free(&scratch);
  Smoothed s{std::vector<double>(f, f + 3 * cap.V.count), testing::internal::GetCapturedStderr()};
  free(f);
  return s;
}

std::string solve(const Laplacian& L, const std::vector<uint8_t>& is_free,
                  const std::vector<double>& anchor, std::vector<double>* work, double weight) {
  int64_t nfree = 0;
  for (uint8_t b : is_free) nfree += b != 0;
  testing::internal::CaptureStderr();
  fair_spring_cg(&L, is_free.data(), anchor.data(), work->data(), nfree, "essai", weight);
  return testing::internal::GetCapturedStderr();
}

struct Report {
  bool parsed = false;
  long long nfree = 0, iterations = 0;
  double residual = 0, median = 0, max = 0;
};

Report parse_report(const std::string& log, const std::string& label_pattern) {
  static const std::string tail =
      " : ([0-9]+) sommets libres, CG ([0-9]+) iterations \\(3 coordonnees\\), residu relatif max "
      "([0-9]\\.[0-9]e[-+][0-9]{2,3}), ecart a la position remaillee median ([0-9]+\\.[0-9]{3}) / "
      "max ([0-9]+\\.[0-9]{3}) mm, [0-9]+\\.[0-9]{2} s\n";
  std::smatch m;
  Report r;
  if (!std::regex_match(log, m, std::regex("  " + label_pattern + tail))) {
    ADD_FAILURE() << "report line not recognised: " << log;
    return r;
  }
  r.parsed = true;
  r.nfree = std::stoll(m[1]);
  r.iterations = std::stoll(m[2]);
  r.residual = std::stod(m[3]);
  r.median = std::stod(m[4]);
  r.max = std::stod(m[5]);
  return r;
}

double max_distance(const std::vector<double>& a, const double* b, int64_t from, int64_t to) {
  double worst = 0.0;
  for (int64_t i = from; i < to; ++i)
    worst = std::max(worst, std::hypot(a[3 * i] - b[3 * i], a[3 * i + 1] - b[3 * i + 1],
                                       a[3 * i + 2] - b[3 * i + 2]));
  return worst;
}

bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

class Fairing : public testing::Test {
 protected:
  void SetUp() override { g_par = k_default_params; }
  void TearDown() override { g_par = k_default_params; }
};

TEST_F(Fairing, SmoothingStepMovesOnlyCreatedPointsAndReports) {
  GridCap cap;
  make_grid_cap(GridSpec{12, 24.0, bump}, &cap);
  const std::vector<double> remeshed(cap.V.pos, cap.V.pos + 3 * cap.V.count);
  const Smoothed s = smooth(cap);

  const Report r = parse_report(s.log, "lissage \\(rayon 10 mm\\)");
  EXPECT_EQ(r.nfree, cap.V.count - cap.np);
  EXPECT_GT(r.iterations, 3);
  EXPECT_LE(r.residual, 1e-12);
  EXPECT_GT(r.max, 0.1);  // the bump is flattened
  EXPECT_LE(r.median, r.max);
  EXPECT_EQ(std::vector<double>(cap.V.pos, cap.V.pos + 3 * cap.V.count), remeshed);
  EXPECT_TRUE(std::equal(remeshed.begin(), remeshed.begin() + 3 * cap.np, s.faired.begin()));
  EXPECT_NEAR(max_distance(s.faired, cap.V.pos, cap.np, cap.V.count), r.max, 5e-4);
}

TEST_F(Fairing, RadiusLabelUsesShortestFormat) {
  GridCap cap;
  make_grid_cap(GridSpec{4, 24.0, bump}, &cap);
  g_par.radius = 2.5;
  parse_report(smooth(cap).log, "lissage \\(rayon 2\\.5 mm\\)");
  g_par.radius = 1e-7;
  parse_report(smooth(cap).log, "lissage \\(rayon 1e-07 mm\\)");
}

TEST_F(Fairing, PlanarCapStaysInItsPlane) {
  GridCap cap;
  GridSpec g{12, 24.0, tilted_plane};
  g.lift_border = true;
  make_grid_cap(g, &cap);
  const Smoothed s = smooth(cap);
  EXPECT_LT(max_distance(s.faired, cap.V.pos, cap.np, cap.V.count), 1e-9);
  for (int64_t i = cap.np; i < cap.V.count; ++i)
    EXPECT_NEAR(s.faired[3 * i + 2], tilted_plane(s.faired[3 * i], s.faired[3 * i + 1]), 1e-9);
}

TEST_F(Fairing, RadiusSetsHowFarTheCapIsPulledFlat) {
  GridCap cap;
  make_grid_cap(GridSpec{12, 24.0, bump}, &cap);
  g_par.radius = 1e-4;  // springs win: the points stay on their anchors
  EXPECT_LT(max_distance(smooth(cap).faired, cap.V.pos, cap.np, cap.V.count), 1e-6);

  g_par.radius = 1e4;  // the Laplacian wins: the cap goes flat onto its border plane
  const Smoothed flat = smooth(cap);
  EXPECT_LE(parse_report(flat.log, "lissage \\(rayon 10000 mm\\)").residual, 1e-12);
  for (int64_t i = cap.np; i < cap.V.count; ++i) EXPECT_NEAR(flat.faired[3 * i + 2], 0.0, 1e-6);
}

TEST_F(Fairing, WeightZeroPutsEveryFreeVertexOnItsAnchor) {
  GridCap cap;
  make_grid_cap(GridSpec{8, 24.0, bump}, &cap);
  const std::vector<double> anchor(cap.V.pos, cap.V.pos + 3 * cap.V.count);
  std::vector<double> work = anchor;
  std::vector<uint8_t> is_free(cap.V.count, 0);
  for (int64_t i = cap.np; i < cap.V.count; ++i) {
    is_free[i] = 1;
    for (int c = 0; c < 3; ++c) work[3 * i + c] += 0.5 * sin(3.0 * i + c);
  }
  const Report r = parse_report(solve(cap.L, is_free, anchor, &work, 0.0), "essai");
  EXPECT_EQ(r.iterations, 3);
  EXPECT_LT(max_distance(work, anchor.data(), 0, cap.V.count), 1e-12);
}

TEST_F(Fairing, NoFreeVertexLeavesWorkAlone) {
  GridCap cap;
  make_grid_cap(GridSpec{4, 24.0, bump}, &cap);
  const std::vector<double> anchor(cap.V.pos, cap.V.pos + 3 * cap.V.count);
  std::vector<double> work = anchor;
  for (double& x : work) x += 1.0;
  const std::vector<double> before = work;
  const std::string log = solve(cap.L, std::vector<uint8_t>(cap.V.count, 0), anchor, &work, 100.0);
  EXPECT_EQ(without_seconds(log),
            "  essai : 0 sommets libres, CG 0 iterations (3 coordonnees), residu relatif max "
            "0.0e+00, ecart a la position remaillee median 0.000 / max 0.000 mm, # s\n");
  EXPECT_EQ(work, before);
}

TEST_F(Fairing, IterationCapStopsOnTheLastIterate) {
  GridCap cap;
  make_grid_cap(GridSpec{12, 24.0, bump}, &cap);
  const std::vector<double> converged = smooth(cap).faired;

  g_par.cg_max = 0;
  const Smoothed none = smooth(cap);
  const Report r0 = parse_report(none.log, "lissage \\(rayon 10 mm\\)");
  EXPECT_EQ(r0.iterations, 0);
  EXPECT_GT(r0.residual, 1e-6);  // the initial residual
  EXPECT_EQ(none.faired, std::vector<double>(cap.V.pos, cap.V.pos + 3 * cap.V.count));

  g_par.cg_max = 1;
  const Smoothed one = smooth(cap);
  const Report r1 = parse_report(one.log, "lissage \\(rayon 10 mm\\)");
  EXPECT_EQ(r1.iterations, 3);
  EXPECT_GT(r1.residual, 1e-12);
  EXPECT_LT(max_distance(one.faired, converged.data(), 0, cap.V.count),
            max_distance(none.faired, converged.data(), 0, cap.V.count));
}

TEST_F(Fairing, MedianOfAnEvenCountIsTheMeanOfTheMiddleTwo) {
  struct Case {
    std::vector<double> offsets;  // distance of each free vertex from its anchor
    double median, max;
  };
  const Case cases[] = {
      {{3.0, 1.0, 4.0, 2.0}, 2.5, 4.0},
      {{3.0, 1.0, 2.0}, 2.0, 3.0},
      {{0.5, 0.25}, 0.375, 0.5},
  };
  g_par.cg_max = 0;  // the free vertices stay where they were put
  GridCap cap;
  make_grid_cap(GridSpec{4, 24.0, bump}, &cap);
  const std::vector<double> anchor(cap.V.pos, cap.V.pos + 3 * cap.V.count);
  for (const Case& c : cases) {
    std::vector<double> work = anchor;
    std::vector<uint8_t> is_free(cap.V.count, 0);
    for (size_t t = 0; t < c.offsets.size(); ++t) {
      const int64_t i = cap.np + static_cast<int64_t>(t);
      is_free[i] = 1;
      work[3 * i + 1] += c.offsets[t];
    }
    const Report r = parse_report(solve(cap.L, is_free, anchor, &work, 1.0), "essai");
    EXPECT_EQ(r.median, c.median);
    EXPECT_EQ(r.max, c.max);
  }
}

// Without its own preconditioner entry the zero-area vertex would turn the
// whole solve into NaN (0 / 0); with it, the vertex stays where it is and
// changes nothing for the others.
TEST_F(Fairing, FreeVertexWithoutAreaStaysFiniteAndInert) {
  GridCap plain, with_extra;
  GridSpec g{12, 24.0, bump};
  make_grid_cap(g, &plain);
  g.zero_area_vertex = true;
  make_grid_cap(g, &with_extra);
  const int64_t extra = with_extra.V.count - 1;
  ASSERT_EQ(with_extra.L.area[extra], 0.0);
  ASSERT_EQ(with_extra.L.diag[extra], 0.0);

  const Smoothed a = smooth(plain), b = smooth(with_extra);
  EXPECT_TRUE(all_finite(b.faired));
  EXPECT_TRUE(std::equal(a.faired.begin(), a.faired.end(), b.faired.begin()));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(b.faired[3 * extra + c], with_extra.V.pos[3 * extra + c]);
  EXPECT_EQ(parse_report(b.log, "lissage \\(rayon 10 mm\\)").nfree,
            parse_report(a.log, "lissage \\(rayon 10 mm\\)").nfree + 1);
}

// Two free vertices 0 and 1 joined by a positive weight, each tied to the
// fixed vertex 2 by a negative one that cancels its spring: the system
// matrix is [[1, -1], [-1, 1]], singular. With right-hand side (1, 1), the
// first search direction is its null vector and p.Ap = 0 at once.
struct SingularOperator {
  int64_t row_start[4] = {0, 2, 4, 6};
  int32_t col[6] = {1, 2, 0, 2, 0, 1};
  double val[6] = {1.0, -1.0, 1.0, -1.0, -1.0, -1.0};
  double diag[3] = {0.0, 0.0, -2.0};
  double area[3] = {1.0, 1.0, 1.0};
  Laplacian L = {row_start, col, val, diag, area, 3};
};

TEST_F(Fairing, BreakdownKeepsTheLastFiniteIterate) {
  SingularOperator op;
  const std::vector<double> anchor = {1, 1, 0, 1, 0, 0, 0, 0, 0};
  std::vector<double> work = anchor;
  const std::string log = solve(op.L, {1, 1, 0}, anchor, &work, 1.0);
  // x: breaks down before its first step and keeps the start; y: one step
  // reaches (1, 1), after which the direction is the null vector; z: nothing
  // to solve.
  EXPECT_EQ(work, (std::vector<double>{1, 1, 0, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(without_seconds(log),
            "  essai : 2 sommets libres, CG 1 iterations (3 coordonnees), residu relatif max "
            "1.0e+00, ecart a la position remaillee median 0.500 / max 1.000 mm, # s\n");
}

double saddle(double x, double y) { return 0.08 * ((x - 12.0) * (x - 12.0) - (y - 12.0) * (y - 12.0)); }

// A tolerance that double precision cannot reach: the residual recurrence
// runs into the underflow range, where its steps stop meaning anything and
// the iterates left for 1e150 mm. A tolerance whose square underflows makes
// the threshold 0, and with the largest iteration cap only the stagnation
// stop ends the solve. Either way the solve returns its best iterate, which
// is the converged solution to within rounding.
TEST_F(Fairing, ToleranceBeyondReachReturnsTheBestIterate) {
  GridCap cap;
  GridSpec g{12, 24.0, saddle};
  g.lift_border = true;
  make_grid_cap(g, &cap);
  const std::vector<double> converged = smooth(cap).faired;
  struct Case {
    double tol;
    int64_t cg_max;
  } cases[] = {{0.0, 20000}, {1e-163, INT32_MAX}, {1e-170, INT64_MAX}};
  for (const Case& c : cases) {
    g_par.cg_tol = c.tol;
    g_par.cg_max = c.cg_max;
    const Smoothed s = smooth(cap);
    const Report r = parse_report(s.log, "lissage \\(rayon 10 mm\\)");
    EXPECT_LT(max_distance(s.faired, converged.data(), 0, cap.V.count), 1e-9) << c.tol;
    EXPECT_LE(r.residual, 1e-12) << c.tol;
    // Each coordinate reaches its best within a few hundred iterations and
    // stops at most a stagnation window (1000 here) after it.
    EXPECT_LT(r.iterations, 3 * 2000) << c.tol;
  }
}

// Free vertices 0 .. 2 on a path whose weights leave the system singular,
// vertex 0 tied to the fixed vertices 3 and 4 by opposite weights: the
// right-hand side of x has a part the matrix cannot produce, so no
// iterate meets even a zero tolerance, and without a stagnation stop the
// solve would run to any iteration cap.
struct InconsistentOperator {
  int64_t row_start[6] = {0, 3, 5, 6, 7, 8};
  int32_t col[8] = {1, 3, 4, 0, 2, 1, 0, 0};
  double val[8] = {1.0, 1.0, -1.0, 1.0, 1.5, 1.5, 1.0, -1.0};
  double diag[5] = {1.0, 2.5, 1.5, 1.0, -1.0};
  double area[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  Laplacian L = {row_start, col, val, diag, area, 5};
};

TEST_F(Fairing, SolveThatCannotConvergeStopsOnStagnation) {
  InconsistentOperator op;
  const std::vector<double> anchor(15, 0.0);
  std::vector<double> work(15, 0.0);
  work[3 * 3] = 1.0;  // x of fixed vertex 3
  g_par.cg_tol = 0.0;
  g_par.cg_max = 100000000;
  const Report r = parse_report(solve(op.L, {1, 1, 1, 0, 0}, anchor, &work, 1.0), "essai");
  EXPECT_GT(r.iterations, 0);
  EXPECT_LT(r.iterations, 100000);
  EXPECT_GT(r.residual, 0.1);  // the part of b outside the matrix's range
  EXPECT_TRUE(all_finite(work));
  for (int i = 0; i < 3; ++i) EXPECT_LT(std::fabs(work[3 * i]), 10.0) << i;
}

TEST_F(Fairing, ProductReadsOnlyFreeColumnsAndWritesOnlyListedRows) {
  SingularOperator op;
  const uint8_t is_free[3] = {1, 1, 0};
  const double x[3] = {2.0, 3.0, NAN};
  double y[3] = {7.0, 7.0, 7.0};
  const int64_t rows[2] = {0, 1};
  smooth_matvec(&op.L, is_free, x, y, rows, 2, 2.0);
  EXPECT_EQ(y[0], (0.0 * 2.0 + 1.0) * 2.0 - 1.0 * 2.0 * 3.0);
  EXPECT_EQ(y[1], (0.0 * 2.0 + 1.0) * 3.0 - 1.0 * 2.0 * 2.0);
  EXPECT_EQ(y[2], 7.0);
  smooth_matvec(&op.L, is_free, x, y, rows + 1, 1, 2.0);
  EXPECT_EQ(y[0], -4.0);
}

TEST_F(Fairing, DoubleOrder) {
  const double v[] = {-INFINITY, -1.0, 0.0, 2.5, INFINITY};
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) EXPECT_EQ(cmp_double2(&v[a], &v[b]), a < b ? -1 : (a > b ? 1 : 0));
}

TEST_F(Fairing, OutOfMemoryForTheScratch) {
  Laplacian L = {};
  L.n = INT64_MAX;  // arrays that cannot be sized
  const uint8_t none = 0;
  testing::internal::CaptureStderr();
  int status = 0;
  try {
    fair_spring_cg(&L, &none, nullptr, nullptr, 0, "essai", 1.0);
  } catch (const RunFailure& f) {
    status = f.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "memoire insuffisante (CG)\n");
  EXPECT_EQ(status, 3);
}

// Runs the smoothing step over n vertices with the address space capped a
// little above its current size, and exits with the run's status.
[[noreturn]] void smooth_in_little_memory(int64_t n) {
  long pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f || fscanf(f, "%ld", &pages) != 1) _exit(100);
  fclose(f);
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       (64u << 20);
  const struct rlimit rl = {limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(101);
  // No positions: the allocation under test fails before they are read.
  const Verts V = {nullptr, nullptr, nullptr, n, n};
  Laplacian L = {};
  L.n = n;
  try {
    FairScratch scratch = {};
    smoothing_step(&scratch, &L, &V, 0);
  } catch (const RunFailure& failure) {
    fflush(stderr);
    _exit(failure.status);
  }
  _exit(0);
}

TEST(SmoothingStepDeathTest, AllocationFailuresEndWithStatus3) {
#ifdef PELLUMATIC_ASAN
  GTEST_SKIP() << "the sanitizer's allocator does not return null under an address-space limit";
#endif
  // 1 GiB of flags fails at once; 4 MiB of flags fit but not their 96 MiB
  // of positions.
  for (int64_t n : {int64_t{1} << 30, int64_t{1} << 22})
    EXPECT_EXIT(smooth_in_little_memory(n), testing::ExitedWithCode(3),
                "^memoire insuffisante \\(lissage\\)\n$")
        << n;
}

}  // namespace
