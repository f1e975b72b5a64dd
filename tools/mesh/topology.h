#pragma once
// The connectivity of a triangle soup: its directed edges, and the ways it
// can fail to be a manifold surface. Everything is linear in the number of
// triangles, up to the logarithm of the vertex degrees.
#include <cstdint>
#include <vector>

#include "mesharrays.h"

// Vertex or triangle count below which the loops over a mesh run on one
// thread: a parallel region costs more than such a loop, and far more on a
// loaded machine, which fill's many small meshes meet.
const int64_t k_parallel_min = 32768;

struct Half {
  int32_t to;   // end vertex
  int32_t tri;  // the triangle the directed edge belongs to
};

// The directed edges of the triangles grouped by start vertex, each group
// sorted by end vertex, then triangle (a counting sort, then each group
// sorted on its own, in parallel).
struct Halfedges {
  std::vector<int64_t> first;  // per vertex, plus one: its group in `edges`
  std::vector<Half> edges;
};

Halfedges halfedges_of(const MeshArrays& m);

// Index in h.edges of a directed edge a -> b, or -1.
int64_t find_half(const Halfedges& h, int32_t a, int32_t b);

// How many directed edges of h run a -> b, from index e of one of them on
// (a group's edges to one end vertex lie side by side).
int64_t run_length(const Halfedges& h, int32_t a, int64_t e);

// Per directed edge of h, 1 when no edge runs the other way: the edges
// along the mesh's borders (the twin lookups in parallel on large meshes).
std::vector<uint8_t> unpaired_edges(const Halfedges& h);

// Per directed edge of h, 1 when it is the only triangle edge along its
// two vertices, either way: the border edges of a mesh that may hold edges
// of three triangles or more (a fin standing on an edge), which have no
// border. On a mesh without doubled edges, the same as unpaired_edges.
std::vector<uint8_t> border_edges(const Halfedges& h);

struct ManifoldFaults {
  // Triangles that name one vertex twice.
  int64_t repeated_corners;
  // Directed edges that more than one triangle uses: two triangles that
  // run the same way along an edge (turned against each other), or an edge
  // with three triangles or more.
  int64_t doubled_edges;
  // The first vertex, in index order, whose triangles make more than one
  // fan around it (two sheets that only touch there), or -1.
  int64_t pinched_vertex;
  // Of the edges along which doubled_edges lie, those of three triangles
  // or more (the others have two triangles that run the same way: faces
  // turned against each other, or a one-sided band).
  int64_t crowded_edges;
  // Edges of exactly two triangles that run the same way along it.
  int64_t same_way_edges;
};

ManifoldFaults manifold_faults(const MeshArrays& m, const Halfedges& h);

// The repeated corners and doubled edges alone, without the walk round
// every vertex that finds a pinched one (pinched_vertex is -1).
ManifoldFaults edge_faults(const MeshArrays& m, const Halfedges& h);

// The number of fans of triangles round each of the given vertices. Needs
// a mesh without repeated corners or doubled edges.
std::vector<int> fans_round(const MeshArrays& m, const Halfedges& h, const std::vector<int32_t>& verts);

// The first of the given vertices whose triangles make more fans around it
// than allowed (fans[i] for verts[i]), or -1; for a mesh whose faults lie
// elsewhere (a piece cut out of a larger one), when only some vertices
// matter. Needs a mesh without repeated corners or doubled edges.
int64_t first_pinched_of(const MeshArrays& m, const Halfedges& h, const std::vector<int32_t>& verts,
                         const std::vector<int>& fans);

// Welds the border points of equal coordinates (0 and -0 alike) into the
// first of them, renames the corners and leaves out the triangles that
// then name a point twice; the other points keep their order. Points off
// the borders are never welded: coincident points inside two surfaces that
// touch are two points. Returns how many points went; h is then stale.
int64_t weld_border_points(MeshArrays* m, const Halfedges& h);

// Leaves out every triangle with the same three corners as an earlier one,
// whichever way round (a face written twice). Needs triangles without
// repeated corners; returns how many went; h is then stale.
int64_t drop_repeated_faces(MeshArrays* m, const Halfedges& h);

// Turns the triangles of each piece (triangles joined across edges that
// exactly two of them share) to run the way most of them run, the way of
// the piece's first triangle on a tie: a face written the other way round
// from its neighbours, as some exports and scans give them, would
// otherwise double the edges it shares with them. A piece that cannot be
// oriented (a one-sided band) is left as it is. Returns how many triangles
// turned; h is then stale.
int64_t orient_pieces(MeshArrays* m, const Halfedges& h);
