// Smallest angle and point-to-triangle distance, degenerate triangles included.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>

#include "remesh/measures.h"

namespace {

const double kPi = 3.141592653589793;

TEST(MinAngle, KnownTriangles) {
  const double o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  const double eq[3] = {0.5, sqrt(3.0) / 2, 0};
  EXPECT_NEAR(tri_min_angle(o, x, eq), kPi / 3, 1e-12);
  EXPECT_NEAR(tri_min_angle(o, x, y), kPi / 4, 1e-12);
  EXPECT_EQ(tri_min_angle(o, o, x), 0.0);  // coincident corners
  const double tiny[3] = {1e-13, 0, 0};
  EXPECT_EQ(tri_min_angle(o, tiny, y), 0.0);  // a side below 1e-12
  const double mid[3] = {0.5, 0, 0};
  EXPECT_NEAR(tri_min_angle(o, mid, x), 0.0, 1e-7);  // collinear
  EXPECT_NEAR(tri_min_angle(x, eq, o), kPi / 3, 1e-12);
}

// The smallest of the three angles, each from its own arc cosine, in the
// order of the sides: what the measure must give bit for bit.
double min_of_three_arc_cosines(const double* a, const double* b, const double* c) {
  auto dist = [](const double* p, const double* q) {
    const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  };
  const double lab = dist(b, a), lbc = dist(c, b), lca = dist(a, c);
  double shortest = lab < lbc ? lab : lbc;
  if (lca < shortest) shortest = lca;
  if (shortest < 1e-12) return 0;
  const double sides[3][3] = {{lab, lbc, lca}, {lbc, lca, lab}, {lca, lab, lbc}};
  double best = 0;
  for (int k = 0; k < 3; ++k) {
    const double x = sides[k][0], y = sides[k][1], z = sides[k][2];
    double den = 2 * y * z;
    if (den < 1e-30) den = 1e-30;
    double cosine = (y * y + z * z - x * x) / den;
    if (cosine < -1) cosine = -1;
    if (cosine > 1) cosine = 1;
    const double angle = acos(cosine);
    if (k == 0 || angle < best) best = angle;
  }
  return best;
}

bool same_bits(double x, double y) { return std::isnan(x) ? std::isnan(y) : x == y; }

// Random triangles, and triangles made to have two angles within rounding
// of each other (isosceles, equilateral, jittered by a few ulps), slivers
// and needles: case i of the sequence rng draws.
void hard_triangle(std::mt19937_64& rng, int i, double p[3][3]) {
  std::uniform_real_distribution<double> u(-1, 1);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) p[c][k] = u(rng);
  switch (i % 5) {
    case 1:  // isosceles: c on the bisector of a-b
      for (int k = 0; k < 3; ++k) p[2][k] = 0.5 * (p[0][k] + p[1][k]);
      p[2][2] += 1.0;
      break;
    case 2:  // near-equilateral, jittered in the last bits
      p[0][0] = 0, p[0][1] = 0, p[0][2] = 0;
      p[1][0] = 1, p[1][1] = 0, p[1][2] = 0;
      p[2][0] = 0.5, p[2][1] = sqrt(3.0) / 2 * (1 + 1e-15 * u(rng)), p[2][2] = 1e-15 * u(rng);
      break;
    case 3:  // a sliver: c near the line a-b
      for (int k = 0; k < 3; ++k) p[2][k] = p[0][k] + 0.37 * (p[1][k] - p[0][k]);
      p[2][2] += 1e-9 * u(rng);
      break;
    case 4:  // a needle: c near a
      for (int k = 0; k < 3; ++k) p[2][k] = p[0][k] + 1e-6 * u(rng);
      break;
  }
}

// ... and NaN corners.
TEST(MinAngle, OneArcCosineGivesTheSmallestOfThree) {
  std::mt19937_64 rng(7);
  int tested = 0;
  for (int i = 0; i < 200000; ++i) {
    double p[3][3];
    hard_triangle(rng, i, p);
    ASSERT_TRUE(same_bits(tri_min_angle(p[0], p[1], p[2]), min_of_three_arc_cosines(p[0], p[1], p[2])))
        << i;
    ++tested;
  }
  const double nan3[3] = {NAN, 0, 0}, o[3] = {0, 0, 0}, x[3] = {1, 0, 0};
  EXPECT_TRUE(same_bits(tri_min_angle(nan3, o, x), min_of_three_arc_cosines(nan3, o, x)));
  EXPECT_TRUE(same_bits(tri_min_angle(o, nan3, x), min_of_three_arc_cosines(o, nan3, x)));
  EXPECT_EQ(tested, 200000);
}

// The cosines' verdict against a floor never contradicts the angle's, for
// floors at the angle itself, an ulp or a hair away from it, far from it,
// and not numbers; and it settles those 1e-6 away from a triangle whose
// largest cosine is clear (and not too near 1 or -1, where the cosine
// hardly moves), which is what spares their arc cosines.
TEST(MinAngle, CosinesSettleAFloorOnlyWhereTheAngleAgrees) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> any_angle(0, kPi);
  int64_t settled = 0, far = 0;
  for (int i = 0; i < 100000; ++i) {
    double p[3][3];
    hard_triangle(rng, i, p);
    const CornerCosines m = tri_corner_cosines(p[0], p[1], p[2]);
    const double a = tri_min_angle(p[0], p[1], p[2]);
    ASSERT_TRUE(same_bits(min_angle_from(m), a)) << i;
    const double floors[] = {a,           nextafter(a, 0),  nextafter(a, 4), a - 1e-12,
                             a + 1e-12,   a - 1e-9,         a + 1e-9,        a - 1e-6,
                             a + 1e-6,    any_angle(rng),   0,               kPi,
                             NAN,         INFINITY};
    for (int f = 0; f < static_cast<int>(std::size(floors)); ++f) {
      const double floor_angle = floors[f];
      const int side = compare_to_floor(m, cos(floor_angle));
      if (side < 0) {
        ASSERT_LT(a, floor_angle) << i << " floor " << f;
      } else if (side > 0) {
        ASSERT_GT(a, floor_angle) << i << " floor " << f;
      }
      // 1e-6 away, from an angle whose cosine moves by more than 1e-9 then.
      if ((f == 7 || f == 8) && m.kind == CornerCosines::k_clear && a > 0.05 && a < kPi - 0.05) {
        far += 1;
        settled += side != 0;
      }
    }
  }
  EXPECT_GT(far, 50000);
  EXPECT_EQ(settled, far);
}

TEST(DistPointTri, Regions) {
  const double a[3] = {0, 0, 0}, b[3] = {4, 0, 0}, c[3] = {0, 4, 0};
  struct Case {
    double p[3];
    double d;
  } cases[] = {
      {{1, 1, 0}, 0.0},          // inside, in plane
      {{1, 1, 3}, 3.0},          // above the interior
      {{-3, -4, 0}, 5.0},        // beyond corner a
      {{7, -4, 0}, 5.0},         // beyond corner b
      {{0, 7, 4}, 5.0},          // beyond corner c
      {{2, -3, 4}, 5.0},         // beside edge ab
      {{-3, 2, 0}, 3.0},         // beside edge ac
      {{3, 3, 0}, sqrt(2.0)},    // beside edge bc
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(dist_point_tri(k.p, a, b, c), k.d, 1e-12) << k.p[0] << " " << k.p[1];
    // The corner order changes nothing beyond rounding.
    EXPECT_NEAR(dist_point_tri(k.p, b, c, a), k.d, 1e-12);
    EXPECT_NEAR(dist_point_tri(k.p, c, b, a), k.d, 1e-12);
  }
}

// Degenerate triangles have no interior: the distance is the one to their
// sides, and never NaN.
TEST(DistPointTri, DegenerateTriangles) {
  const double a[3] = {0, 0, 0}, b[3] = {4, 0, 0}, m[3] = {2, 0, 0};
  struct Case {
    const double *t0, *t1, *t2;
    double p[3];
    double d;
  } cases[] = {
      {a, a, a, {3, 4, 0}, 5.0},  // a point
      {a, a, b, {2, 3, 0}, 3.0},  // two coincident corners
      {a, b, b, {2, 0, 5}, 5.0},
      {a, m, b, {2, 3, 4}, 5.0},  // collinear
      {m, a, b, {6, 3, 0}, sqrt(4.0 + 9.0)},
      {a, b, m, {-3, 0, 4}, 5.0},
  };
  for (const Case& k : cases) {
    const double d = dist_point_tri(k.p, k.t0, k.t1, k.t2);
    EXPECT_NEAR(d, k.d, 1e-12);
    double x[3];
    closest_point_tri(k.p, k.t0, k.t1, k.t2, x);
    EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]));
  }
}

// The closest point agrees with the distance and lies no farther than any
// sampled point of the triangle.
TEST(ClosestPointTri, MatchesDistanceAndSampling) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int trial = 0; trial < 200; ++trial) {
    double t[3][3], p[3];
    for (auto& v : t)
      for (double& x : v) x = u(rng);
    for (double& x : p) x = u(rng);
    double x[3];
    closest_point_tri(p, t[0], t[1], t[2], x);
    const double d = sqrt((p[0] - x[0]) * (p[0] - x[0]) + (p[1] - x[1]) * (p[1] - x[1]) +
                          (p[2] - x[2]) * (p[2] - x[2]));
    EXPECT_NEAR(d, dist_point_tri(p, t[0], t[1], t[2]), 1e-9);
    for (int i = 0; i <= 10; ++i)
      for (int j = 0; i + j <= 10; ++j) {
        const double s = i / 10.0, r = j / 10.0;
        double q[3], e = 0;
        for (int k = 0; k < 3; ++k) {
          q[k] = t[0][k] + s * (t[1][k] - t[0][k]) + r * (t[2][k] - t[0][k]);
          e += (p[k] - q[k]) * (p[k] - q[k]);
        }
        EXPECT_LE(d, sqrt(e) + 1e-9);
      }
  }
}

}  // namespace

namespace {

// The test every new triangle of a split or a flip passes against the
// triangles it replaces.
TEST(NormalReplaces, SoundAndOnTheSameSide) {
  const double up[3] = {0, 0, 1};
  struct Case {
    const char* name;
    double n[3];
    bool replaces;
  } cases[] = {
      {"same side, tilted", {1, 0, 0.1}, true},
      {"small but sound", {0, 0, 2e-12}, true},
      {"degenerate", {0, 0, 0.9e-12}, false},
      {"zero", {0, 0, 0}, false},
      {"at right angles", {1, 0, 0}, false},
      {"turned over", {0, 0.1, -1}, false},
      {"NaN", {0, 0, NAN}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(normal_replaces(c.n, up), c.replaces) << c.name;
}

}  // namespace
