// Cotangent operator: weights, safeguards, compressed rows, lumped areas and
// the build's log line.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "fair/fair.h"
#include "fixtures.h"
#include "mesh/fail.h"
#include "mesh/stores.h"
#include "support.h"

namespace {

// The operator of a mesh, with the build's log line; frees itself.
struct Built {
  // Zeroed, which laplacian_free accepts, so a Built that was never filled can be destroyed as
  // well.
  Laplacian L = {};
  std::string log;
  Built() = default;
  // The operator owns its arrays: a copy would share them and the two destructors would free them
  // twice.
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
  ~Built() { laplacian_free(&L); }
};

// Builds the operator from flat coordinate and index lists. `out` must be fresh, since the
// assignment overwrites its operator without freeing it.
void build(const std::vector<double>& pts, const std::vector<int32_t>& tris, Built* out) {
  Verts V;
  Tris T;
  stores_setup(&V, &T, static_cast<int32_t>(pts.size() / 3), pts.data(),
               static_cast<int32_t>(tris.size() / 3), tris.data(), 0.5);
  testing::internal::CaptureStderr();
  out->L = laplacian_build(&V, &T);
  out->log = testing::internal::GetCapturedStderr();
  // The stores go before the tests look at the operator, which therefore must not point into them.
  verts_free(&V);
  tris_free(&T);
}

// row_start holds n + 1 offsets, so the last row has an end as well.
int64_t row_size(const Laplacian& L, int64_t i) { return L.row_start[i + 1] - L.row_start[i]; }

// The stored weight of (i, j); NaN (and a failure) when there is no entry.
double weight(const Laplacian& L, int64_t i, int32_t j) {
  // Scans the row, so a stored zero counts as an entry and is told apart from a missing one.
  for (int64_t e = L.row_start[i]; e < L.row_start[i + 1]; ++e)
    if (L.col[e] == j) return L.val[e];
  ADD_FAILURE() << "no entry (" << i << ", " << j << ")";
  return NAN;
}

// Cotangent of the angle at o of triangle o a b, by way of the angle itself.
double cot_at(const double* o, const double* a, const double* b) {
  const double u[3] = {a[0] - o[0], a[1] - o[1], a[2] - o[2]};
  const double v[3] = {b[0] - o[0], b[1] - o[1], b[2] - o[2]};
  const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
  // atan2 of the cross product's length and the dot product gives an angle from 0 to pi, so obtuse
  // corners get a negative cotangent. The detour through the angle rounds differently from a
  // direct quotient, hence the small tolerances where it is used.
  const double angle = atan2(std::hypot(c[0], c[1], c[2]), u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
  return cos(angle) / sin(angle);
}

double tri_area(const double* p0, const double* p1, const double* p2) {
  const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  return 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                          u[0] * v[1] - u[1] * v[0]);
}

// The counts are in different units: triangles, degenerate corners (three per triangle), capped
// cotangents and edges of negative weight. The time is expected as `#`, the form without_seconds
// gives it.
std::string log_line(long long tris, long long degenerate, long long capped, long long negative) {
  return "  operateur cotangente : " + std::to_string(tris) + " tris, " +
         std::to_string(degenerate) + " coin(s) degenere(s), " + std::to_string(capped) +
         " cot plafonnee(s) a 10000, " + std::to_string(negative) +
         " arete(s) a poids negatif, # s\n";
}

TEST(Laplacian, EquilateralTriangle) {
  const double h = sqrt(3.0) / 2;
  Built b;
  build({0, 0, 0, 1, 0, 0, 0.5, h, 0}, {0, 1, 2}, &b);
  // Half the cotangent of 60 degrees, about 0.289. Each edge has one triangle, so one cotangent
  // makes up its weight.
  const double w = 0.5 / sqrt(3.0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(row_size(b.L, i), 2);
    for (int j = 0; j < 3; ++j)
      if (j != i) {
        EXPECT_NEAR(weight(b.L, i, j), w, 1e-15);
      }
    EXPECT_NEAR(b.L.diag[i], 2 * w, 1e-15);
    // A third of the triangle's area, sqrt(3) / 4, goes to each corner.
    EXPECT_NEAR(b.L.area[i], sqrt(3.0) / 12, 1e-15);
  }
  EXPECT_EQ(without_seconds(b.log), log_line(1, 0, 0, 0));
}

TEST(Laplacian, RightAngleGivesZeroWeightOnTheHypotenuse) {
  Built b;
  build({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, &b);
  // The edge 1 2 faces the right angle at vertex 0, whose cotangent is exactly 0. The two other
  // edges face 45 degrees: cotangent 1, weight 0.5.
  EXPECT_EQ(weight(b.L, 1, 2), 0.0);
  EXPECT_EQ(weight(b.L, 2, 1), 0.0);
  EXPECT_EQ(weight(b.L, 0, 1), 0.5);
  EXPECT_EQ(weight(b.L, 0, 2), 0.5);
  EXPECT_EQ(b.L.row_start[3], 6);  // the zero weights are entries all the same
  EXPECT_EQ(without_seconds(b.log), log_line(1, 0, 0, 0));
}

TEST(Laplacian, SharedEdgeSumsBothOppositeCotangents) {
  // Vertices 2 and 3 lie on either side of the edge 0 1 and out of its plane, so the cotangents
  // must be computed in 3D.
  const std::vector<double> p = {0, 0, 0, 2, 0, 0, 1, 1, 0.3, 0.5, -2, -0.2};
  Built b;
  // The second triangle runs along the shared edge as 1 0, the opposite way, and must still add to
  // the same entries.
  build(p, {0, 1, 2, 1, 0, 3}, &b);
  const double expected =
      0.5 * (cot_at(&p[6], &p[0], &p[3]) + cot_at(&p[9], &p[0], &p[3]));
  EXPECT_NEAR(weight(b.L, 0, 1), expected, 1e-14);
  // Exact equality: both directions must sum the same terms in the same order.
  EXPECT_EQ(weight(b.L, 0, 1), weight(b.L, 1, 0));
  // Edge 0 2 belongs to the first triangle alone, so only the angle at vertex 1 counts.
  EXPECT_NEAR(weight(b.L, 0, 2), 0.5 * cot_at(&p[3], &p[6], &p[0]), 1e-14);
  EXPECT_EQ(row_size(b.L, 0), 3);
  EXPECT_EQ(row_size(b.L, 2), 2);
  EXPECT_EQ(b.L.row_start[4], 10);  // five edges, each merged into one entry per direction
}

TEST(Laplacian, ObtuseCornerGivesANegativeWeight) {
  Built b;
  build({0, 0, 0, 4, 0, 0, 2, 0.5, 0}, {0, 1, 2}, &b);
  // At vertex 2 the edge vectors are (-2, -0.5) and (2, -0.5): dot product -3.75, cross product 2,
  // cotangent -1.875. At vertex 0 they give 8 / 2 = 4. All of these are exact in binary.
  EXPECT_EQ(weight(b.L, 0, 1), 0.5 * (-3.75 / 2));
  EXPECT_EQ(weight(b.L, 1, 0), 0.5 * (-3.75 / 2));
  EXPECT_EQ(weight(b.L, 1, 2), 0.5 * 4.0);
  EXPECT_EQ(b.L.diag[0], 0.5 * (-3.75 / 2) + 0.5 * 4.0);
  // One negative edge, although its weight is stored in two rows.
  EXPECT_EQ(without_seconds(b.log), log_line(1, 0, 0, 1));
}

TEST(Laplacian, SliverCotangentsAreCapped) {
  // Angle of tangent 5e-5 at vertex 0: cotangent 20000, capped.
  Built one;
  build({0, 0, 0, 1, 0, 0, 1, 5e-5, 0}, {0, 1, 2}, &one);
  // Half of the cap of 10000.
  EXPECT_EQ(weight(one.L, 1, 2), 5000.0);
  EXPECT_EQ(weight(one.L, 0, 2), 0.0);  // right angle at vertex 1
  // The angle at vertex 2 has tangent 20000, so its cotangent is 5e-5 and the weight half of that.
  EXPECT_NEAR(weight(one.L, 0, 1), 2.5e-5, 1e-15);
  EXPECT_EQ(without_seconds(one.log), log_line(1, 0, 1, 0));

  // Flat sliver: two sharp corners capped at +10000, the flat one at -10000.
  Built flat;
  // Uncapped, the corners at 0 and 1 would give 0.5 / 1e-5 = 50000 and the one at vertex 2 about
  // -25000. The cap must hold on both sides and keep the sign.
  build({0, 0, 0, 1, 0, 0, 0.5, 1e-5, 0}, {0, 1, 2}, &flat);
  EXPECT_EQ(weight(flat.L, 0, 1), -5000.0);
  EXPECT_EQ(weight(flat.L, 1, 2), 5000.0);
  EXPECT_EQ(weight(flat.L, 0, 2), 5000.0);
  EXPECT_EQ(without_seconds(flat.log), log_line(1, 0, 3, 1));
}

TEST(Laplacian, DegenerateTrianglesCountThreeCornersAndAddNothing) {
  struct Case {
    const char* name;
    std::vector<double> pts;
  };
  // The degenerate triangle 0 1 2, and a sound one 0 3 4 beside it.
  const Case cases[] = {
      {"collinear", {0, 0, 0, 1, 0, 0, 3, 0, 0, 0, 2, 0, 2, 1, 0}},
      {"coincident", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 1, 0}},
      {"two equal corners", {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 2, 0, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    Built b;
    build(c.pts, {0, 1, 2, 0, 3, 4}, &b);
    // Three degenerate corners for one triangle, none of them counted as capped or negative.
    EXPECT_EQ(without_seconds(b.log), log_line(2, 3, 0, 0)) << c.name;
    for (int i = 1; i <= 2; ++i) {
      // The degenerate triangle still creates its entries, with weight zero: the pattern of the
      // rows depends on the triangles, not on their shape.
      EXPECT_EQ(row_size(b.L, i), 2) << c.name;
      EXPECT_EQ(weight(b.L, i, 0), 0.0) << c.name;
      // 3 - i is the other of the vertices 1 and 2.
      EXPECT_EQ(weight(b.L, i, 3 - i), 0.0) << c.name;
      EXPECT_EQ(b.L.area[i], 0.0) << c.name;
      EXPECT_EQ(b.L.diag[i], 0.0) << c.name;
    }
    EXPECT_NEAR(weight(b.L, 3, 4), 0.5 * cot_at(&c.pts[0], &c.pts[9], &c.pts[12]), 1e-14)
        << c.name;
    // Vertex 0 is in both triangles but receives only its third of the sound one.
    EXPECT_NEAR(b.L.area[0], tri_area(&c.pts[0], &c.pts[9], &c.pts[12]) / 3, 1e-14) << c.name;
  }
}

// Whole caps: the operator's structural invariants and the lumped areas.
TEST(Laplacian, CapsGiveSymmetricRowsSummingToDiagAndAreasSummingToTheCap) {
  FlatHoleOptions dome;
  dome.apex_z = 4.0;
  const FixtureMesh meshes[] = {flat_wall_with_hole(dome), cylinder_with_hole()};
  for (const FixtureMesh& m : meshes) {
    Built b;
    // All points but only the cap's triangles are passed, so points used by the wall alone must
    // come out with empty rows.
    build(m.pts, m.cap, &b);
    const Laplacian& L = b.L;
    const int64_t n = static_cast<int64_t>(m.pts.size() / 3);
    ASSERT_EQ(L.n, n);
    std::vector<bool> on_cap(n, false);
    double cap_area = 0.0;
    for (size_t t = 0; t < m.cap.size(); t += 3) {
      for (int k = 0; k < 3; ++k) on_cap[m.cap[t + k]] = true;
      cap_area += tri_area(&m.pts[3 * m.cap[t]], &m.pts[3 * m.cap[t + 1]], &m.pts[3 * m.cap[t + 2]]);
    }
    double area_sum = 0.0;
    for (int64_t i = 0; i < n; ++i) {
      double row_sum = 0.0;
      for (int64_t e = L.row_start[i]; e < L.row_start[i + 1]; ++e) {
        EXPECT_NE(L.col[e], i);
        if (e > L.row_start[i]) {
          // Strictly ascending columns also prove that no column appears twice in a row.
          EXPECT_LT(L.col[e - 1], L.col[e]);
        }
        // Looks up the mirrored entry; weight() reports a failure if it is missing. The values
        // must agree to the last bit.
        EXPECT_EQ(weight(L, L.col[e], static_cast<int32_t>(i)), L.val[e]);
        row_sum += L.val[e];
      }
      // Exact because the sum here runs over the entries in stored order; adding them up in
      // another order could round differently.
      EXPECT_EQ(L.diag[i], row_sum);
      if (!on_cap[i]) {
        EXPECT_EQ(row_size(L, i), 0);
        EXPECT_EQ(L.diag[i], 0.0);
        EXPECT_EQ(L.area[i], 0.0);
      } else {
        EXPECT_GT(L.area[i], 0.0);
      }
      area_sum += L.area[i];
    }
    // Relative to the area, as thirds added per vertex round differently from whole triangles
    // added in turn.
    EXPECT_NEAR(area_sum, cap_area, 1e-12 * cap_area);
    // Expects no capped and no negative weight, so both fixtures must keep caps without slivers
    // and without edges of negative weight.
    EXPECT_EQ(without_seconds(b.log), log_line(static_cast<long long>(m.cap.size() / 3), 0, 0, 0));
  }
}

TEST(Laplacian, NoTriangleGivesEmptyRows) {
  std::vector<int32_t> none;
  none.reserve(1);  // a real (empty) array, as the reader hands over
  Built b;
  build({0, 0, 0, 1, 0, 0}, none, &b);
  EXPECT_EQ(b.L.n, 2);
  // The last offset is the total number of entries.
  EXPECT_EQ(b.L.row_start[2], 0);
  EXPECT_EQ(b.L.diag[1], 0.0);
  EXPECT_EQ(b.L.area[1], 0.0);
  EXPECT_EQ(without_seconds(b.log), log_line(0, 0, 0, 0));
}

TEST(Laplacian, FreeAcceptsAnUnbuiltOperatorAndRepeats) {
  Laplacian L = {};
  laplacian_free(&L);
  Built b;
  build({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, &b);
  laplacian_free(&b.L);
  EXPECT_EQ(b.L.row_start, nullptr);
  EXPECT_EQ(b.L.n, 0);
  // A second call on the emptied operator must do nothing; the destructor of `b` then makes a
  // third.
  laplacian_free(&b.L);
}

TEST(Laplacian, OutOfMemoryForTheAreas) {
  // A vertex count whose area array cannot be sized.
  Verts V = {nullptr, nullptr, nullptr, INT64_MAX, 0};
  // No triangles and null arrays: the failure has to come from sizing the areas, before any vertex
  // is read. INT64_MAX doubles would take about 2^66 bytes, more than size_t can express.
  Tris T = {nullptr, 0, 0};
  testing::internal::CaptureStderr();
  int status = 0;
  try {
    laplacian_build(&V, &T);
  } catch (const RunFailure& f) {
    status = f.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "memoire insuffisante (laplacien)\n");
  // Running out of memory has its own status, 3, apart from the 2 of an unreadable input.
  EXPECT_EQ(status, 3);
}

TEST(Laplacian, TripletOrderIsSignedAndValueBreaksTies) {
  struct Case {
    Triplet a, b;
    int expected;
  };
  // Row first, then column, then value. The extreme indices would overflow a comparison by
  // subtraction, and an unsigned one would put -1 after 1. Ordering by value gives entries of the
  // same position one order, whatever order they came in.
  const Case cases[] = {
      {{INT32_MIN, 0, 0.0}, {INT32_MAX, 0, 0.0}, -1},
      {{-1, 5, 0.0}, {1, 0, 0.0}, -1},
      {{3, INT32_MAX, 0.0}, {3, INT32_MIN, 0.0}, 1},
      {{3, 4, 2.0}, {3, 4, -1.0}, 1},
      {{3, 4, 0.5}, {3, 4, 0.5}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmp_trip(&c.a, &c.b), c.expected);
    // Swapped arguments must give the opposite sign, and 0 for equal triplets, as a sort requires
    // of its comparison.
    EXPECT_EQ(cmp_trip(&c.b, &c.a), -c.expected);
  }
}

}  // namespace
