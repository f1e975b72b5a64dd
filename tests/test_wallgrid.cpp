// The wall grid: its shape, the filing of the faces, and the closest-point
// query against an exhaustive search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "drape/drape.h"
#include "drape_cases.h"
#include "mesh/fail.h"
#include "remesh/measures.h"
#include "support.h"

namespace {

// A grid with the wall it borrows.
struct Built {
  std::vector<double> pts;
  std::vector<int32_t> faces;
  Wallgrid G = {};
  std::string log;
  ~Built() { wallgrid_free(&G); }
};

void build(const std::vector<double>& pts, const std::vector<int32_t>& faces, Built* b) {
  b->pts = pts;
  b->faces = faces;
  testing::internal::CaptureStderr();
  wallgrid_build(&b->G, static_cast<int32_t>(pts.size() / 3), static_cast<int32_t>(faces.size() / 3),
                 b->pts.data(), b->faces.data());
  b->log = testing::internal::GetCapturedStderr();
}

// Every face filed once, ascending within its cell, in the cell of its
// centroid; start runs from 0 to nf.
void expect_filing_sound(const Wallgrid& G) {
  const int64_t ncells = static_cast<int64_t>(G.nx) * G.ny * G.nz;
  ASSERT_GE(G.nx, 1);
  ASSERT_GE(G.ny, 1);
  ASSERT_GE(G.nz, 1);
  ASSERT_LE(G.nx, 128);
  ASSERT_LE(G.ny, 128);
  ASSERT_LE(G.nz, 128);
  ASSERT_EQ(G.start[0], 0);
  ASSERT_EQ(G.start[ncells], G.nf);
  std::vector<int> seen(G.nf, 0);
  for (int64_t c = 0; c < ncells; ++c) {
    ASSERT_LE(G.start[c], G.start[c + 1]);
    for (int32_t k = G.start[c]; k < G.start[c + 1]; ++k) {
      const int32_t f = G.items[k];
      ASSERT_GE(f, 0);
      ASSERT_LT(f, G.nf);
      seen[f] += 1;
      if (k > G.start[c]) {
        EXPECT_LT(G.items[k - 1], f);
      }
      const double* m = G.centroid + 3 * f;
      const int32_t ix = grid_axis_cell((m[0] - G.origin[0]) / G.cell, G.nx);
      const int32_t iy = grid_axis_cell((m[1] - G.origin[1]) / G.cell, G.ny);
      const int32_t iz = grid_axis_cell((m[2] - G.origin[2]) / G.cell, G.nz);
      EXPECT_EQ((static_cast<int64_t>(iz) * G.ny + iy) * G.nx + ix, c) << "face " << f;
    }
  }
  for (int32_t f = 0; f < G.nf; ++f) EXPECT_EQ(seen[f], 1) << "face " << f;
}

// Nearest face by examining every face in index order (first of equals).
int32_t brute_closest(const Wallgrid& G, const double* q, double* closest) {
  int32_t best_f = -1;
  double best = INFINITY;
  for (int32_t f = 0; f < G.nf; ++f) {
    double x[3];
    closest_point_tri(q, wall_corner(&G, f, 0), wall_corner(&G, f, 1), wall_corner(&G, f, 2), x);
    const double d = sqrt((q[0] - x[0]) * (q[0] - x[0]) + (q[1] - x[1]) * (q[1] - x[1]) +
                          (q[2] - x[2]) * (q[2] - x[2]));
    if (d < best) {
      best = d;
      best_f = f;
      for (int k = 0; k < 3; ++k) closest[k] = x[k];
    }
  }
  return best_f;
}

double distance(const double* a, const double* b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
              (a[2] - b[2]) * (a[2] - b[2]));
}

// The query as its contract states it, worked out another way: faces are
// taken in the order of the ring walk (cells by Chebyshev ring around the
// query's cell, then by cell index; faces in filing order) up to the first
// ring r after which the CLOSEST_K-th nearest centroid taken lies within r
// cell widths; a stable sort gives the CLOSEST_K nearest (ties to the face
// taken first); each is measured exactly and the first strictly closest
// wins. Writes the closest point; returns the face, or -1.
int32_t contract_closest(const Wallgrid& G, const double* q, double* closest) {
  const int32_t n[3] = {G.nx, G.ny, G.nz};
  int32_t qc[3];
  for (int a = 0; a < 3; ++a) qc[a] = grid_axis_cell((q[a] - G.origin[a]) / G.cell, n[a]);
  struct Taken {
    int32_t ring, cell, face;
    double d2;
  };
  std::vector<Taken> taken;
  for (int32_t c = 0; c < G.nx * G.ny * G.nz; ++c) {
    const int32_t at[3] = {c % G.nx, (c / G.nx) % G.ny, c / (G.nx * G.ny)};
    int32_t ring = 0;
    for (int a = 0; a < 3; ++a) ring = std::max(ring, std::abs(at[a] - qc[a]));
    for (int32_t k = G.start[c]; k < G.start[c + 1]; ++k) {
      const double* m = G.centroid + 3 * G.items[k];
      const double d2 = (q[0] - m[0]) * (q[0] - m[0]) + (q[1] - m[1]) * (q[1] - m[1]) +
                        (q[2] - m[2]) * (q[2] - m[2]);
      taken.push_back({ring, c, G.items[k], d2});
    }
  }
  std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
    return a.ring < b.ring || (a.ring == b.ring && a.cell < b.cell);
  });
  size_t walked = taken.size();
  for (size_t i = 0; i < taken.size();) {
    const int32_t r = taken[i].ring;
    size_t end = i;
    while (end < taken.size() && taken[end].ring == r) ++end;
    std::vector<double> d2;
    for (size_t j = 0; j < end; ++j) d2.push_back(taken[j].d2);
    std::sort(d2.begin(), d2.end());
    const double ring = r * G.cell;
    if (d2.size() >= CLOSEST_K && d2[CLOSEST_K - 1] <= ring * ring) {
      walked = end;
      break;
    }
    i = end;
  }
  taken.resize(walked);
  std::stable_sort(taken.begin(), taken.end(),
                   [](const Taken& a, const Taken& b) { return a.d2 < b.d2; });
  if (taken.size() > CLOSEST_K) taken.resize(CLOSEST_K);
  int32_t best_f = -1;
  double best = INFINITY;
  for (const Taken& t : taken) {
    double x[3];
    closest_point_tri(q, wall_corner(&G, t.face, 0), wall_corner(&G, t.face, 1),
                      wall_corner(&G, t.face, 2), x);
    const double d = sqrt((q[0] - x[0]) * (q[0] - x[0]) + (q[1] - x[1]) * (q[1] - x[1]) +
                          (q[2] - x[2]) * (q[2] - x[2]));
    if (d < best) {
      best = d;
      best_f = t.face;
      for (int k = 0; k < 3; ++k) closest[k] = x[k];
    }
  }
  return best_f;
}

TEST(Wallgrid, AxisCellClampsBeforeConverting) {
  struct Case {
    double cells;
    int32_t n, expect;
  } cases[] = {
      {0.0, 4, 0},      {2.7, 4, 2},       {3.99, 4, 3},    {4.0, 4, 3},     {-0.5, 4, 0},
      {-1e300, 4, 0},   {1e300, 4, 3},     {INFINITY, 4, 3}, {-INFINITY, 4, 0}, {NAN, 4, 0},
      {5e9, 128, 127},  {-5e9, 128, 0},    {0.9, 1, 0},     {127.5, 128, 127},
  };
  for (const Case& c : cases) EXPECT_EQ(grid_axis_cell(c.cells, c.n), c.expect) << c.cells;
}

TEST(Wallgrid, ShapeOfKnownWalls) {
  struct Case {
    const char* what;
    std::vector<double> pts;
    std::vector<int32_t> faces;
    double reach, cell;
    int32_t nx, ny, nz;
  } cases[] = {
      // Faces collapsed to points: reach 0 gives 1 mm cells.
      {"points", {0, 0, 0, 5, 0, 0, 0, 2, 0}, {0, 0, 0, 1, 1, 1, 2, 2, 2}, 0.0, 1.0, 6, 3, 1},
      // The same spanning 254 mm: the cap of 127 widths applies.
      {"points, wide", {0, 0, 0, 254, 0, 0}, {0, 0, 0, 1, 1, 1}, 0.0, 2.0, 128, 1, 1},
      // 1000 mm with reach 1: cell 1000 / 127 and 128 cells, not 501.
      {"1000 mm",
       {-1, 0, 0, 1, 0, 0, 0, 0, 0, 999, 0, 0, 1001, 0, 0, 1000, 0, 0},
       {0, 1, 2, 3, 4, 5},
       1.0, 1000.0 / 127, 128, 1, 1},
      // Centroid (1, 4/3, 0), farthest from corner (0, 4, 0).
      {"one face", {0, 0, 0, 3, 0, 0, 0, 4, 0}, {0, 1, 2}, sqrt(73.0) / 3, 2 * sqrt(73.0) / 3, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Built b;
    build(c.pts, c.faces, &b);
    EXPECT_DOUBLE_EQ(b.G.reach, c.reach) << c.what;
    EXPECT_DOUBLE_EQ(b.G.cell, c.cell) << c.what;
    EXPECT_EQ(b.G.nx, c.nx) << c.what;
    EXPECT_EQ(b.G.ny, c.ny) << c.what;
    EXPECT_EQ(b.G.nz, c.nz) << c.what;
    expect_filing_sound(b.G);
  }
}

TEST(Wallgrid, LogLine) {
  Built b;
  build({0, 0, 0, 5, 0, 0, 0, 2, 0}, {0, 0, 0, 1, 1, 1, 2, 2, 2}, &b);
  EXPECT_EQ(without_seconds(b.log), "  grille paroi : 6 x 3 x 1 cellules de 1.00 mm, # s\n");
}

TEST(Wallgrid, OneFaceAnswersEveryQuery) {
  Built b;
  build({0, 0, 0, 3, 0, 0, 0, 4, 0}, {0, 1, 2}, &b);
  const double queries[][3] = {{1, 1, 0}, {1, 1, 7}, {-50, -50, 3}, {1e6, -1e6, 1e6}};
  for (const auto& q : queries) {
    double x[3] = {9, 9, 9};
    int32_t f = -7;
    wall_closest(&b.G, q, x, &f);
    EXPECT_EQ(f, 0);
    double expect[3];
    closest_point_tri(q, b.G.pts, b.G.pts + 3, b.G.pts + 6, expect);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(x[k], expect[k]);
  }
}

// An empty wall (the reader never gives one, the grid copes): one empty
// cell, and the query finds no face.
TEST(Wallgrid, EmptyWallFindsNothing) {
  Built b;
  const double pts[3] = {0, 0, 0};
  testing::internal::CaptureStderr();
  wallgrid_build(&b.G, 1, 0, pts, nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.G.nx * b.G.ny * b.G.nz, 1);
  EXPECT_EQ(b.G.start[1], 0);
  double x[3] = {5, 6, 7};
  int32_t f = 3;
  const double q[3] = {1, 2, 3};
  wall_closest(&b.G, q, x, &f);
  EXPECT_EQ(f, -1);
  EXPECT_EQ(x[0], 5);
}

// Random small triangles spread over a box, fewer than 32 of them: the
// query examines every face exactly, wherever the query point lies, so it
// must agree with the exhaustive search bit for bit.
TEST(Wallgrid, FewFacesMatchExhaustiveSearch) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> box(0.0, 100.0), jitter(-4.0, 4.0);
  for (int nfaces : {1, 2, 7, 31}) {
    std::vector<double> pts;
    std::vector<int32_t> faces;
    for (int f = 0; f < nfaces; ++f) {
      const double c[3] = {box(rng), box(rng), box(rng)};
      for (int k = 0; k < 3; ++k) {
        faces.push_back(static_cast<int32_t>(pts.size() / 3));
        for (int a = 0; a < 3; ++a) pts.push_back(c[a] + jitter(rng));
      }
    }
    Built b;
    build(pts, faces, &b);
    expect_filing_sound(b.G);
    std::uniform_real_distribution<double> around(-60.0, 160.0);
    for (int i = 0; i < 2000; ++i) {
      double q[3] = {around(rng), around(rng), around(rng)};
      if (i % 10 == 0) q[i % 3] = (i % 20 == 0 ? 1e6 : -1e6);  // far outside the grid
      double x[3], y[3];
      int32_t f;
      wall_closest(&b.G, q, x, &f);
      const int32_t g = brute_closest(b.G, q, y);
      ASSERT_EQ(f, g) << nfaces << " faces, query " << i;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(x[k], y[k]);
    }
  }
}

// Many equal small faces (a flat sheet, uniform size): the nearest face
// is always among the 32 nearest centroids, so the ring search with its
// stop rule finds the exact nearest distance, inside and outside the grid.
TEST(Wallgrid, UniformSheetMatchesExhaustiveDistance) {
  std::vector<double> pts;
  std::vector<int32_t> faces;
  const int cells = 40;
  for (int y = 0; y <= cells; ++y)
    for (int x = 0; x <= cells; ++x) pts.insert(pts.end(), {x * 1.0, y * 1.0, 0.1 * sin(x * 0.3)});
  for (int y = 0; y < cells; ++y)
    for (int x = 0; x < cells; ++x) {
      const int32_t p = y * (cells + 1) + x;
      faces.insert(faces.end(), {p, p + 1, p + cells + 2, p, p + cells + 2, p + cells + 1});
    }
  Built b;
  build(pts, faces, &b);
  expect_filing_sound(b.G);
  EXPECT_GT(b.G.nx, 10);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-10.0, 50.0), h(-3.0, 3.0);
  for (int i = 0; i < 500; ++i) {
    const double q[3] = {u(rng), u(rng), h(rng)};
    double x[3], y[3];
    int32_t f;
    wall_closest(&b.G, q, x, &f);
    ASSERT_GE(f, 0);
    brute_closest(b.G, q, y);
    EXPECT_NEAR(distance(q, x), distance(q, y), 1e-12) << i;
  }
}

// With more than 32 faces the 32 nearest centroids are a filter: a large
// face whose centroid is far away can lose to small faces that are
// farther in fact. This is the query's documented behaviour.
TEST(Wallgrid, NearestCentroidsFilterLargeFarFace) {
  std::vector<double> pts = {-1, -1, -1, 400, -1, -1, -1, 400, -1};
  std::vector<int32_t> faces = {0, 1, 2};  // face 0: large, 1 mm under q
  for (int i = 0; i < 40; ++i) {
    const double cx = (i % 8) * 0.5 - 2, cy = (i / 8) * 0.5 - 1;
    const int32_t p = static_cast<int32_t>(pts.size() / 3);
    pts.insert(pts.end(), {cx, cy, 3, cx + 0.2, cy, 3, cx, cy + 0.2, 3});
    faces.insert(faces.end(), {p, p + 1, p + 2});
  }
  Built b;
  build(pts, faces, &b);
  const double q[3] = {0, 0, 0};
  double x[3], y[3];
  int32_t f;
  wall_closest(&b.G, q, x, &f);
  EXPECT_EQ(brute_closest(b.G, q, y), 0);
  EXPECT_NE(f, 0);
  EXPECT_GT(distance(q, x), 2.9);
}

// Two faces exactly 1 mm from q: the one whose centroid is nearer wins,
// whatever the face order; with equal centroid distances in one cell, the
// lower index (found first) wins.
TEST(Wallgrid, EqualDistanceTies) {
  const std::vector<double> above = {-1, -1, 1, 2, -1, 1, -1, 2, 1};       // centroid (0, 0, 1)
  const std::vector<double> below_far = {-1, -1, -1, 20, -1, -1, -1, 20, -1};  // centroid (6, 6, -1)
  const std::vector<double> below = {-1, -1, -1, 2, -1, -1, -1, 2, -1};    // centroid (0, 0, -1)
  struct Case {
    std::vector<double> first, second;
    int32_t expect;
  } cases[] = {
      {below_far, above, 1},
      {above, below_far, 0},
      {above, below, 0},
      {below, above, 0},
  };
  const double q[3] = {0, 0, 0};
  for (const Case& c : cases) {
    std::vector<double> pts = c.first;
    pts.insert(pts.end(), c.second.begin(), c.second.end());
    Built b;
    build(pts, {0, 1, 2, 3, 4, 5}, &b);
    double x[3];
    int32_t f;
    wall_closest(&b.G, q, x, &f);
    EXPECT_EQ(f, c.expect);
    EXPECT_EQ(distance(q, x), 1.0);
  }
}

// Queries the double range cannot measure: a NaN or infinite coordinate,
// and a point whose distance to every face overflows. None may crash or
// invent a face.
TEST(Wallgrid, UnmeasurableQueriesFindNoFace) {
  Built b;
  build({0, 0, 0, 3, 0, 0, 0, 4, 0, 50, 50, 50, 53, 50, 50, 50, 54, 50}, {0, 1, 2, 3, 4, 5}, &b);
  const double queries[][3] = {{NAN, 0, 0},        {0, NAN, NAN},    {1e300, 0, 0},
                               {-1e300, 1e300, 0}, {INFINITY, 0, 0}, {0, -INFINITY, 1}};
  for (const auto& q : queries) {
    double x[3] = {5, 6, 7};
    int32_t f = 9;
    wall_closest(&b.G, q, x, &f);
    EXPECT_EQ(f, -1);
    EXPECT_EQ(x[0], 5);
    EXPECT_EQ(x[2], 7);
  }
}

// Coordinates near the double range: extents and reach overflow to
// infinity. The grid still has 1 to 128 cells per axis, files every face
// once and answers queries.
TEST(Wallgrid, HugeCoordinatesKeepTheGridSound) {
  const std::vector<double> pts = {-1e308, 0, 0, -1e308, 1, 0, -1e308, 0, 1,
                                   1e308,  0, 0, 1e308,  1, 0, 1e308,  0, 1,
                                   1e308,  1e308, 1e308, -1e308, -1e308, -1e308, 0, 0, 0};
  Built b;
  build(pts, {0, 1, 2, 3, 4, 5, 6, 7, 8}, &b);
  expect_filing_sound(b.G);
  const double q[3] = {-1e308, 0.2, 0.2};
  double x[3];
  int32_t f;
  wall_closest(&b.G, q, x, &f);
  EXPECT_EQ(f, 0);
}

// Walls on which the query's choices matter, against the contract worked
// out by a stable sort: congruent faces whose centroids lie on a lattice
// of whole numbers (so that centroid distances tie exactly at lattice
// queries, and the face taken first must win); and a lattice of hundreds
// of small faces beside one large face, whose reach makes cells so wide
// that one cell offers more faces than the query keeps between two cuts,
// with ties at the last of the nearest kept.
TEST(Wallgrid, QueryKeepsItsContractOnTiesAndCrowds) {
  struct Wall {
    const char* what;
    std::vector<double> pts;
    std::vector<int32_t> faces;
  };
  std::vector<Wall> walls(2);
  walls[0].what = "lattice";
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      for (int up = 0; up < 2; ++up) {
        // Corners summing to multiples of 3: whole-number centroids.
        const double X = 3.0 * x, Y = 3.0 * y, Z = (x + y) % 3 == 0 ? 3.0 : 0.0;
        const int32_t p = static_cast<int32_t>(walls[0].pts.size() / 3);
        if (up)
          walls[0].pts.insert(walls[0].pts.end(), {X + 3, Y, Z, X + 3, Y + 3, Z, X, Y + 3, Z});
        else
          walls[0].pts.insert(walls[0].pts.end(), {X, Y, Z, X + 3, Y, Z, X, Y + 3, Z});
        walls[0].faces.insert(walls[0].faces.end(), {p, p + 1, p + 2});
      }
  walls[1].what = "crowd";
  walls[1].pts = {-40, -40, 0, 40, -40, 0, 0, 40, 0};
  walls[1].faces = {0, 1, 2};
  for (int j = 0; j < 30; ++j)
    for (int i = 0; i < 30; ++i) {
      // Centroids (X + 0.25, Y + 0.25, 0) on a lattice of quarters: exact.
      const double X = 0.5 * i - 7, Y = 0.5 * j - 7;
      const int32_t p = static_cast<int32_t>(walls[1].pts.size() / 3);
      walls[1].pts.insert(walls[1].pts.end(), {X, Y, 0, X + 0.75, Y, 0, X, Y + 0.75, 0});
      walls[1].faces.insert(walls[1].faces.end(), {p, p + 1, p + 2});
    }
  std::mt19937_64 rng(99);
  for (const Wall& w : walls) {
    Built b;
    build(w.pts, w.faces, &b);
    std::uniform_real_distribution<double> along(-10.0, 46.0), off(-6.0, 6.0);
    std::uniform_int_distribution<int> whole(-8, 40);
    for (int i = 0; i < 1500; ++i) {
      double q[3] = {along(rng), along(rng), off(rng)};
      if (i % 2 == 0)
        for (double& v : q) v = whole(rng);  // on the lattice of centroids
      if (i % 50 == 0) q[i % 3] = -1e5;      // far outside the grid
      double x[3], y[3];
      int32_t f;
      wall_closest(&b.G, q, x, &f);
      const int32_t g = contract_closest(b.G, q, y);
      ASSERT_EQ(f, g) << w.what << ", query " << i;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(x[k], y[k]) << w.what << ", query " << i;
    }
  }
}

// Copies of one large face, 1 mm under the query but with its centroid
// farther than those of 30 small faces about 4 mm above it: the first
// copy must win, over the small faces and over its own later copies,
// although more faces are offered than the query keeps between two cuts
// (the cut keeps the earliest copies at its bar) and the nearest small
// face comes last (taking candidates in order keeps the copies' order).
TEST(Wallgrid, FirstCopyOfTheClosestFaceWins) {
  const std::vector<double> large = {-6, -6, -1, 30, -6, -1, -6, 30, -1};  // centroid (6, 6, -1)
  std::vector<double> pts;
  std::vector<int32_t> faces;
  auto add = [&](const std::vector<double>& corners) {
    const int32_t p = static_cast<int32_t>(pts.size() / 3);
    pts.insert(pts.end(), corners.begin(), corners.end());
    faces.insert(faces.end(), {p, p + 1, p + 2});
  };
  add(large);
  add(large);
  for (int i = 0; i < 30; ++i) {
    const double z = 4 + 0.1 * (29 - i);
    add({0, 0, z, 0.03, 0, z, 0, 0.03, z});
  }
  for (int i = 0; i < 300; ++i) add(large);
  Built b;
  build(pts, faces, &b);
  ASSERT_EQ(b.G.nx * b.G.ny * b.G.nz, 1);
  const double q[3] = {0, 0, 0};
  double x[3];
  int32_t f;
  wall_closest(&b.G, q, x, &f);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(x[2], -1.0);
}

// The grid's arrays under an address space limit of 256 MiB more than in
// use: a wall of 2^31 - 1 faces fails at its centroids (48 GiB); a wall of
// ten million faces gets its centroids (240 MB) and fails at the face list,
// releasing the centroids first.
TEST(WallgridDeathTest, OutOfMemory) {
  if (kUnderAsan) GTEST_SKIP() << "address space limits do not mix with the sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int32_t nf : {INT32_MAX, 10000000}) {
    auto body = [nf] {
      static const double pts[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
      std::vector<int32_t> faces;
      if (nf < INT32_MAX) faces.assign(3 * static_cast<size_t>(nf), 0);
      exit_under_memory_limit(256u << 20, [&] {
        Wallgrid G;
        try {
          wallgrid_build(&G, 3, nf, pts, faces.data());
        } catch (const RunFailure&) {
          if (G.centroid || G.start || G.items) _exit(99);  // left allocated
          throw;
        }
      });
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(3), "^memoire insuffisante \\(grille paroi\\)\n$")
        << nf << " faces";
  }
}

}  // namespace
