#pragma once
// The border loops of a wall mesh: the closed chains of edges that have a
// face on one side only.
#include <cstdint>
#include <vector>

#include "meshfile.h"

struct Loop {
  // Loop vertices in the order of the mesh's border halfedges: edge j runs
  // from verts[j] to verts[(j + 1) % size], which is the way a cap that
  // closes the loop must run along it to be oriented like the wall (the
  // wall face on that edge runs the other way). verts[0] is the loop's
  // smallest vertex index.
  std::vector<int32_t> verts;
  // faces[j]: the wall face on the other side of edge j.
  std::vector<int32_t> faces;
};

struct LoopStats {
  double length;  // sum of the edge lengths, mm
  Vec3 lo, hi;    // bounding box
};

// Every border loop, in order of their smallest vertex index: each cycle
// of border halfedges once. Where two borders meet at a vertex (which
// read_wall_mesh rejects in a wall, but an assembled mesh may have) the
// library links them into one cycle that passes the vertex twice. Linear in
// the size of the mesh.
std::vector<Loop> find_loops(const OmMesh& mesh);

LoopStats loop_stats(const OmMesh& mesh, const Loop& loop);

// Index of the longest loop; the first one on equal lengths.
int32_t longest_loop(const std::vector<LoopStats>& stats);

// Unit normal of the wall face beyond each loop edge, oriented like the
// wall; the zero vector for a degenerate face.
std::vector<Vec3> loop_edge_normals(const OmMesh& mesh, const Loop& loop);
