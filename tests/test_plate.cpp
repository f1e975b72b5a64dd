// Thin-plate and third-order fairing: the bi- and tri-Laplacian systems'
// pieces against the matrices written out in full on a tiny mesh, their
// fixed points, and the operators that hold the wall's faces around the
// contour.
#include <gtest/gtest.h>
#include <suitesparse/SuiteSparse_config.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
double paraboloid_of_grid(double x, double y) { return 0.05 * (x - 4) * (x - 4) + 0.03 * y * y; }
double wavy(double x, double y) { return 0.3 * sin(x) * cos(0.7 * y); }
double tilted(double x, double y) { return 0.4 * x - 0.25 * y + 1.0; }

struct Plate {
  std::vector<int64_t> rows, reach;
  std::vector<double> h, g;
  std::vector<uint8_t> mark;
  PlateRows pr;
  Plate(const Grid& grid, const std::vector<int64_t>& fl)
      : rows(grid.n()), reach(grid.n()), h(grid.n(), 0.0), g(grid.n(), 0.0), mark(grid.n()) {
    pr = PlateRows{rows.data(), 0, h.data(), reach.data(), 0, g.data()};
    pr.count = plate_rows(&grid.L, fl.data(), static_cast<int64_t>(fl.size()), mark.data(), rows.data());
    pr.reach_count = plate_rows(&grid.L, rows.data(), pr.count, mark.data(), reach.data());
  }
};

// The dense Laplacian applied to y, each row divided by its area.
std::vector<double> over_area(const Grid& g, const std::vector<double>& Ld,
                              const std::vector<double>& y) {
  const int64_t n = g.n();
  std::vector<double> out(n, 0.0);
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t j = 0; j < n; ++j) out[r] += Ld[r * n + j] * y[j];
    out[r] /= g.L.area[r];
  }
  return out;
}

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

// K = A_F + w L_FR D^-1 L_RR D^-1 L_RF and
// b = A_F anchor_F - w L_FR D^-1 L_R. D^-1 L x_C, written out from the
// dense Laplacian, against the sparse pieces. Three fixed layers, so that
// every row the fixed part reads (the reach) is whole.
TEST_F(ThinPlate, ThirdOrderSystemMatchesTheMatrixWrittenOut) {
  Grid g(9, wavy, 3);
  const int64_t n = g.n();
  const std::vector<int64_t> fl = g.free_list();
  const std::vector<double> Ld = g.dense();
  const double w = 5.0;
  std::vector<double> x(n), work(3 * n), anchor(3 * n), xf(n, 0.0), xc(n, 0.0);
  for (int64_t i = 0; i < n; ++i) {
    x[i] = g.is_free[i] ? sin(1.3 * i) : 12345.0;  // fixed entries must not be read
    for (int c = 0; c < 3; ++c) {
      work[3 * i + c] = cos(0.7 * i + c);
      anchor[3 * i + c] = sin(0.9 * i - c);
    }
    (g.is_free[i] ? xf[i] : xc[i]) = g.is_free[i] ? x[i] : work[3 * i + 2];
  }
  Plate p(g, fl);
  // The reach holds the rows and more, and stays off the grid's border,
  // where the rows are not whole.
  EXPECT_LT(p.pr.count, p.pr.reach_count);
  for (int64_t t = 0; t < p.pr.reach_count; ++t) {
    const int64_t v = p.reach[t], a = v / (g.k + 1), c = v % (g.k + 1);
    EXPECT_TRUE(a > 0 && c > 0 && a < g.k && c < g.k) << v;
  }

  std::vector<double> y(n, -1.0), b(n, -1.0);
  const int64_t f = static_cast<int64_t>(fl.size());
  triharmonic_matvec(&g.L, g.is_free.data(), &p.pr, x.data(), y.data(), fl.data(), f, w);
  triharmonic_rhs(&g.L, g.is_free.data(), &p.pr, anchor.data(), work.data(), 2, fl.data(), f, w,
                  b.data());
  const std::vector<double> kf = over_area(g, Ld, over_area(g, Ld, xf));
  const std::vector<double> kc = over_area(g, Ld, over_area(g, Ld, xc));
  std::vector<double> zero(n, 0.0);
  for (int64_t i : fl) {
    double lf = 0.0, lc = 0.0;
    for (int64_t r = 0; r < n; ++r) {
      lf += Ld[i * n + r] * kf[r];
      lc += Ld[i * n + r] * kc[r];
    }
    const double kx = g.L.area[i] * x[i] + w * lf, bi = g.L.area[i] * anchor[3 * i + 2] - w * lc;
    EXPECT_NEAR(y[i], kx, 1e-11 * std::fabs(kx) + 1e-11) << i;
    EXPECT_NEAR(b[i], bi, 1e-11 * std::fabs(bi) + 1e-11) << i;
    // K_ii, the product with the unit vector of i.
    std::vector<double> unit(n, 0.0);
    unit[i] = 1.0;
    const std::vector<double> ku = over_area(g, Ld, over_area(g, Ld, unit));
    double kii = g.L.area[i];
    for (int64_t r = 0; r < n; ++r) kii += w * Ld[i * n + r] * ku[r];
    EXPECT_NEAR(triharmonic_diagonal(&g.L, i, w, zero.data()), kii, 1e-11 * kii) << i;
  }
  EXPECT_EQ(zero, std::vector<double>(n, 0.0)) << "the diagonal's scratch is left at 0";
  for (int64_t i = 0; i < n; ++i) {
    if (g.is_free[i]) continue;
    EXPECT_EQ(y[i], -1.0) << "fixed row written: " << i;
  }
}

// The assembled and factorised matrices of both higher orders against
// their matrix-free products: K (K^-1 b) = b at the free vertices.
TEST_F(ThinPlate, FactorisationSolvesTheSystemOfTheProducts) {
  for (int order : {2, 3}) {
    SCOPED_TRACE(order);
    Grid g(9, wavy, 3);
    const int64_t n = g.n();
    const std::vector<int64_t> fl = g.free_list();
    const int64_t f = static_cast<int64_t>(fl.size());
    Plate p(g, fl);
    const double w = 7.0;
    PlateFactor* F = plate_factor_new();
    ASSERT_NE(F, nullptr);
    ASSERT_TRUE(plate_factorise(F, &g.L, g.is_free.data(), &p.pr, fl.data(), f, order, w));
    std::vector<std::vector<double>> b(3, std::vector<double>(n, 0.0)),
        x(3, std::vector<double>(n, -1.0));
    for (int c = 0; c < 3; ++c)
      for (int64_t i : fl) b[c][i] = sin(0.37 * i + c) + 0.5 * c;
    const double* sides[3] = {b[0].data(), b[1].data(), b[2].data()};
    double* solutions[3] = {x[0].data(), x[1].data(), x[2].data()};
    ASSERT_TRUE(plate_factor_solve(F, fl.data(), f, sides, solutions));
    plate_factor_free(F);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(c);
      std::vector<double> y(n, 0.0);
      if (order == 2)
        plate_matvec(&g.L, g.is_free.data(), &p.pr, x[c].data(), y.data(), fl.data(), f, w);
      else
        triharmonic_matvec(&g.L, g.is_free.data(), &p.pr, x[c].data(), y.data(), fl.data(), f, w);
      for (int64_t i : fl) EXPECT_NEAR(y[i], b[c][i], 1e-9) << i;
      for (int64_t i = 0; i < n; ++i) {
        if (g.is_free[i]) continue;
        EXPECT_EQ(x[c][i], -1.0) << "fixed entry written: " << i;
      }
    }
  }
}

// x = K^-1 b of grid g's system of `order` by factor F (fresh, or left by
// an earlier system), factorised for g first, for the three coordinates
// one after the other; b is the same for every g and coordinate.
std::vector<double> factor_solution(PlateFactor* F, const Grid& g, int order) {
  const std::vector<int64_t> fl = g.free_list();
  const int64_t f = static_cast<int64_t>(fl.size());
  Plate p(g, fl);
  EXPECT_TRUE(plate_factorise(F, &g.L, g.is_free.data(), &p.pr, fl.data(), f, order, 7.0));
  std::vector<double> b(g.n(), 0.0), x(3 * g.n(), 0.0);
  for (int64_t i : fl) b[i] = sin(0.37 * i) + 0.5;
  const double* sides[3] = {b.data(), b.data(), b.data()};
  double* solutions[3] = {x.data(), x.data() + g.n(), x.data() + 2 * g.n()};
  EXPECT_TRUE(plate_factor_solve(F, fl.data(), f, sides, solutions));
  return x;
}

// A factor that already served a system keeps its ordering and analysis
// for the next one when the pattern is the same (the same mesh and free
// points, other positions: the third order's second fairing) and must
// then give, bit for bit, the solution of a fresh factor; when the pattern
// differs (as many free points, but other ones) it must analyse anew and
// give the fresh solution as well.
TEST_F(ThinPlate, ReusedFactorGivesTheSolutionOfAFreshOne) {
  struct Case {
    const char* what;
    int order;
    bool other_free_points;
  };
  const Case cases[] = {{"plate, same pattern", 2, false},
                        {"third order, same pattern", 3, false},
                        {"plate, other free points", 2, true},
                        {"third order, other free points", 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Grid first(9, wavy, 3), second(9, paraboloid_of_grid, 3);
    if (c.other_free_points) {
      // Fix one free point and free one of the layer outside them.
      second.is_free[3 * 10 + 3] = 0;
      second.is_free[2 * 10 + 5] = 1;
    }
    PlateFactor* reused = plate_factor_new();
    PlateFactor* fresh = plate_factor_new();
    ASSERT_NE(reused, nullptr);
    ASSERT_NE(fresh, nullptr);
    factor_solution(reused, first, c.order);
    const std::vector<double> again = factor_solution(reused, second, c.order);
    const std::vector<double> anew = factor_solution(fresh, second, c.order);
    plate_factor_free(reused);
    plate_factor_free(fresh);
    ASSERT_EQ(again.size(), anew.size());
    EXPECT_EQ(memcmp(again.data(), anew.data(), again.size() * sizeof(double)), 0);
    for (size_t i = 0; i < anew.size(); ++i) EXPECT_TRUE(std::isfinite(anew[i])) << i;
  }
}

void* no_memory(size_t) { return nullptr; }

// The positions of grid g's free points after a fairing of `order` in
// scratch s (made for g at the first call), and its report line.
std::vector<double> faired_grid(FairScratch* s, const Grid& g, int order, std::string* report) {
  g_par.fair_order = order;
  const int64_t n = g.n();
  const int64_t f = static_cast<int64_t>(g.free_list().size());
  if (!s->x) fair_scratch_init(s, n, f);
  std::vector<double> anchor(g.V.pos, g.V.pos + 3 * n), work = anchor;
  testing::internal::CaptureStderr();
  fair_solve(s, &g.L, g.is_free.data(), anchor.data(), work.data(), f, "lissage", 2.0);
  *report = testing::internal::GetCapturedStderr();
  return work;
}

// When the ordering cannot get memory the factorisation is refused and
// the conjugate gradient solves the same system; the factor that was
// refused then serves the next solve as a fresh one does.
TEST_F(ThinPlate, OrderingWithoutMemoryLeavesTheSolveToTheConjugateGradient) {
  for (int order : {2, 3}) {
    SCOPED_TRACE(order);
    Grid g(9, wavy, 3);
    g_par.cg_tol = 1e-13;
    FairScratch refused = {}, fresh = {};
    std::string report;
    void* (*const library_malloc)(size_t) = SuiteSparse_config.malloc_func;
    SuiteSparse_config.malloc_func = no_memory;
    const std::vector<double> by_cg = faired_grid(&refused, g, order, &report);
    SuiteSparse_config.malloc_func = library_malloc;
    EXPECT_NE(report.find(", CG "), std::string::npos) << report;
    const std::vector<double> again = faired_grid(&refused, g, order, &report);
    EXPECT_NE(report.find(", Cholesky "), std::string::npos) << report;
    const std::vector<double> anew = faired_grid(&fresh, g, order, &report);
    fair_scratch_free(&refused);
    fair_scratch_free(&fresh);
    EXPECT_EQ(memcmp(again.data(), anew.data(), again.size() * sizeof(double)), 0);
    for (size_t i = 0; i < anew.size(); ++i) EXPECT_NEAR(by_cg[i], anew[i], 1e-9) << i;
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

// A plane is the thin plate's and the third order's own solution: with the
// outer layers their rows read fixed on it, free points that start off
// the plane and are anchored on it come back onto it.
TEST_F(ThinPlate, PlaneIsReproduced) {
  for (int order : {2, 3}) {
    Grid g(8, tilted, order);
    const int64_t n = g.n();
    std::vector<double> anchor(g.V.pos, g.V.pos + 3 * n), work = anchor;
    int64_t nfree = 0;
    for (int64_t i = 0; i < n; ++i)
      if (g.is_free[i]) {
        work[3 * i + 2] += 0.5 * sin(2.0 * i);
        nfree += 1;
      }
    g_par.fair_order = order;
    testing::internal::CaptureStderr();
    fair_spring_cg(&g.L, g.is_free.data(), anchor.data(), work.data(), nfree, "essai", 100.0);
    testing::internal::GetCapturedStderr();
    for (int64_t i = 0; i < n; ++i)
      EXPECT_NEAR(work[3 * i + 2], tilted(work[3 * i], work[3 * i + 1]), 1e-9) << order << " " << i;
  }
}

double paraboloid(double x, double y) { return 0.05 * ((x - 5) * (x - 5) + (y - 5) * (y - 5)); }
double saddle_square(double x, double y) { return 0.004 * (x - 6) * (x - 6) * (y - 6) * (y - 6); }

// The largest height error, against the surface z, of the free points of g
// solved by the fairing of `order` from a flat start (0) where they are
// also anchored.
double worst_height_error(const Grid& g, double (*z)(double, double), int order) {
  const int64_t n = g.n();
  std::vector<double> start(g.V.pos, g.V.pos + 3 * n);
  int64_t nfree = 0;
  for (int64_t i = 0; i < n; ++i)
    if (g.is_free[i]) {
      start[3 * i + 2] = 0.0;
      nfree += 1;
    }
  g_par.fair_order = order;
  std::vector<double> work = start;
  testing::internal::CaptureStderr();
  fair_spring_cg(&g.L, g.is_free.data(), start.data(), work.data(), nfree, "essai", 100.0);
  testing::internal::GetCapturedStderr();
  double worst = 0.0;
  for (int64_t i = 0; i < n; ++i)
    if (g.is_free[i])
      worst = std::max(worst, std::fabs(work[3 * i + 2] - z(work[3 * i], work[3 * i + 1])));
  return worst;
}

// Heights fixed on a surface in the outer layers that the higher order
// reads, free points flat at 0 and anchored there. On a paraboloid the
// membrane sags between its border values and the thin plate carries the
// border's slope inwards; on z = c x^2 y^2, whose bi-Laplacian is
// constant and tri-Laplacian 0, the thin plate cannot follow the border's
// change of curvature and the third order can. The higher order lands
// closer to the surface the border belongs to.
TEST_F(ThinPlate, ContinuesTheCurvatureOfItsBorder) {
  struct Case {
    double (*z)(double, double);
    int cells, lower, higher;
    double factor;  // the higher order's error is below this share of the lower's
  };
  const Case cases[] = {{paraboloid, 10, 1, 2, 0.25}, {saddle_square, 12, 2, 3, 0.5}};
  for (const Case& c : cases) {
    Grid g(c.cells, c.z, c.higher);
    const double lower = worst_height_error(g, c.z, c.lower);
    const double higher = worst_height_error(g, c.z, c.higher);
    EXPECT_LT(higher, c.factor * lower) << c.higher << ": " << lower << " " << higher;
  }
}

// The operator of a thin-plate run holds the wall faces with a corner on
// the contour; that of a third-order run also those with a corner on a
// wall point of one of these, and no other; the membrane's holds the cap
// alone.
TEST_F(ThinPlate, OperatorHoldsTheWallRingsOfItsOrder) {
  // Wall points 0 .. 6: contour 0, 1, 2; wall face (0, 1, 3) on the
  // contour, (3, 4, 3) one ring out (a repeated corner is allowed), (4, 5,
  // 6) two rings out; the cap is the triangle (0, 2, 1).
  std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, -1, 0, 2, -1, 0, 3, -1, 0, 3, -2, 0};
  std::vector<int32_t> faces = {0, 1, 3, 3, 4, 3, 4, 5, 6};
  std::vector<int32_t> contour = {0, 1, 2};
  std::vector<int32_t> cap = {0, 2, 1};
  const InputMesh in = {7, 3, 3, 1, pts.data(), faces.data(), contour.data(), cap.data()};
  Verts V;
  Tris T;
  stores_setup(&V, &T, 7, pts.data(), 1, cap.data(), 0.5);
  struct Case {
    int order;
    const char* head;
    int64_t ring_entries;  // of vertex 3, on the faces one ring out
    bool outer_area;       // vertex 4, two rings out
  };
  const Case cases[] = {
      {1, "  operateur cotangente : 1 tris,", 0, false},
      {2, "  operateur cotangente : 2 tris,", 2, false},
      {3, "  operateur cotangente : 3 tris,", 4, true},
      {7, "  operateur cotangente : 1 tris,", 0, false},  // any other value: the membrane
  };
  for (const Case& c : cases) {
    g_par.fair_order = c.order;
    testing::internal::CaptureStderr();
    Laplacian L = fairing_operator(&V, &T, &in);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind(c.head, 0), 0u) << log;
    EXPECT_EQ(L.row_start[4] - L.row_start[3], c.ring_entries) << c.order;
    EXPECT_EQ(L.area[3] > 0.0, c.ring_entries > 0) << c.order;
    EXPECT_EQ(L.row_start[5] - L.row_start[4] > 0, c.outer_area) << c.order;
    laplacian_free(&L);
  }
  tris_free(&T);
  verts_free(&V);
}

}  // namespace
