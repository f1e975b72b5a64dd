// The segment-triangle test and the parallel crossing detection.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "app/params.h"
#include "drape/drape.h"
#include "drape_cases.h"
#include "fixtures.h"

namespace {

TEST(SegTriCross, Margins) {
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  const double tiny_b[3] = {1e-7, 0, 0}, tiny_c[3] = {0, 1e-7, 0}, flat_c[3] = {2, 0, 0};
  struct Case {
    const char* what;
    double p[3], q[3];
    const double *ta, *tb, *tc;
    int expect;
    double t;
  } cases[] = {
      {"through the interior", {0.25, 0.25, -1}, {0.25, 0.25, 1}, a, b, c, 1, 0.5},
      {"at a quarter", {0.25, 0.25, -1}, {0.25, 0.25, 3}, a, b, c, 1, 0.25},
      {"near edge ab", {0.25, 5e-7, -1}, {0.25, 5e-7, 1}, a, b, c, 0, 0},
      {"just inside edge ab", {0.25, 2e-6, -1}, {0.25, 2e-6, 1}, a, b, c, 1, 0.5},
      {"near edge ac", {5e-7, 0.25, -1}, {5e-7, 0.25, 1}, a, b, c, 0, 0},
      {"near edge bc", {0.5, 0.4999995, -1}, {0.5, 0.4999995, 1}, a, b, c, 0, 0},
      {"just inside edge bc", {0.5, 0.499998, -1}, {0.5, 0.499998, 1}, a, b, c, 1, 0.5},
      {"near corner a", {1e-7, 1e-7, -1}, {1e-7, 1e-7, 1}, a, b, c, 0, 0},
      {"outside", {0.8, 0.8, -1}, {0.8, 0.8, 1}, a, b, c, 0, 0},
      {"near the start", {0.25, 0.25, -1e-7}, {0.25, 0.25, 1}, a, b, c, 0, 0},
      {"near the end", {0.25, 0.25, -1}, {0.25, 0.25, 5e-7}, a, b, c, 0, 0},
      {"short of the plane", {0.25, 0.25, 0.5}, {0.25, 0.25, 2}, a, b, c, 0, 0},
      {"edge in the plane", {-1, 0.25, 0}, {2, 0.25, 0}, a, b, c, 0, 0},
      {"parallel above", {-1, 0.25, 1}, {2, 0.25, 1}, a, b, c, 0, 0},
      // det = 2e-14 mm^3, below the absolute 1e-12: no crossing.
      {"tiny triangle", {2.5e-8, 2.5e-8, -1}, {2.5e-8, 2.5e-8, 1}, a, tiny_b, tiny_c, 0, 0},
      {"collinear triangle", {0.5, 0, -1}, {0.5, 0, 1}, a, b, flat_c, 0, 0},
      {"zero-length segment", {0.25, 0.25, 0}, {0.25, 0.25, 0}, a, b, c, 0, 0},
  };
  for (const Case& k : cases) {
    double t = 42;
    EXPECT_EQ(seg_tri_cross_t(k.p, k.q, k.ta, k.tb, k.tc, &t), k.expect) << k.what;
    if (k.expect)
      EXPECT_NEAR(t, k.t, 1e-15) << k.what;
    else
      EXPECT_EQ(t, 42) << k.what << ": t is left alone";
  }
}

TEST(SegTriCross, NanNeverCrosses) {
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  const double p[3] = {0.25, 0.25, -1}, q[3] = {NAN, 0.25, 1}, bad[3] = {NAN, 0, 0};
  double t = 42;
  EXPECT_EQ(seg_tri_cross_t(p, q, a, b, c, &t), 0);
  EXPECT_EQ(seg_tri_cross_t(p, p, a, bad, c, &t), 0);
  EXPECT_EQ(t, 42);
}

// A detection over a case's current positions, with its own grid and
// buffers for the current maximum thread count.
struct Detected {
  Detection d;
  std::vector<uint8_t> far_tri;
};

Detected detect(DrapeCase& c) {
  Wallgrid G;
  testing::internal::CaptureStderr();
  wallgrid_build(&G, c.np(), c.nf(), c.pts.data(), c.faces.data());
  testing::internal::GetCapturedStderr();
  const int threads = omp_get_max_threads();
  std::vector<std::vector<int32_t>> store(threads, std::vector<int32_t>(c.nf() + 1));
  std::vector<int32_t*> buffers;
  for (auto& s : store) buffers.push_back(s.data());
  const Border B = c.border();
  const Tris T = c.cap();
  Detected out;
  out.far_tri.assign(T.count, 7);
  out.d = drape_detect(&G, &B, &T, c.pos.data(), buffers.data(), out.far_tri.data());
  wallgrid_free(&G);
  return out;
}

struct ParamsGuard {
  ~ParamsGuard() { g_par = k_default_params; }
};

FixtureMesh hole(double apex_z, bool floor_sheet, double floor_z = -2.2) {
  FlatHoleOptions o;
  o.apex_z = apex_z;
  o.floor_sheet = floor_sheet;
  o.floor_z = floor_z;
  return flat_wall_with_hole(o);
}

TEST(Detect, FlatWallFixtures) {
  struct Case {
    const char* what;
    double apex_z;
    bool floor_sheet;
    double floor_z;
    int64_t ncross;
  } cases[] = {
      // The fan dips to -5 through the sheet at -2.2: every triangle crosses.
      {"cap through the floor sheet", -5, true, -2.2, 24},
      // With the sheet at -2 the fan meets it on a circle of radius 6, and
      // the four triangles between the spokes at 30 and 45 degrees, 45 and
      // 60, 210 and 225, 225 and 240 meet it on chords that run from one
      // sheet edge to another: their piercing points lie on wall edges and
      // cap edges at once, inside the margins, so they do not count.
      {"cap through the floor sheet's edges", -5, true, -2.0, 20},
      {"cap above the floor sheet", -1, true, -2.2, 0},
      {"cap bulging away from the sheet", 5, true, -2.2, 0},
      // Without the sheet the cap meets the wall only along the contour:
      // the faces beyond each contour edge share two corners with the cap
      // triangle, the others one corner, within the margins.
      {"cap hanging into the hole", -3, false, 0, 0},
      {"flat cap in the wall's plane", 0, false, 0, 0},
  };
  for (const Case& k : cases) {
    DrapeCase c = from_fixture(hole(k.apex_z, k.floor_sheet, k.floor_z));
    const Detected r = detect(c);
    EXPECT_EQ(r.d.ncross, k.ncross) << k.what;
    EXPECT_EQ(r.d.nfar, k.ncross) << k.what;
    int64_t marked = 0;
    for (uint8_t f : r.far_tri) marked += f;
    EXPECT_EQ(marked, k.ncross) << k.what;
    if (k.ncross == 0) {
      EXPECT_EQ(r.d.maxd, 0.0) << k.what;
    } else {
      // The piercing points lie on the 24-gon where the cap meets the
      // sheet, h below the wall: its corners, on the spokes at radius rho,
      // are the nearest to the contour, the middles of its sides (7.5
      // degrees from the nearest contour point) the farthest.
      const double h = -k.floor_z, rho = 10 * (1 - h / 5), half = 7.5 * M_PI / 180;
      const double mid = rho * cos(half);
      EXPECT_GE(r.d.maxd, sqrt((10 - rho) * (10 - rho) + h * h) - 1e-9) << k.what;
      EXPECT_LE(r.d.maxd, sqrt(100 + mid * mid - 20 * mid * cos(half) + h * h) + 1e-9) << k.what;
    }
  }
}

// One wall face in z = 0 and one contour point at (1, 4, 0), a wall point
// of no face; cap triangles over six created points.
DrapeCase single_face() {
  DrapeCase c;
  c.pts = {-10, -10, 0, 10, -10, 0, 0, 10, 0, 1, 4, 0};
  c.faces = {0, 1, 2};
  c.contour = {3};
  c.pos = c.pts;
  return c;
}

int32_t add_created(DrapeCase* c, double x, double y, double z) {
  c->pos.insert(c->pos.end(), {x, y, z});
  return static_cast<int32_t>(c->nverts() - 1);
}

void add_tri(DrapeCase* c, int32_t a, int32_t b, int32_t d) { c->tris.insert(c->tris.end(), {a, b, d}); }

// A vertical triangle through the face: its two lower edges pierce at
// (3, 0, 0) and (-3, 0, 0), at sqrt(20) and sqrt(32) from the contour
// point; dmax is the farther. A piercing distance equal to dbord is not far.
TEST(Detect, PiercingDistanceAgainstDbord) {
  ParamsGuard guard;
  DrapeCase c = single_face();
  const int32_t A = add_created(&c, 0, 0, -1), B = add_created(&c, 6, 0, 1),
                C = add_created(&c, -6, 0, 1);
  add_tri(&c, A, B, C);
  Detected r = detect(c);
  EXPECT_EQ(r.d.ncross, 1);
  EXPECT_EQ(r.d.nfar, 1);
  EXPECT_NEAR(r.d.maxd, sqrt(32.0), 1e-12);
  EXPECT_EQ(r.far_tri[0], 1);

  g_par.dbord = r.d.maxd;
  const Detected equal = detect(c);
  EXPECT_EQ(equal.d.ncross, 1);
  EXPECT_EQ(equal.d.nfar, 0);
  EXPECT_EQ(equal.far_tri[0], 0);
  EXPECT_EQ(equal.d.maxd, r.d.maxd);

  g_par.dbord = nextafter(r.d.maxd, 0.0);
  EXPECT_EQ(detect(c).d.nfar, 1);
}

// Triangles that never cross, next to one that does: the crossing is
// counted once and the others leave no trace in the tallies, a NaN corner
// included.
TEST(Detect, TouchingDegenerateAndNanTriangles) {
  DrapeCase c = single_face();
  // Touches the face at one corner, the rest above.
  add_tri(&c, add_created(&c, 2, 2, 0), add_created(&c, 3, 2, 1), add_created(&c, 2, 3, 1));
  // Three coincident corners on the face (L = 0).
  const int32_t p = add_created(&c, 1, 1, 0);
  add_tri(&c, p, p, p);
  // A NaN corner.
  add_tri(&c, add_created(&c, NAN, 0, -1), add_created(&c, 1, 0, 1), add_created(&c, -1, 0, 1));
  Detected r = detect(c);
  EXPECT_EQ(r.d.ncross, 0);
  EXPECT_EQ(r.d.maxd, 0.0);

  const int32_t A = add_created(&c, 0, 0, -1), B = add_created(&c, 6, 0, 1),
                C = add_created(&c, -6, 0, 1);
  add_tri(&c, A, B, C);
  r = detect(c);
  EXPECT_EQ(r.d.ncross, 1);
  EXPECT_NEAR(r.d.maxd, sqrt(32.0), 1e-12);
  EXPECT_EQ(r.far_tri, (std::vector<uint8_t>{0, 0, 0, 1}));
}

// A wall face that shares one corner with the cap triangle is still
// tested: this triangle leaves the shared corner and passes through the
// face at (3.5, 3.5, 0).
TEST(Detect, OneSharedCornerIsStillTested) {
  DrapeCase c;
  c.pts = {0, 0, 0, 10, 0, 0, 0, 10, 0, 20, 20, 0};
  c.faces = {0, 1, 2};
  c.contour = {3};
  c.pos = c.pts;
  add_tri(&c, 0, add_created(&c, 4, 3, -1), add_created(&c, 3, 4, 1));
  const Detected r = detect(c);
  EXPECT_EQ(r.d.ncross, 1);
  EXPECT_NEAR(r.d.maxd, sqrt(2 * 16.5 * 16.5), 1e-9);
}

// A wall sheet and a wavy cap that passes through it many times: the
// results and far_tri are the same for every thread count.
TEST(Detect, SameResultsForAnyThreadCount) {
  DrapeCase c;
  const int wall_cells = 60, cap_cells = 90;
  for (int y = 0; y <= wall_cells; ++y)
    for (int x = 0; x <= wall_cells; ++x) c.pts.insert(c.pts.end(), {x * 1.0, y * 1.0, 0.0});
  for (int y = 0; y < wall_cells; ++y)
    for (int x = 0; x < wall_cells; ++x) {
      const int32_t p = y * (wall_cells + 1) + x;
      c.faces.insert(c.faces.end(), {p, p + 1, p + wall_cells + 2, p, p + wall_cells + 2, p + wall_cells + 1});
    }
  c.contour = {0, wall_cells, (wall_cells + 1) * (wall_cells + 1) - 1};
  c.pos = c.pts;
  const int32_t first = static_cast<int32_t>(c.nverts());
  const double step = 59.0 / cap_cells;
  for (int y = 0; y <= cap_cells; ++y)
    for (int x = 0; x <= cap_cells; ++x) {
      const double px = 0.5 + x * step, py = 0.5 + y * step;
      add_created(&c, px, py, 0.8 * sin(px * 0.7) * cos(py * 0.5) + 0.1);
    }
  for (int y = 0; y < cap_cells; ++y)
    for (int x = 0; x < cap_cells; ++x) {
      const int32_t p = first + y * (cap_cells + 1) + x;
      add_tri(&c, p, p + 1, p + cap_cells + 2);
      add_tri(&c, p, p + cap_cells + 2, p + cap_cells + 1);
    }

  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const Detected one = detect(c);
  EXPECT_GT(one.d.ncross, 2000);
  EXPECT_GT(one.d.nfar, 1000);
  for (int threads : {2, 7, 15}) {
    omp_set_num_threads(threads);
    const Detected r = detect(c);
    EXPECT_EQ(r.d.ncross, one.d.ncross) << threads;
    EXPECT_EQ(r.d.nfar, one.d.nfar) << threads;
    EXPECT_EQ(r.d.maxd, one.d.maxd) << threads;
    EXPECT_EQ(r.far_tri, one.far_tri) << threads;
  }
  omp_set_num_threads(saved);
}

}  // namespace
