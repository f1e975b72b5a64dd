// Border loops of wall meshes: which loops, in which order and direction.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "loops.h"
#include "support.h"
#include "testmeshes.h"
#include "topology.h"

namespace {

std::vector<Loop> loops_of(const MeshArrays& m) { return find_loops(m, halfedges_of(m)); }

// Every directed edge of the faces.
std::set<std::pair<int32_t, int32_t>> face_edges(const MeshArrays& m) {
  std::set<std::pair<int32_t, int32_t>> e;
  for (size_t t = 0; t < m.tris.size(); t += 3)
    for (int k = 0; k < 3; ++k) e.insert({m.tris[t + k], m.tris[t + (k + 1) % 3]});
  return e;
}

// A loop runs along the faceless side of its edges: edge j is not a face
// edge, its reverse is, and faces[j] is the face that holds the reverse.
void expect_border_loop(const MeshArrays& m, const Loop& loop) {
  const auto edges = face_edges(m);
  const size_t n = loop.verts.size();
  ASSERT_EQ(loop.faces.size(), n);
  for (size_t j = 0; j < n; ++j) {
    const int32_t a = loop.verts[j], b = loop.verts[(j + 1) % n];
    EXPECT_EQ(edges.count({a, b}), 0u) << "edge " << j;
    EXPECT_EQ(edges.count({b, a}), 1u) << "edge " << j;
    const int32_t* f = &m.tris[3 * static_cast<size_t>(loop.faces[j])];
    std::set<int32_t> corners(f, f + 3);
    EXPECT_TRUE(corners.count(a) && corners.count(b)) << "edge " << j;
    EXPECT_LE(loop.verts[0], a) << "the loop starts at its smallest vertex";
  }
}

TEST(Loops, PlateWithTwoHolesHasThreeLoopsInVertexOrder) {
  const MeshArrays m = plate_with_two_holes();
  const std::vector<Loop> loops = loops_of(m);
  ASSERT_EQ(loops.size(), 3u);
  struct Expected {
    size_t points;
    double length;
    Vec3 lo, hi;
  };
  const Expected want[3] = {
      {40, 40.0, Vec3(0, 0, 0), Vec3(12, 8, 0)},  // outer rim, starts at vertex 0
      {10, 10.0, Vec3(2, 2, 0), Vec3(5, 4, 0)},   // cells [2,5) x [2,4)
      {12, 12.0, Vec3(7, 3, 0), Vec3(10, 6, 0)},  // cells [7,10) x [3,6)
  };
  std::vector<LoopStats> stats;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    expect_border_loop(m, loops[i]);
    const LoopStats s = loop_stats(m, loops[i]);
    stats.push_back(s);
    EXPECT_EQ(loops[i].verts.size(), want[i].points);
    EXPECT_NEAR(s.length, want[i].length, 1e-12);
    EXPECT_EQ(s.lo, want[i].lo);
    EXPECT_EQ(s.hi, want[i].hi);
  }
  EXPECT_EQ(loops[1].verts[0], 2 * 13 + 2);
  EXPECT_EQ(loops[2].verts[0], 3 * 13 + 7);
  EXPECT_EQ(longest_loop(stats), 0);
  // The wall faces beyond the hole edges all face +z.
  for (const Vec3& n : loop_edge_normals(m, loops[1])) EXPECT_EQ(n, Vec3(0, 0, 1));
}

// Where two holes touch at a point, each is a loop of its own that passes
// the point once, whichever border edge the walk took there; two loops
// that start at the same vertex come in the order of their second.
TEST(Loops, HolesTouchingAtAPointAreSeparateSimpleLoops) {
  const MeshArrays plate = plate_with_touching_holes();
  const int32_t touch = 6 * 13 + 6;
  const std::vector<Loop> loops = loops_of(plate);
  ASSERT_EQ(loops.size(), 3u);
  const size_t points[3] = {48, 16, 16};
  const int32_t first[3] = {0, 2 * 13 + 2, touch};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    expect_border_loop(plate, loops[i]);
    EXPECT_EQ(loops[i].verts.size(), points[i]);
    EXPECT_EQ(loops[i].verts[0], first[i]);
    EXPECT_EQ(std::set<int32_t>(loops[i].verts.begin(), loops[i].verts.end()).size(), points[i]);
  }
  EXPECT_EQ(std::count(loops[1].verts.begin(), loops[1].verts.end(), touch), 1);
}

// The mesh with its points numbered the other way round: the walk meets
// the loops in another order.
MeshArrays numbered_backwards(MeshArrays m) {
  const int32_t np = static_cast<int32_t>(m.pts.size() / 3);
  for (int32_t& v : m.tris) v = np - 1 - v;
  for (int32_t i = 0; i < np / 2; ++i)
    for (int k = 0; k < 3; ++k) std::swap(m.pts[3 * i + k], m.pts[3 * (np - 1 - i) + k]);
  return m;
}

// A piece hanging by one point inside a hole: the walk gives the piece's
// border and the hole's outer one, each leaving the point on the fan of
// faces it came in on, so that neither could be closed alone. They are one
// loop, through the point twice, entering on one fan and leaving on the
// other each time; every border edge is on it once. Two pieces that touch
// at a point only are the same figure: one loop round both.
TEST(Loops, PiecesHangingByAPointJoinTheLoopsRoundThem) {
  const MeshArrays plate = plate_with_hanging_island();
  const int32_t hang_at = 5 * 13 + 5;
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "numbered backwards" : "as built");
    const MeshArrays m = backwards ? numbered_backwards(plate) : plate;
    const int32_t hang = backwards ? 13 * 13 - 1 - hang_at : hang_at;
    const std::vector<Loop> loops = loops_of(m);
    ASSERT_EQ(loops.size(), 2u);
    for (const Loop& l : loops) expect_border_loop(m, l);
    EXPECT_EQ(loops[0].verts.size(), 48u);
    ASSERT_EQ(loops[1].verts.size(), 24u);  // 16 round the ring, 8 round the piece
    EXPECT_EQ(std::count(loops[1].verts.begin(), loops[1].verts.end(), hang), 2);
    EXPECT_EQ(std::set<int32_t>(loops[1].verts.begin(), loops[1].verts.end()).size(), 23u);
    const LoopStats s = loop_stats(m, loops[1]);
    EXPECT_EQ(s.lo, Vec3(4, 4, 0));
    EXPECT_EQ(s.hi, Vec3(8, 8, 0));
    // Each pass through the point goes from one fan to the other: the
    // faces beyond the edges in and out share no edge there.
    const Loop& l = loops[1];
    for (size_t j = 0; j < l.verts.size(); ++j) {
      if (l.verts[j] != hang) continue;
      const int32_t* in = &m.tris[3 * static_cast<size_t>(l.faces[(j + l.verts.size() - 1) % l.verts.size()])];
      const int32_t* out = &m.tris[3 * static_cast<size_t>(l.faces[j])];
      int shared = 0;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) shared += in[a] == out[b];
      EXPECT_EQ(shared, 1) << "pass at " << j;
    }
  }

  const MeshArrays bowtie{{0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0}, {0, 3, 4, 0, 1, 2}};
  const std::vector<Loop> one = loops_of(bowtie);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].verts, (std::vector<int32_t>{0, 4, 3, 0, 2, 1}));
  expect_border_loop(bowtie, one[0]);
}

TEST(Loops, HoleOfTheFlatFixtureRunsLikeItsContour) {
  // pellumatic's own fixture lists its contour in the direction a cap
  // oriented like the wall runs along it; the loop must agree.
  const FixtureMesh f = flat_wall_with_hole();
  const MeshArrays m{f.pts, f.faces};
  const std::vector<Loop> loops = loops_of(m);
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0].verts, f.contour);
  expect_border_loop(m, loops[1]);
  EXPECT_EQ(loops[1].verts.size(), f.contour.size());
}

TEST(Loops, LongestLoopKeepsTheFirstOfEqualLengths) {
  std::vector<LoopStats> s(3);
  const double lengths[3] = {2.0, 5.0, 5.0};
  for (int i = 0; i < 3; ++i) s[i].length = lengths[i];
  EXPECT_EQ(longest_loop(s), 1);
}

TEST(Loops, ClosedSphereHasNoneAndCutDomeHasRimAndCut) {
  DomeOptions closed;
  closed.full_sphere = true;
  const MeshArrays sphere = dome(closed);
  const ManifoldFaults f = manifold_faults(sphere, halfedges_of(sphere));
  EXPECT_EQ(f.doubled_edges + f.repeated_corners, 0);
  EXPECT_EQ(f.pinched_vertex, -1);
  EXPECT_TRUE(loops_of(sphere).empty());

  DomeOptions cut;
  cut.cut_deg = 20.0;
  cut.axis_elevation_deg = 45.0;
  const MeshArrays m = dome(cut);
  const std::vector<Loop> loops = loops_of(m);
  ASSERT_EQ(loops.size(), 2u);
  // Vertex 0 is the pole, untouched; the cut's loop comes before the rim,
  // whose vertices are the last ring.
  EXPECT_EQ(loops[1].verts.size(), 48u);
  EXPECT_EQ(loops[1].verts[0], 1 + 11 * 48);
  for (const Loop& l : loops) expect_border_loop(m, l);
}

TEST(Topology, DirectedEdgesAreGroupedAndSorted) {
  const MeshArrays m = plate_with_two_holes();
  const Halfedges h = halfedges_of(m);
  ASSERT_EQ(h.first.size(), m.pts.size() / 3 + 1);
  ASSERT_EQ(h.edges.size(), m.tris.size());
  for (size_t v = 0; v + 1 < h.first.size(); ++v)
    for (int64_t e = h.first[v]; e < h.first[v + 1]; ++e) {
      const int32_t* t = &m.tris[3 * static_cast<size_t>(h.edges[e].tri)];
      bool found = false;
      for (int k = 0; k < 3; ++k) found |= t[k] == static_cast<int32_t>(v) && t[(k + 1) % 3] == h.edges[e].to;
      EXPECT_TRUE(found) << v << "->" << h.edges[e].to;
      if (e > h.first[v]) {
        EXPECT_LT(h.edges[e - 1].to, h.edges[e].to);
      }
      EXPECT_EQ(find_half(h, static_cast<int32_t>(v), h.edges[e].to), e);
    }
  EXPECT_EQ(find_half(h, 0, 1), 0);
  EXPECT_EQ(find_half(h, 0, 14), 1);
  EXPECT_EQ(find_half(h, 0, 13), -1);  // only 13 -> 0 exists: a border edge
}

// Welding the border points of a plate written with every triangle's own
// corners gives the plate back, its points in order of first use; points
// inside a surface stay apart, even where another surface touches them;
// -0 welds with 0, and a triangle whose corners weld into one point goes.
TEST(Topology, WeldingBorderPoints) {
  const MeshArrays plate = plate_with_two_holes();
  // Renumbered in order of first use (the points inside the holes have
  // none), the plate's own triangles come back.
  std::vector<int32_t> number(plate.pts.size() / 3, -1);
  MeshArrays renumbered;
  for (const int32_t v : plate.tris) {
    if (number[v] < 0) {
      number[v] = static_cast<int32_t>(renumbered.pts.size() / 3);
      renumbered.pts.insert(renumbered.pts.end(), &plate.pts[3 * static_cast<size_t>(v)],
                            &plate.pts[3 * static_cast<size_t>(v)] + 3);
    }
    renumbered.tris.push_back(number[v]);
  }
  MeshArrays soup = corners_apart(plate);
  EXPECT_EQ(weld_border_points(&soup, halfedges_of(soup)),
            static_cast<int64_t>(plate.tris.size() - renumbered.pts.size() / 3));
  EXPECT_EQ(loops_of(soup).size(), 3u);
  EXPECT_EQ(soup.pts, renumbered.pts);
  EXPECT_EQ(soup.tris, renumbered.tris);

  // Two closed tetrahedra, each with its own point at the origin.
  MeshArrays pair{{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1},
                  {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 4, 5, 6, 4, 7, 5, 4, 6, 7, 5, 7, 6}};
  const MeshArrays before = pair;
  EXPECT_EQ(weld_border_points(&pair, halfedges_of(pair)), 0);
  EXPECT_EQ(pair.pts, before.pts);
  EXPECT_EQ(pair.tris, before.tris);

  // Two triangles meeting along x = 0, one written with -0; a sliver whose
  // two far corners coincide.
  MeshArrays sheet{{0, 0, 0, 1, 0, 0, 0, 1, 0, -0.0, 1, 0, -0.0, 0, 0, -1, 0.5, 0, 2, 0, 0, 2, 0, 0, 3, 0, 0},
                   {0, 1, 2, 3, 5, 4, 6, 8, 7}};
  EXPECT_EQ(weld_border_points(&sheet, halfedges_of(sheet)), 3);
  EXPECT_EQ(sheet.pts, (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0.5, 0, 2, 0, 0, 3, 0, 0}));
  EXPECT_EQ(sheet.tris, (std::vector<int32_t>{0, 1, 2, 2, 3, 0}));
}

// The triangles of m with those named turned round.
MeshArrays with_turned(MeshArrays m, const std::vector<int32_t>& turned) {
  for (const int32_t t : turned) std::swap(m.tris[3 * static_cast<size_t>(t) + 1], m.tris[3 * static_cast<size_t>(t) + 2]);
  return m;
}

std::vector<int32_t> every_triangle_but(const MeshArrays& m, const std::vector<int32_t>& kept) {
  std::vector<int32_t> all;
  for (int32_t t = 0; t < static_cast<int32_t>(m.tris.size() / 3); ++t)
    if (std::find(kept.begin(), kept.end(), t) == kept.end()) all.push_back(t);
  return all;
}

TEST(Topology, TurningFacesToAgreeWithTheirPiece) {
  const MeshArrays plate = plate_with_two_holes();
  const MeshArrays two_pieces{{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 0, 6, 0, 0, 5, 1, 0, 5, 0, 1},
                              {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 4, 6, 5, 4, 5, 7, 4, 7, 6, 5, 6, 7}};
  const MeshArrays square{{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}};
  struct Case {
    const char* name;
    MeshArrays given, mended;
    int64_t turned;
  };
  const Case cases[] = {
      {"a few turned", with_turned(plate, {0, 7, 8, 40, 101}), plate, 5},
      {"all but three turned: the three turn", with_turned(plate, every_triangle_but(plate, {3, 50, 51})),
       with_turned(plate, every_triangle_but(plate, {})), 3},
      {"one of two turned: the first one's way", with_turned(square, {0}), with_turned(square, {0, 1}), 1},
      {"each piece its own majority", with_turned(two_pieces, {1, 4, 5, 6}),
       with_turned(two_pieces, {4, 5, 6, 7}), 2},
      {"already agreeing", plate, plate, 0},
      {"one-sided", one_sided_band(9), one_sided_band(9), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshArrays m = c.given;
    EXPECT_EQ(orient_pieces(&m, halfedges_of(m)), c.turned);
    EXPECT_EQ(m.pts, c.given.pts);
    EXPECT_EQ(m.tris, c.mended.tris);
  }
  // The band's faces still double an edge, whichever way they run.
  const MeshArrays band = one_sided_band(9);
  EXPECT_GT(manifold_faults(band, halfedges_of(band)).doubled_edges, 0);
}

TEST(Topology, DroppingRepeatedFaces) {
  const MeshArrays plate = plate_with_two_holes();
  MeshArrays m = plate;
  // Face 3 again as it runs, face 10 twice more the other way round.
  for (const int32_t t : {3, 10, 10}) m.tris.insert(m.tris.end(), &plate.tris[3 * t], &plate.tris[3 * t] + 3);
  std::swap(m.tris[m.tris.size() - 1], m.tris[m.tris.size() - 2]);
  std::swap(m.tris[m.tris.size() - 4], m.tris[m.tris.size() - 5]);
  EXPECT_EQ(drop_repeated_faces(&m, halfedges_of(m)), 3);
  EXPECT_EQ(m.tris, plate.tris);
  EXPECT_EQ(m.pts, plate.pts);
  // Two faces on the same three points but another order of corners are
  // the same face; faces that share two corners are not.
  MeshArrays pair{{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 2, 0, 1, 0, 1, 3}};
  EXPECT_EQ(drop_repeated_faces(&pair, halfedges_of(pair)), 1);
  EXPECT_EQ(pair.tris, (std::vector<int32_t>{0, 1, 2, 0, 1, 3}));
}

TEST(Topology, ManifoldFaultsOfBrokenSurfaces) {
  // Points: a square 0 1 2 3 around centre 4, and two apexes 5, 6.
  const std::vector<double> pts = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 0, 0.5, 0.5, 1, 0.5, 0.5, -1};
  struct Case {
    const char* name;
    std::vector<int32_t> tris;
    int64_t repeated, doubled, pinched;
    int64_t crowded, same_way;  // edges of three triangles or more; of two that run the same way
  };
  const Case cases[] = {
      {"fan round the centre", {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}, 0, 0, -1, 0, 0},
      {"one triangle turned over", {0, 1, 4, 1, 4, 2, 2, 3, 4, 3, 0, 4}, 0, 2, -1, 0, 2},
      {"third triangle on edge 0-1", {0, 1, 4, 1, 0, 5, 0, 1, 6}, 0, 1, -1, 1, 0},
      {"four triangles on edge 0-1, all one way", {0, 1, 4, 0, 1, 5, 0, 1, 6, 0, 1, 2}, 0, 3, -1, 1, 0},
      {"corner named twice", {0, 1, 4, 1, 1, 2}, 1, 0, -1, 0, 0},
      // Two triangles that only share vertex 4: two fans there.
      {"bow tie", {0, 1, 4, 2, 3, 4}, 0, 0, 4, 0, 0},
      // A pyramid over the square and a triangle that only touches its apex.
      {"sheets meeting at a vertex", {0, 1, 5, 1, 2, 5, 2, 3, 5, 3, 0, 5, 5, 6, 4}, 0, 0, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshArrays m{pts, c.tris};
    const ManifoldFaults f = manifold_faults(m, halfedges_of(m));
    EXPECT_EQ(f.repeated_corners, c.repeated);
    EXPECT_EQ(f.doubled_edges, c.doubled);
    EXPECT_EQ(f.pinched_vertex, c.pinched);
    const ManifoldFaults e = edge_faults(m, halfedges_of(m));
    EXPECT_EQ(e.crowded_edges, c.crowded);
    EXPECT_EQ(e.same_way_edges, c.same_way);
  }
}

// A fin standing on an inner edge of a plate (a third triangle there)
// adds no border: its two free edges close no loop. The plate's loops
// come out as they are without it, whichever way the fin runs along the
// edge.
TEST(Loops, FinsOnAnEdgeAddNoBorder) {
  const MeshArrays plate = plate_with_two_holes();
  const std::vector<Loop> bare = loops_of(plate);
  ASSERT_EQ(bare.size(), 3u);
  for (const bool turned : {false, true}) {
    SCOPED_TRACE(turned ? "fin turned" : "fin");
    MeshArrays m = with_fin(plate, 10, 1, 11, 1);
    if (turned) std::swap(m.tris[m.tris.size() - 1], m.tris[m.tris.size() - 2]);
    const std::vector<Loop> loops = loops_of(m);
    ASSERT_EQ(loops.size(), bare.size());
    for (size_t i = 0; i < loops.size(); ++i) {
      EXPECT_EQ(loops[i].verts, bare[i].verts);
      EXPECT_EQ(loops[i].faces, bare[i].faces);
    }
    EXPECT_EQ(edge_faults(m, halfedges_of(m)).crowded_edges, 1);
  }
}

// A plate large enough to be shared out between threads, with a fan of
// 200 triangles round one extra point (a high-degree vertex, sorted the
// other way) and two single triangles touching the plate at one vertex
// each (pinched vertices): the directed edges, the faults and the loops do
// not depend on the number of threads.
TEST(Topology, ParallelPassesGiveTheSerialAnswers) {
  MeshArrays m;
  const int n = 300;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) m.pts.insert(m.pts.end(), {double(x), double(y), 0.0});
  auto at = [n](int x, int y) { return static_cast<int32_t>(y * (n + 1) + x); };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) m.tris.insert(m.tris.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y),
                                                             at(x + 1, y + 1), at(x, y + 1)});
  auto add_point = [&m](double x, double y, double z) {
    m.pts.insert(m.pts.end(), {x, y, z});
    return static_cast<int32_t>(m.pts.size() / 3 - 1);
  };
  const int32_t hub = add_point(-50, -50, 1);
  std::vector<int32_t> rim;
  for (int k = 0; k < 200; ++k) rim.push_back(add_point(-50 + cos(k * 0.0314), -50 + sin(k * 0.0314), 1));
  for (int k = 0; k + 1 < 200; ++k) m.tris.insert(m.tris.end(), {hub, rim[k], rim[k + 1]});
  for (const int32_t v : {at(200, 250), at(40, 60)}) {
    const double* p = &m.pts[3 * static_cast<size_t>(v)];
    const int32_t a = add_point(p[0] + 0.5, p[1], 1), b = add_point(p[0], p[1] + 0.5, 1);
    m.tris.insert(m.tris.end(), {v, a, b});
  }

  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const Halfedges serial = halfedges_of(m);
  const ManifoldFaults serial_faults = manifold_faults(m, serial);
  const std::vector<Loop> serial_loops = find_loops(m, serial);
  omp_set_num_threads(threads);
  const Halfedges parallel = halfedges_of(m);
  const ManifoldFaults faults = manifold_faults(m, parallel);
  const std::vector<Loop> loops = find_loops(m, parallel);

  EXPECT_EQ(serial.first, parallel.first);
  ASSERT_EQ(serial.edges.size(), parallel.edges.size());
  for (size_t e = 0; e < serial.edges.size(); ++e) {
    ASSERT_EQ(serial.edges[e].to, parallel.edges[e].to) << e;
    ASSERT_EQ(serial.edges[e].tri, parallel.edges[e].tri) << e;
  }
  for (int64_t e = serial.first[hub] + 1; e < serial.first[hub + 1]; ++e)
    EXPECT_LT(serial.edges[e - 1].to, serial.edges[e].to);
  EXPECT_EQ(serial_faults.pinched_vertex, at(40, 60));
  EXPECT_EQ(faults.pinched_vertex, at(40, 60));
  EXPECT_EQ(faults.doubled_edges, 0);
  ASSERT_EQ(loops.size(), serial_loops.size());
  EXPECT_EQ(loops.size(), 4u);  // the plate's rim, the fan's rim, two small triangles
  for (size_t i = 0; i < loops.size(); ++i) {
    EXPECT_EQ(loops[i].verts, serial_loops[i].verts);
    EXPECT_EQ(loops[i].faces, serial_loops[i].faces);
  }
}

}  // namespace
