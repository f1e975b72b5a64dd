// The coarse cap: a triangulation of the loop from its own points, of least
// weight, without folds on curved openings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "captri.h"
#include "remesh/measures.h"
#include "loops.h"
#include "testmeshes.h"

namespace {

const double kPi = 3.141592653589793;

struct Polygon {
  std::vector<Vec3> q;
  std::vector<Vec3> beyond;  // zero: no face beyond
};

Polygon planar(const std::vector<std::pair<double, double>>& xy) {
  Polygon p;
  for (const auto& v : xy) p.q.push_back(Vec3(v.first, v.second, 0.0));
  p.beyond.assign(p.q.size(), Vec3(0, 0, 0));
  return p;
}

Polygon circle(int n, double wobble_z) {
  Polygon p;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    p.q.push_back(Vec3(10 * cos(a), 10 * sin(a), wobble_z * sin(2 * a)));
  }
  p.beyond.assign(p.q.size(), Vec3(0, 0, 0));
  return p;
}

Vec3 normal_of(const std::vector<Vec3>& q, const int32_t* t) {
  return ((q[t[1]] - q[t[0]]) % (q[t[2]] - q[t[0]])).normalized();
}

// A triangulation of a disk: n - 2 triangles, every polygon edge once in
// the polygon's direction, every diagonal twice in opposite directions.
void expect_disk_triangulation(const std::vector<Vec3>& q, const std::vector<int32_t>& tris) {
  const int32_t n = static_cast<int32_t>(q.size());
  ASSERT_EQ(tris.size(), 3 * static_cast<size_t>(n - 2));
  std::map<std::pair<int32_t, int32_t>, int> directed;
  for (size_t t = 0; t < tris.size(); t += 3)
    for (int k = 0; k < 3; ++k) ++directed[{tris[t + k], tris[t + (k + 1) % 3]}];
  for (const auto& e : directed) {
    const int32_t a = e.first.first, b = e.first.second;
    EXPECT_EQ(e.second, 1) << a << "->" << b;
    const bool polygon_edge = b == (a + 1) % n;
    const bool reversed_polygon_edge = a == (b + 1) % n;
    EXPECT_FALSE(reversed_polygon_edge) << a << "->" << b;
    if (!polygon_edge) {
      EXPECT_EQ(directed.count({b, a}), 1u) << "diagonal " << a << "-" << b;
    }
  }
  for (int32_t a = 0; a < n; ++a) EXPECT_EQ(directed.count({a, (a + 1) % n}), 1u) << "edge " << a;
}

// Smallest cosine between the normals of two triangles sharing a diagonal.
double sharpest_fold(const std::vector<Vec3>& q, const std::vector<int32_t>& tris) {
  std::map<std::pair<int32_t, int32_t>, size_t> owner;
  for (size_t t = 0; t < tris.size(); t += 3)
    for (int k = 0; k < 3; ++k) owner[{tris[t + k], tris[t + (k + 1) % 3]}] = t;
  double worst = 1.0;
  for (const auto& e : owner) {
    const auto other = owner.find({e.first.second, e.first.first});
    if (other == owner.end()) continue;
    worst = std::min(worst, normal_of(q, &tris[e.second]) | normal_of(q, &tris[other->second]));
  }
  return worst;
}

double diagonal_length(const std::vector<Vec3>& q, const std::vector<int32_t>& tris) {
  const int32_t n = static_cast<int32_t>(q.size());
  double sum = 0.0;
  for (size_t t = 0; t < tris.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      const int32_t a = tris[t + k], b = tris[t + (k + 1) % 3];
      if (b != (a + 1) % n) sum += 0.5 * (q[b] - q[a]).norm();  // each diagonal is met twice
    }
  return sum;
}

// Least total diagonal length over every triangulation of a convex
// polygon, by trying every apex of every sub-polygon.
double least_diagonal_length(const std::vector<Vec3>& q) {
  const int n = static_cast<int>(q.size());
  std::function<double(int, int)> best = [&](int i, int k) {
    if (k - i < 2) return 0.0;
    double b = std::numeric_limits<double>::infinity();
    for (int m = i + 1; m < k; ++m) b = std::min(b, best(i, m) + best(m, k));
    return b + (i == 0 && k == n - 1 ? 0.0 : (q[k] - q[i]).norm());
  };
  return best(0, n - 1);
}

TEST(Cap, PlanarPolygonsGiveFlatTriangulationsOfLeastDiagonalLength) {
  struct Case {
    const char* name;
    Polygon p;
    bool convex;
  };
  const Case cases[] = {
      {"triangle", planar({{0, 0}, {1, 0}, {0, 1}}), true},
      {"irregular heptagon", planar({{0, 0}, {4, -1}, {7, 1}, {8, 4}, {5, 7}, {1, 6}, {-1, 3}}), true},
      {"long thin hexagon", planar({{0, 0}, {10, 0}, {20, 0.5}, {20, 1.5}, {10, 2}, {0, 2}}), true},
      // A U shape: the cap must stay inside it.
      {"concave U", planar({{0, 0}, {6, 0}, {6, 5}, {4, 5}, {4, 2}, {2, 2}, {2, 5}, {0, 5}}), false},
      // Straight runs of points: no triangle may be flat.
      {"collinear sides", planar({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> tris = triangulate_loop(c.p.q, c.p.beyond);
    expect_disk_triangulation(c.p.q, tris);
    for (size_t t = 0; t < tris.size(); t += 3) {
      const Vec3 cross = (c.p.q[tris[t + 1]] - c.p.q[tris[t]]) % (c.p.q[tris[t + 2]] - c.p.q[tris[t]]);
      EXPECT_GT(cross[2], 1e-9) << "triangle " << t / 3 << " flat or turned over";
    }
    if (c.convex) {
      EXPECT_NEAR(diagonal_length(c.p.q, tris), least_diagonal_length(c.p.q), 1e-9);
    }
  }
}

TEST(Cap, CurvedOpeningsOfADomeCloseWithoutFolds) {
  // Openings on the side of a dome, round and three-lobed, small and
  // large, and one fine enough to be cut into pieces before the
  // programme: each cap triangle faces outwards like the dome, and
  // neighbours meet at far less than a right angle.
  struct Case {
    double cut_deg, elevation_deg, wobble;
    int segments;
  };
  const Case cases[] = {{15, 45, 0.0, 48}, {25, 40, 0.3, 48}, {35, 50, 0.25, 48}, {60, 90, 0.0, 48},
                        {40, 45, 0.3, 240}, {25, 60, 0.35, 320}, {55, 20, 0.2, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut_deg);
    DomeOptions o;
    o.segments = c.segments;
    o.rings = c.segments / 4;
    o.full_sphere = true;
    o.cut_deg = c.cut_deg;
    o.axis_elevation_deg = c.elevation_deg;
    o.wobble = c.wobble;
    const MeshArrays m = dome(o);
    const std::vector<Loop> loops = find_loops(m, halfedges_of(m));
    ASSERT_EQ(loops.size(), 1u);
    if (c.segments > 48) {
      EXPECT_GT(loops[0].verts.size(), 120u);
    }
    std::vector<Vec3> q;
    for (const int32_t v : loops[0].verts) q.push_back(point_of(m, v));
    const std::vector<int32_t> tris = triangulate_loop(q, loop_edge_normals(m, loops[0]));
    expect_disk_triangulation(q, tris);
    for (size_t t = 0; t < tris.size(); t += 3) {
      const Vec3 centroid = (q[tris[t]] + q[tris[t + 1]] + q[tris[t + 2]]) / 3.0;
      EXPECT_GT(normal_of(q, &tris[t]) | dome_normal(centroid), 0.0) << "triangle " << t / 3;
    }
    EXPECT_GT(sharpest_fold(q, tris), 0.5);
  }
}

TEST(Cap, SaddleLoopStaysUnfolded) {
  // A loop that goes up and down twice around: no plane holds it.
  const Polygon p = circle(40, 4.0);
  const std::vector<int32_t> tris = triangulate_loop(p.q, p.beyond);
  expect_disk_triangulation(p.q, tris);
  EXPECT_GT(sharpest_fold(p.q, tris), 0.0);
  for (size_t t = 0; t < tris.size(); t += 3) EXPECT_GT(normal_of(p.q, &tris[t])[2], 0.0);
}

TEST(Cap, LongLoopsAreCutIntoPiecesAndStillCloseCleanly) {
  // 1000 points is past the size triangulated in one piece.
  for (const double wobble : {0.0, 3.0}) {
    SCOPED_TRACE(wobble);
    const Polygon p = circle(1000, wobble);
    const std::vector<int32_t> tris = triangulate_loop(p.q, p.beyond);
    expect_disk_triangulation(p.q, tris);
    for (size_t t = 0; t < tris.size(); t += 3) EXPECT_GT(normal_of(p.q, &tris[t])[2], 0.0);
    EXPECT_GT(sharpest_fold(p.q, tris), 0.0);
  }
}

TEST(Cap, WallBeyondTheEdgesSteersTheCap) {
  // A square opening whose two halves could each be closed flat: the cap
  // follows the wall, which bends along the diagonal 0-2, rather than the
  // other diagonal, whose fold would run against the wall's bend.
  const std::vector<Vec3> q = {Vec3(0, 0, 0), Vec3(1, 0, 0.3), Vec3(1, 1, 0), Vec3(0, 1, 0.3)};
  // Walls beyond each edge tilted like the triangles over the 1-3 diagonal.
  std::vector<Vec3> beyond;
  const int32_t over13[4][3] = {{0, 1, 3}, {1, 2, 3}, {1, 2, 3}, {0, 1, 3}};
  for (const auto& t : over13) beyond.push_back(normal_of(q, t));
  const std::vector<int32_t> steered = triangulate_loop(q, beyond);
  expect_disk_triangulation(q, steered);
  auto uses_diagonal = [](const std::vector<int32_t>& tris, int32_t a, int32_t b) {
    for (size_t t = 0; t < tris.size(); t += 3) {
      int hits = 0;
      for (int k = 0; k < 3; ++k) hits += tris[t + k] == a || tris[t + k] == b;
      if (hits == 2) return true;
    }
    return false;
  };
  EXPECT_TRUE(uses_diagonal(steered, 1, 3));
}

}  // namespace

namespace {

// How many triangles turn the other way, or lie flat, seen along the
// loop's vector area.
int turned_seen_along_area(const std::vector<Vec3>& q, const std::vector<int32_t>& tris) {
  Vec3 area(0, 0, 0);
  for (size_t j = 0; j < q.size(); ++j) area += q[j] % q[(j + 1) % q.size()];
  int turned = 0;
  for (size_t t = 0; t < tris.size(); t += 3)
    turned += (((q[tris[t + 1]] - q[tris[t]]) % (q[tris[t + 2]] - q[tris[t]])) | area) <= 0;
  return turned;
}

}  // namespace

// Laid flat seen along its vector area, the cap is the least-weight one
// among those whose triangles tile the polygon seen so: on a flat opening
// that is the usual cap; round a winding hole in a bumpy wall, whose usual
// cap folds over itself, it does not. A loop that seen so is no simple
// polygon has no flat cap, nor has one longer than 400 points.
TEST(Cap, FlatCapsTileTheLoopSeenAlongItsArea) {
  for (const Polygon& p : {planar({{0, 0}, {4, -1}, {7, 1}, {8, 4}, {5, 7}, {1, 6}, {-1, 3}}),
                           planar({{0, 0}, {6, 0}, {6, 5}, {4, 5}, {4, 2}, {2, 2}, {2, 5}, {0, 5}})}) {
    EXPECT_EQ(triangulate_loop_flat(p.q, p.beyond), triangulate_loop(p.q, p.beyond));
  }

  const MeshArrays sheet = bumpy_sheet_with_lobed_hole();
  const std::vector<Loop> loops = find_loops(sheet, halfedges_of(sheet));
  ASSERT_EQ(loops.size(), 2u);  // the rim, the hole
  std::vector<Vec3> q;
  for (const int32_t v : loops[1].verts) q.push_back(point_of(sheet, v));
  const std::vector<Vec3> beyond = loop_edge_normals(sheet, loops[1]);
  EXPECT_GT(turned_seen_along_area(q, triangulate_loop(q, beyond)), 0);
  const std::vector<int32_t> flat = triangulate_loop_flat(q, beyond);
  expect_disk_triangulation(q, flat);
  EXPECT_EQ(turned_seen_along_area(q, flat), 0);

  // A figure of eight, its lobes unequal so that its area is not nil.
  const Polygon eight = [] {
    Polygon p;
    for (int i = 0; i < 24; ++i) {
      const double a = 2 * kPi * i / 24;
      p.q.push_back(Vec3(10 * sin(a), 5 * sin(2 * a) * (1.5 + sin(a)), 0));
    }
    p.beyond.assign(p.q.size(), Vec3(0, 0, 0));
    return p;
  }();
  EXPECT_TRUE(triangulate_loop_flat(eight.q, eight.beyond).empty());
  const Polygon twice = planar({{0, 0}, {2, 0}, {2, 2}, {1, 1}, {0, 2}, {-1, 1}, {1, 1}, {1, -1}});
  EXPECT_TRUE(triangulate_loop_flat(twice.q, twice.beyond).empty());
  const Polygon too_long = circle(401, 0.0);
  EXPECT_TRUE(triangulate_loop_flat(too_long.q, too_long.beyond).empty());
}

namespace {

double smallest_angle_deg(const std::vector<Vec3>& q, const std::vector<int32_t>& tris) {
  double least = 180;
  for (size_t t = 0; t < tris.size(); t += 3)
    least = std::min(least, tri_min_angle(q[tris[t]].data(), q[tris[t + 1]].data(), q[tris[t + 2]].data()) * 180 / kPi);
  return least;
}

}  // namespace

// Where the shortest diagonals leave a sliver (a flat opening whose sides
// run nearly straight past a point), the roundest cap opens its smallest
// angle, still a cap of the whole opening that turns nowhere.
TEST(Cap, RoundestCapsOpenTheSliversOfTheShortestDiagonals) {
  const Polygon p = planar({{14.07, 0.00}, {16.97, 2.62}, {12.60, 6.62}, {-3.77, 6.30}, {-19.74, 5.47}, {-20.77, 1.46},
                            {-26.15, -1.84}, {-22.12, -6.13}, {-3.87, -6.46}, {5.22, -2.75}, {14.81, -2.28}});
  EXPECT_LT(smallest_angle_deg(p.q, triangulate_loop(p.q, p.beyond)), 5.0);
  const std::vector<int32_t> round = triangulate_loop_roundest(p.q, p.beyond);
  expect_disk_triangulation(p.q, round);
  EXPECT_GT(smallest_angle_deg(p.q, round), 10.0);
  for (size_t t = 0; t < round.size(); t += 3)
    EXPECT_GT(((p.q[round[t + 1]] - p.q[round[t]]) % (p.q[round[t + 2]] - p.q[round[t]]))[2], 0.0) << t / 3;
}
