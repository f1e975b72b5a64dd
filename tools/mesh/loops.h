#pragma once
// The border loops of a wall mesh: the closed chains of edges that have a
// triangle on one side only.
#include <cstdint>
#include <vector>

#include "mesharrays.h"
#include "topology.h"

struct Loop {
  // Loop vertices: edge j runs from verts[j] to verts[(j + 1) % size] the
  // way no triangle runs along it, which is the way a cap that closes the
  // loop must run along it to be oriented like the wall (the wall triangle
  // on that edge runs the other way). verts[0] is the loop's smallest
  // vertex index.
  std::vector<int32_t> verts;
  // faces[j]: the wall triangle on the other side of edge j.
  std::vector<int32_t> faces;
};

struct LoopStats {
  double length;  // sum of the edge lengths, mm
  Vec3 lo, hi;    // bounding box
};

// Every border loop, in order of their smallest vertex index (loops that
// share it, where sheets touch, by their second vertex). Each loop is the
// border of one hole, run once: a vertex where holes touch starts several
// border edges and lies on each of their loops once; a vertex by which a
// piece of wall hangs inside a hole lies twice on the hole's loop, which
// runs round the hole's outer border and the piece's (a cap over either
// alone could not join the wall cleanly there). Border edges are those of one
// triangle (border_edges): an edge of three triangles or more is none, and
// the free edges of a fin on it, which close no loop, make none. The mesh
// must be free of repeated corners. Linear in the directed edges and
// vertices.
std::vector<Loop> find_loops(const MeshArrays& m, const Halfedges& h);

LoopStats loop_stats(const MeshArrays& m, const Loop& loop);

// Per loop, the number of faces of the piece of the mesh it borders (faces
// joined through shared corners) when every point of that piece lies on
// the loop, else 0: a piece without a point inside its border, as a stray
// triangle or a strip of faces that a scan leaves floating is, which a cap
// over the loop would close onto itself.
std::vector<int64_t> pieces_wholly_on_loops(const MeshArrays& m, const std::vector<Loop>& loops);

// Index of the longest loop; the first one on equal lengths.
int32_t longest_loop(const std::vector<LoopStats>& stats);

// Prints the loop's listing line on standard error: "  bord I : N pts,
// longueur ..., boite ..." with " (choisi)" when chosen.
void print_loop_line(int32_t index, const Loop& loop, const LoopStats& stats, bool chosen);

// Unit normal of the wall triangle beyond each loop edge, oriented like the
// wall; the zero vector for a degenerate triangle.
std::vector<Vec3> loop_edge_normals(const MeshArrays& m, const Loop& loop);
