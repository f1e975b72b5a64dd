#pragma once
// The part of a wall mesh that the run filling one of its holes needs, and
// the size of the wall's edges at the hole.
#include <cstdint>
#include <vector>

#include "loops.h"
#include "mesharrays.h"
#include "topology.h"

// A neighbourhood of the hole: the faces of the mesh whose bounding box
// meets the hole's box grown by a reach, in the mesh's order, over the
// points they use, numbered in the mesh's order. Numbering both in the
// mesh's order keeps every comparison of indices that pellumatic makes the
// same as on the whole mesh.
struct HoleWall {
  MeshArrays mesh;
  Loop loop;                        // the hole over mesh's points
  std::vector<int32_t> mesh_point;  // per point of mesh, its index in the whole mesh
  Vec3 lo, hi;                      // the grown box the faces were taken from
};

// The mesh's faces binned by the low corner of their bounding box, so that
// the faces near a hole are found without a pass over the whole mesh.
struct FaceBins {
  Vec3 origin;
  double cell;
  double widest_face;  // largest side of a face's bounding box
  int32_t n[3];
  std::vector<int32_t> start;  // per cell, plus one
  std::vector<int32_t> faces;  // ascending within a cell
};

FaceBins face_bins(const MeshArrays& m);

// numbering: one entry per point of m, each -1, and left so.
HoleWall hole_wall(const MeshArrays& m, const FaceBins& bins, const Loop& loop, const LoopStats& box, double reach,
                   std::vector<int32_t>* numbering);

// The faces with a corner on the loop, ascending.
std::vector<int32_t> faces_at_loop(const Halfedges& h, const Loop& loop);

struct EdgeSizes {
  double median;  // of the edges of faces_at_loop
  double longest;
};

EdgeSizes edge_sizes_at_loop(const MeshArrays& m, const Halfedges& h, const Loop& loop);

// How far from the hole's box the wall must reach: every wall query of a
// run is made from a point of the cap, which stays within the hole's box
// but for the draping clearance; such a point is never farther from its
// closest wall face than the box's diagonal (a contour point is that
// close), and the faces whose centroids are its nearest candidates lie a
// few edges beyond. The diagonal, four of the longest edges at the hole and
// the clearance cover both.
double hole_reach(const LoopStats& box, const EdgeSizes& edges, double clearance);

// The factor for pellumatic's length options at a hole whose wall edges
// have this median: 1 when it lies within [rim, far], the range that the
// default targets serve; otherwise the power of ten nearest to 1 that
// brings the median into that range, so that a mesh drawn in metres or in
// tenths of a millimetre is filled as its millimetre twin would be. 1 as
// well when the median or the range has no meaning (zero, negative or not
// finite).
double length_scale_for(double median_edge, double rim, double far);
