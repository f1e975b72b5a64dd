// Border targets, the ceiling, the nearest-contour query and the fill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/params.h"
#include "omp.h"
#include "sizing/border.h"

namespace {

struct BorderCase : testing::Test {
  void SetUp() override { g_par = k_default_params; }
  void TearDown() override { g_par = k_default_params; }
};

// Wall: one face (0, 1, 2) with edges 0-1 = 2 mm and 0-2 = 4 mm at point 0;
// point 3 is on the contour but on no face. Cap: one triangle.
struct SmallWall {
  std::vector<double> pts = {0, 0, 0, 2, 0, 0, 0, 4, 0, 10, 10, 0};
  std::vector<int32_t> faces = {0, 1, 2};
  std::vector<int32_t> contour = {0, 3, 1};
  std::vector<int32_t> cap = {0, 3, 1};
};

TEST_F(BorderCase, MeanOfWallEdgesAtEachContourPoint) {
  SmallWall s;
  Verts V;
  Tris T;
  stores_setup(&V, &T, 4, s.pts.data(), 1, s.cap.data(), g_par.rim);
  testing::internal::CaptureStderr();
  const InputMesh in = {4, 1, 3, 1, s.pts.data(), s.faces.data(), s.contour.data(), s.cap.data()};
  Border B = border_setup(&in, &V);
  const std::string log = testing::internal::GetCapturedStderr();
  // Point 0: edges 2 and 4 -> 3. Point 1: edges 2 and |(2,0)-(0,4)|. Point 3: no face -> rim.
  const double l12 = sqrt(4.0 + 16.0);
  EXPECT_EQ(V.base[0], 3.0);
  EXPECT_EQ(V.base[1], (2.0 + l12) / 2);
  EXPECT_EQ(V.base[3], 0.5);
  EXPECT_EQ(V.base[2], 0.5);  // not on the contour
  EXPECT_EQ(V.target[2], 0.5);
  // Half-width: centroid (4, 10/3, 0) to the nearest contour point (2, 0, 0).
  const double half = sqrt(2.0 * 2.0 + (10.0 / 3) * (10.0 / 3));
  const double bmax = (2.0 + l12) / 2;
  const double ceiling = std::min(6.0, std::max(bmax, 0.35 * half));
  EXPECT_EQ(B.ceiling, ceiling);
  for (int v : {0, 1, 3}) EXPECT_EQ(V.target[v], std::min(V.base[v], ceiling));
  char expect[400];
  snprintf(expect, sizeof expect,
           "  cible : bord min 0.50 / max %.2f mm (plancher 0.5), +0.5 mm/mm, plafond %.2f mm "
           "(0.35 x %.1f mm de demi-largeur, max 6)\n",
           bmax, ceiling, half);
  EXPECT_EQ(log, expect);
  border_free(&B);
  verts_free(&V);
  tris_free(&T);
}

TEST_F(BorderCase, CeilingRule) {
  // Bord max, half-width and far bound against the expected ceiling.
  struct Case {
    double bord, half_width, ceiling;
  } cases[] = {{1.0, 10.0, 3.5}, {1.0, 40.0, 6.0}, {8.0, 10.0, 6.0}};
  for (const Case& c : cases) {
    // No wall face: every border target is the floor, set to `bord`. The cap
    // triangle (0, 0, 4) has its centroid half_width above contour point 0.
    g_par.rim = c.bord;
    const double e = 1.0;
    std::vector<double> pts = {0, 0, 0, e, 0, 0, e, e, 0, 0, e, 0, 0, 0, 3 * c.half_width};
    std::vector<int32_t> contour = {0, 1, 2, 3};
    std::vector<int32_t> cap = {0, 0, 4};
    Verts V;
    Tris T;
    stores_setup(&V, &T, 5, pts.data(), 1, cap.data(), g_par.rim);
    testing::internal::CaptureStderr();
    const InputMesh in = {5, 0, 4, 1, pts.data(), nullptr, contour.data(), cap.data()};
    Border B = border_setup(&in, &V);
    testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(B.ceiling, c.ceiling) << c.bord << " " << c.half_width;
    // Contour targets are capped by the ceiling although their base is not.
    for (int v = 0; v < 4; ++v) {
      EXPECT_EQ(V.base[v], c.bord);
      EXPECT_EQ(V.target[v], std::min(c.bord, B.ceiling));
    }
    border_free(&B);
    verts_free(&V);
    tris_free(&T);
  }
}

TEST_F(BorderCase, NearestContourPoint) {
  const double pts[9] = {0, 0, 0, 3, 0, 0, 0, 4, 0};
  const int32_t contour[3] = {0, 1, 2};
  const Border B = {3, contour, pts, 1.0};
  const double q[3] = {3, 4, 0};
  EXPECT_EQ(border_nearest(&B, q), 3.0);  // to (3,0,0) and (0,4,0): 4 and 3
  const Border none = {0, contour, pts, 1.0};
  EXPECT_EQ(border_nearest(&none, q), 1e150);
}

// The indexed query gives the brute-force double, bit for bit, on contours
// that stress its pruning: a dense circle (many near-ties), a contour
// with repeated and collinear points, a contour of one repeated point, and
// coordinates far from the origin where rounding is coarse. Queries lie
// inside, on, near and far from the contour, and at NaN and infinite
// coordinates. The leaves hold odd and even numbers of points.
TEST_F(BorderCase, IndexedNearestEqualsBruteForce) {
  struct Case {
    const char* name;
    std::vector<double> pts;
  };
  std::vector<Case> cases;
  Case circle{"dense circle", {}};
  for (int i = 0; i < 3000; ++i) {
    const double a = 2 * 3.141592653589793 * i / 3000;
    circle.pts.insert(circle.pts.end(), {100 * cos(a), 100 * sin(a), 0.1 * sin(7 * a)});
  }
  cases.push_back(circle);
  Case line{"repeated and collinear", {}};
  for (int i = 0; i < 500; ++i) line.pts.insert(line.pts.end(), {static_cast<double>(i / 3), 0, 0});
  cases.push_back(line);
  cases.push_back(Case{"one point", std::vector<double>(3 * 40, 2.5)});
  Case far{"far from the origin", {}};
  for (int i = 0; i < 700; ++i)
    far.pts.insert(far.pts.end(), {1e9 + 0.37 * i, 1e9 - 0.11 * (i % 17), 1e9 + 1e-3 * i});
  cases.push_back(far);
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.pts.size() / 3);
    std::vector<int32_t> contour(n);
    for (int32_t j = 0; j < n; ++j) contour[j] = n - 1 - j;  // the points in reverse
    const Border brute = {n, contour.data(), c.pts.data(), 1.0};
    Border indexed = brute;
    indexed.index = nearest_index_build(c.pts.data(), contour.data(), n);
    uint64_t state = 12345;
    for (int k = 0; k < 4000; ++k) {
      double q[3];
      const double* p = &c.pts[3 * static_cast<size_t>(k % n)];
      for (int a = 0; a < 3; ++a) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
        const double spread = k % 4 == 0 ? 0 : (k % 4 == 1 ? 1e-6 : (k % 4 == 2 ? 3 : 400));
        q[a] = p[a] + spread * u;
      }
      const double want = border_nearest(&brute, q), got = border_nearest(&indexed, q);
      ASSERT_EQ(memcmp(&want, &got, sizeof want), 0) << c.name << " query " << k;
    }
    // Queries whose distances are all NaN or infinite, or overflow.
    const double inf = HUGE_VAL, nan = NAN;
    const double odd[][3] = {{nan, 0, 0}, {0, 0, nan}, {inf, 0, 0}, {-inf, 1, 2},
                             {1e300, 0, 0}, {0, -1e200, 1e200}};
    for (const double* q : odd) {
      const double want = border_nearest(&brute, q), got = border_nearest(&indexed, q);
      ASSERT_EQ(memcmp(&want, &got, sizeof want), 0) << c.name << " at " << q[0] << " " << q[2];
    }
    border_free(&indexed);
  }
}

// Only NaN targets are filled, from the base plus grad times the distance,
// capped by the ceiling; the result does not depend on the thread count.
TEST_F(BorderCase, FillOnlyTouchesNaNTargets) {
  const double pts[6] = {0, 0, 0, 100, 0, 0};
  const int32_t contour[2] = {0, 1};
  const Border B = {2, contour, pts, 5.0};
  Verts V = {};
  verts_reserve(&V, 5000);
  V.count = 5000;
  for (int64_t i = 0; i < V.count; ++i) {
    V.pos[3 * i] = 50;
    V.pos[3 * i + 1] = static_cast<double>(i % 13);
    V.pos[3 * i + 2] = 0;
    V.base[i] = 0.5;
    V.target[i] = i % 3 ? NAN : -1.0;
  }
  V.pos[3] = 0, V.pos[4] = 4;  // vertex 1: 4 mm from point 0 -> 0.5 + 2 = 2.5
  V.pos[5] = 0;
  std::vector<double> first;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    for (int64_t i = 0; i < V.count; ++i)
      if (i % 3) V.target[i] = NAN;
    targets_fill(&B, &V);
    if (first.empty()) first.assign(V.target, V.target + V.count);
    else EXPECT_EQ(first, std::vector<double>(V.target, V.target + V.count));
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(V.target[0], -1.0);
  EXPECT_EQ(V.target[1], 2.5);
  EXPECT_EQ(V.target[2], 5.0);  // 50 mm away: capped
  verts_free(&V);
}

TEST_F(BorderCase, NaNSumGivesTheCeiling) {
  const double pts[3] = {0, 0, 0};
  const int32_t contour[1] = {0};
  const Border B = {1, contour, pts, 2.0};
  Verts V = {};
  verts_reserve(&V, 1);
  V.count = 1;
  V.pos[0] = V.pos[1] = V.pos[2] = 1;
  V.base[0] = NAN;
  V.target[0] = NAN;
  targets_fill(&B, &V);
  EXPECT_EQ(V.target[0], 2.0);
  verts_free(&V);
}

}  // namespace
