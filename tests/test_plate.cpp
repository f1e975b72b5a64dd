// Thin-plate fairing: the bi-Laplacian system's pieces against the matrix
// written out in full on a tiny mesh, its fixed points, and the operator
// that holds the wall's faces around the contour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/params.h"
#include "fair/fair.h"
#include "io/meshio.h"
#include "mesh/stores.h"

namespace {

// A (k + 1) x (k + 1) grid of points over [0, k]^2, each cell cut along a
// diagonal, points away from the grid's border shifted in the plane so that
// the weights differ, at height z(x, y). Vertex a * (k + 1) + b is at
// column a, row b. A vertex is free when it lies `fixed_layers` or more
// steps inside the border.
struct Grid {
  int k;
  Verts V = {};
  Tris T = {};
  Laplacian L = {};
  std::vector<uint8_t> is_free;
  Grid(int cells, double (*z)(double, double), int fixed_layers) : k(cells) {
    std::vector<double> pts;
    std::vector<int32_t> tris;
    for (int a = 0; a <= k; ++a)
      for (int b = 0; b <= k; ++b) {
        const bool border = a == 0 || b == 0 || a == k || b == k;
        const double x = a + (border ? 0.0 : 0.2 * sin(17.0 * a + 31.0 * b));
        const double y = b + (border ? 0.0 : 0.2 * cos(13.0 * a + 7.0 * b));
        pts.insert(pts.end(), {x, y, z(x, y)});
        const int depth = std::min(std::min(a, b), std::min(k - a, k - b));
        is_free.push_back(depth >= fixed_layers ? 1 : 0);
      }
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < k; ++b) {
        const int32_t v00 = a * (k + 1) + b, v10 = v00 + k + 1, v01 = v00 + 1, v11 = v10 + 1;
        tris.insert(tris.end(), {v00, v10, v11, v00, v11, v01});
      }
    const int32_t n = static_cast<int32_t>(pts.size() / 3);
    stores_setup(&V, &T, n, pts.data(), static_cast<int32_t>(tris.size() / 3), tris.data(), 0.5);
    testing::internal::CaptureStderr();
    L = laplacian_build(&V, &T);
    testing::internal::GetCapturedStderr();
  }
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;
  ~Grid() {
    laplacian_free(&L);
    tris_free(&T);
    verts_free(&V);
  }
  int64_t n() const { return V.count; }
  std::vector<int64_t> free_list() const {
    std::vector<int64_t> f;
    for (int64_t i = 0; i < n(); ++i)
      if (is_free[i]) f.push_back(i);
    return f;
  }
  // The Laplacian as a dense matrix: (L y)_r = diag_r y_r - sum_j w_rj y_j.
  std::vector<double> dense() const {
    std::vector<double> m(n() * n(), 0.0);
    for (int64_t r = 0; r < n(); ++r) {
      m[r * n() + r] = L.diag[r];
      for (int64_t e = L.row_start[r]; e < L.row_start[r + 1]; ++e) m[r * n() + L.col[e]] -= L.val[e];
    }
    return m;
  }
};

double flat(double, double) { return 0.0; }
double wavy(double x, double y) { return 0.3 * sin(x) * cos(0.7 * y); }
double tilted(double x, double y) { return 0.4 * x - 0.25 * y + 1.0; }

struct Plate {
  std::vector<int64_t> rows;
  std::vector<double> h;
  std::vector<uint8_t> mark;
  PlateRows pr;
  Plate(const Grid& g, const std::vector<int64_t>& fl)
      : rows(g.n()), h(g.n(), 0.0), mark(g.n()) {
    pr = PlateRows{rows.data(), 0, h.data()};
    pr.count = plate_rows(&g.L, fl.data(), static_cast<int64_t>(fl.size()), mark.data(), rows.data());
  }
};

class ThinPlate : public testing::Test {
 protected:
  void SetUp() override { g_par = k_default_params; }
  void TearDown() override { g_par = k_default_params; }
};

// K = A_F + w L_F^T D^-1 L_F and b = A_F anchor_F - w L_F^T D^-1 L_C x_C,
// written out from the dense Laplacian, against the sparse pieces.
TEST_F(ThinPlate, SystemMatchesTheMatrixWrittenOut) {
  Grid g(5, wavy, 1);
  const int64_t n = g.n();
  const std::vector<int64_t> fl = g.free_list();
  const std::vector<double> Ld = g.dense();
  const double w = 7.0;
  std::vector<double> x(n), work(3 * n), anchor(3 * n);
  for (int64_t i = 0; i < n; ++i) {
    x[i] = g.is_free[i] ? sin(1.3 * i) : 12345.0;  // fixed entries must not be read
    for (int c = 0; c < 3; ++c) {
      work[3 * i + c] = cos(0.7 * i + c);
      anchor[3 * i + c] = sin(0.9 * i - c);
    }
  }
  Plate p(g, fl);
  // Every vertex but the two corners that no diagonal joins to the inside.
  EXPECT_EQ(p.pr.count, n - 2);

  std::vector<double> y(n, -1.0), b(n, -1.0);
  plate_matvec(&g.L, g.is_free.data(), &p.pr, x.data(), y.data(), fl.data(),
               static_cast<int64_t>(fl.size()), w);
  plate_rhs(&g.L, g.is_free.data(), &p.pr, anchor.data(), work.data(), 1, fl.data(),
            static_cast<int64_t>(fl.size()), w, b.data());
  // L_F x and L_C x_C over every row, divided by the areas.
  std::vector<double> hf(n, 0.0), hc(n, 0.0);
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t j = 0; j < n; ++j) {
      if (g.is_free[j]) hf[r] += Ld[r * n + j] * x[j];
      else hc[r] += Ld[r * n + j] * work[3 * j + 1];
    }
    hf[r] /= g.L.area[r];
    hc[r] /= g.L.area[r];
  }
  for (int64_t i : fl) {
    double kx = g.L.area[i] * x[i], lc = 0.0, kii = g.L.area[i];
    for (int64_t r = 0; r < n; ++r) {
      kx += w * Ld[r * n + i] * hf[r];
      lc += Ld[r * n + i] * hc[r];
      kii += w * Ld[r * n + i] * Ld[r * n + i] / g.L.area[r];
    }
    EXPECT_NEAR(y[i], kx, 1e-12 * std::fabs(kx) + 1e-12) << i;
    const double bi = g.L.area[i] * anchor[3 * i + 1] - w * lc;
    EXPECT_NEAR(b[i], bi, 1e-12 * std::fabs(bi) + 1e-12) << i;
    EXPECT_NEAR(plate_diagonal(&g.L, i, w), kii, 1e-12 * kii) << i;
  }
  for (int64_t i = 0; i < n; ++i) {
    if (g.is_free[i]) continue;
    EXPECT_EQ(y[i], -1.0) << "fixed row written: " << i;
  }
}

// The rows of the energy are the free vertices and their neighbours, in
// ascending order; a free set of one vertex gives its closed ring.
TEST_F(ThinPlate, RowsAreTheFreeVerticesAndTheirRing) {
  Grid g(4, flat, 1);
  const int64_t centre = 2 * 5 + 2;
  std::vector<int64_t> rows(g.n());
  std::vector<uint8_t> mark(g.n());
  const std::vector<int64_t> one = {centre};
  const int64_t count = plate_rows(&g.L, one.data(), 1, mark.data(), rows.data());
  rows.resize(count);
  // Cells cut along the (0,0)-(1,1) diagonal: six neighbours.
  const std::vector<int64_t> ring = {centre - 6, centre - 5, centre - 1, centre,
                                     centre + 1, centre + 5, centre + 6};
  EXPECT_EQ(rows, ring);
}

// A plane is the thin plate's own solution: with the two outer layers fixed
// on it, free points that start off the plane and are anchored on it come
// back onto it.
TEST_F(ThinPlate, PlaneIsReproduced) {
  Grid g(8, tilted, 2);
  const int64_t n = g.n();
  std::vector<double> anchor(g.V.pos, g.V.pos + 3 * n), work = anchor;
  int64_t nfree = 0;
  for (int64_t i = 0; i < n; ++i)
    if (g.is_free[i]) {
      work[3 * i + 2] += 0.5 * sin(2.0 * i);
      nfree += 1;
    }
  g_par.fair_order = 2;
  testing::internal::CaptureStderr();
  fair_spring_cg(&g.L, g.is_free.data(), anchor.data(), work.data(), nfree, "essai", 100.0);
  testing::internal::GetCapturedStderr();
  for (int64_t i = 0; i < n; ++i)
    EXPECT_NEAR(work[3 * i + 2], tilted(work[3 * i], work[3 * i + 1]), 1e-9) << i;
}

// Heights fixed on a paraboloid in the two outer layers, free points flat
// at 0 and anchored there: the membrane sags between its border values,
// the thin plate carries the border's slope inwards, and lands closer to
// the paraboloid the border belongs to.
TEST_F(ThinPlate, ContinuesTheCurvatureOfItsBorder) {
  Grid g(10, [](double x, double y) { return 0.05 * ((x - 5) * (x - 5) + (y - 5) * (y - 5)); },
         2);
  const int64_t n = g.n();
  std::vector<double> start(g.V.pos, g.V.pos + 3 * n);
  int64_t nfree = 0;
  for (int64_t i = 0; i < n; ++i)
    if (g.is_free[i]) {
      start[3 * i + 2] = 0.0;
      nfree += 1;
    }
  auto worst_error = [&](int order) {
    g_par.fair_order = order;
    std::vector<double> work = start;
    testing::internal::CaptureStderr();
    fair_spring_cg(&g.L, g.is_free.data(), start.data(), work.data(), nfree, "essai", 100.0);
    testing::internal::GetCapturedStderr();
    double worst = 0.0;
    for (int64_t i = 0; i < n; ++i)
      if (g.is_free[i])
        worst = std::max(worst, std::fabs(work[3 * i + 2] - g.V.pos[3 * i + 2]));
    return worst;
  };
  const double membrane = worst_error(1), plate = worst_error(2);
  EXPECT_LT(plate, 0.25 * membrane) << membrane << " " << plate;
}

// The operator of a thin-plate run holds the wall faces with a corner on
// the contour, and no other; the membrane's holds the cap alone.
TEST_F(ThinPlate, OperatorHoldsTheWallRingOnlyForTheThinPlate) {
  // Wall points 0 .. 4: contour 0, 1, 2; wall faces (0, 1, 3) on the
  // contour, (3, 4, 3) away from it; the cap is the triangle (0, 2, 1).
  std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, -1, 0, 2, -1, 0};
  std::vector<int32_t> faces = {0, 1, 3, 3, 4, 3};
  std::vector<int32_t> contour = {0, 1, 2};
  std::vector<int32_t> cap = {0, 2, 1};
  const InputMesh in = {5, 2, 3, 1, pts.data(), faces.data(), contour.data(), cap.data()};
  Verts V;
  Tris T;
  stores_setup(&V, &T, 5, pts.data(), 1, cap.data(), 0.5);
  for (int order : {1, 2}) {
    g_par.fair_order = order;
    testing::internal::CaptureStderr();
    Laplacian L = fairing_operator(&V, &T, &in);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string head = order == 1 ? "  operateur cotangente : 1 tris," : "  operateur cotangente : 2 tris,";
    EXPECT_EQ(log.rfind(head, 0), 0u) << log;
    // Vertex 3 is on the ring face only.
    EXPECT_EQ(L.row_start[4] - L.row_start[3], order == 1 ? 0 : 2) << order;
    EXPECT_EQ(L.area[3] > 0.0, order == 2) << order;
    laplacian_free(&L);
  }
  tris_free(&T);
  verts_free(&V);
}

}  // namespace
