#pragma once
// The coarse cap over a border loop, made of the loop's own points.
#include <cstdint>
#include <vector>

#include "mesharrays.h"

// Triangulates the closed polygon q[0 .. n-1], n >= 3, whose edge j runs
// from q[j] to q[(j + 1) % n]. edge_normal[j] is the unit normal of the
// face beyond edge j (the wall), or the zero vector when there is none.
// Returns n - 2 triangles as triples of polygon positions; each polygon edge
// appears in its triangle in the polygon's direction, so the triangles are
// oriented like faces that run the other way along the edges.
//
// The triangulation is the one of least weight by dynamic programming
// over the sub-polygons: the weight compares first the sharpest fold, the
// smallest cosine between the normals of two triangles that share an edge
// (cap with cap, and cap with the face beyond a polygon edge), and then the
// total length of the diagonals. Minimising the sharpest fold first keeps a
// curved opening from being closed by triangles folded over each other,
// which the shortest diagonals alone allow; on a flat opening every fold
// vanishes and the shortest diagonals give the rounder triangles.
// Degenerate triangles (cross product below 1e-12) count as worse than any
// fold. The work grows as the cube of the size, so a polygon of more than
// 120 points is first cut in two along a diagonal of the same programme
// run on every r-th of its points, recursively.
std::vector<int32_t> triangulate_loop(const std::vector<Vec3>& q,
                                      const std::vector<Vec3>& edge_normal);

// The triangulation whose smallest angle is largest among those without a
// fold sharper than a right angle, then of the least sharp fold, then of
// the shortest diagonals: on a CAD opening whose
// contour runs nearly straight past a notch, the least sharp fold can
// take a sliver of three contour points that nothing after can split.
std::vector<int32_t> triangulate_loop_roundest(const std::vector<Vec3>& q, const std::vector<Vec3>& edge_normal);

// The weighing of triangulate_loop, among the triangulations that lie flat seen along the
// loop's vector area (the sum of q[j] x q[j + 1]): every chord inside the
// polygon as seen so, so that the triangles, seen so, tile it without
// overlapping and the cap cannot cross itself. Empty when the polygon
// seen so is not simple (a loop winding round an edge of the wall, or
// through a point twice), or has more than 400 points (the chords' test
// grows as the cube of the size).
std::vector<int32_t> triangulate_loop_flat(const std::vector<Vec3>& q, const std::vector<Vec3>& edge_normal);
