// Slivers of three consecutive contour points, flipped before a cap is
// judged.
#include <gtest/gtest.h>

#include <vector>

#include "ears.h"

namespace {

// A square opening whose lower side bends by `dip` at its middle point 1:
// points 0 (0, 0), 1 (1, -dip), 2 (2, 0), 3 (2, 2), 4 (0, 2), and a cap of
// three triangles, the first made of points 0, 1 and 2.
struct Opening {
  std::vector<double> pts;
  std::vector<int32_t> contour = {0, 1, 2, 3, 4};
  std::vector<int32_t> cap = {0, 1, 2, 0, 2, 3, 0, 3, 4};
};

Opening opening(double dip) {
  Opening o;
  o.pts = {0, 0, 0, 1, -dip, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
  return o;
}

}  // namespace

TEST(Slivers, ThoseOfThreeContourPointsAreFlippedToTheApexAcross) {
  Opening o = opening(0.03);  // 1.7 degrees at points 0 and 2
  EXPECT_EQ(flip_slivers(o.pts, o.contour, &o.cap), 1);
  // The middle point joins the apex across, both triangles turned as the
  // cap was; the third triangle is untouched.
  EXPECT_EQ(o.cap, (std::vector<int32_t>{1, 2, 3, 1, 3, 0, 0, 3, 4}));
}

TEST(Slivers, ThoseOfACreatedPointNextToASideInsideAreFlippedToo) {
  // A 2 mm square, its created point 4 at (1, 0.98) beside the diagonal
  // from point 0 to point 2: the triangle (0, 4, 2) is a sliver whose
  // longest side is that diagonal, with the triangle (0, 2, 3) across.
  const std::vector<double> pts = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 1, 0.98, 0};
  std::vector<int32_t> cap = {0, 1, 4, 1, 2, 4, 0, 4, 2, 0, 2, 3};
  EXPECT_EQ(flip_slivers(pts, {0, 1, 2, 3}, &cap), 1);
  EXPECT_EQ(cap, (std::vector<int32_t>{0, 1, 4, 1, 2, 4, 4, 2, 3, 4, 3, 0}));
}

TEST(Slivers, OthersAreLeftAsTheyAre) {
  struct Case {
    const char* what;
    double dip;
    std::vector<int32_t> contour;
  };
  const Case cases[] = {
      {"an angle of 5 degrees or more (11 here)", 0.2, {0, 1, 2, 3, 4}},
      // The same sliver with its third side on the border: no triangle
      // across to flip with.
      {"a third side on the border", 0.03, {0, 2, 1, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opening o = opening(c.dip);
    o.contour = c.contour;
    const std::vector<int32_t> before = o.cap;
    EXPECT_EQ(flip_slivers(o.pts, o.contour, &o.cap), 0);
    EXPECT_EQ(o.cap, before);
  }
}

TEST(Slivers, NoFlipFoldsTheCap) {
  // Point 3 moved to (3, 0.01), just above the line of points 1 and 2:
  // the quadrilateral of the first sliver is not convex at point 2, and
  // the triangle of points 1, 2 and 3 would be turned over.
  Opening o = opening(0.03);
  o.pts[9] = 3.0, o.pts[10] = 0.01;
  flip_slivers(o.pts, o.contour, &o.cap);
  EXPECT_EQ(std::vector<int32_t>(o.cap.begin(), o.cap.begin() + 3), (std::vector<int32_t>{0, 1, 2}));
  for (size_t t = 0; t < o.cap.size(); t += 3) {
    const double* a = &o.pts[3 * o.cap[t]];
    const double* b = &o.pts[3 * o.cap[t + 1]];
    const double* c = &o.pts[3 * o.cap[t + 2]];
    EXPECT_GT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0) << "triangle " << t / 3;
  }
}
