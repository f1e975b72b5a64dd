#pragma once
// The peer library's hole filling (triangulate, refine and fair), run by
// pellumatic-patch-bench as a comparison column when the library was found
// at configure time. Bench only: never linked into pellumatic.
#include <cstdint>
#include <vector>

struct PeerPatch {
  bool ok = false;
  std::vector<double> pos;     // 3 per point: the wall's points, then the patch's own
  std::vector<int32_t> tris;   // 3 per patch triangle, indices into pos
  double seconds = 0;
};

// Fills the one open border of the wall (points pts, triangles faces, both
// 3 per entry) with the peer's default parameters (C1 fairing).
PeerPatch peer_fill(const std::vector<double>& pts, const std::vector<int32_t>& faces);
