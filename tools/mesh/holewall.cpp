/*
 * Cuts the faces around one hole out of a mesh into a small mesh with its own numbering, and
 * derives from edge lengths how far to cut and by what power of ten lengths are scaled. The faces
 * are first sorted into a grid of bins, which a box query then reads instead of the whole mesh.
 * The margin round the loop's box comes from the sides of the faces touching the loop. The
 * numbering scratch passed from hole to hole must hold -1 for every mesh point on entry, and is
 * handed back that way.
 */
#include "holewall.h"

#include <algorithm>
#include <cmath>

namespace {

struct FaceBox {
  Vec3 lo, hi;
};

FaceBox box_of(const MeshArrays& m, size_t f) {
  FaceBox b;
  b.lo = b.hi = point_of(m, m.tris[3 * f]);
  for (int k = 1; k < 3; ++k) {
    b.lo.minimize(point_of(m, m.tris[3 * f + k]));
    b.hi.maximize(point_of(m, m.tris[3 * f + k]));
  }
  return b;
}

// Boxes that merely touch count as meeting.
bool box_meets(const FaceBox& b, const Vec3& lo, const Vec3& hi) {
  for (int a = 0; a < 3; ++a)
    if (b.hi[a] < lo[a] || b.lo[a] > hi[a]) return false;
  return true;
}

const int32_t kMaxBins = 64;

// Clamped while still a double, so a far coordinate cannot overflow the cast; NaN and values below
// the origin go to bin 0.
int32_t bin_along(const FaceBins& b, double x, int a) {
  const double cells = (x - b.origin[a]) / b.cell;
  if (!(cells >= 0)) return 0;
  return cells >= b.n[a] - 1 ? b.n[a] - 1 : static_cast<int32_t>(cells);
}

int32_t bin_of(const FaceBins& b, const Vec3& p) {
  return (bin_along(b, p[2], 2) * b.n[1] + bin_along(b, p[1], 1)) * b.n[0] + bin_along(b, p[0], 0);
}

}  // namespace

// A counting sort: each face is filed once, under its box's low corner, and bin c holds
// faces[start[c]] up to, not including, faces[start[c + 1]].
FaceBins face_bins(const MeshArrays& m) {
  const size_t nf = m.tris.size() / 3;
  FaceBins b;
  Vec3 lo(0.0, 0.0, 0.0), hi(0.0, 0.0, 0.0);
  b.widest_face = 0;
  std::vector<FaceBox> boxes(nf);
  for (size_t f = 0; f < nf; ++f) {
    boxes[f] = box_of(m, f);
    if (f == 0) lo = boxes[f].lo, hi = boxes[f].hi;
    lo.minimize(boxes[f].lo);
    hi.maximize(boxes[f].hi);
    b.widest_face = std::max(b.widest_face, (boxes[f].hi - boxes[f].lo).max());
  }
  b.origin = lo;
  // No cell is narrower than the widest face, so widening a query by that width adds few bins. An
  // extent of 100 with a widest face of 10 gives cells of 10 and 11 bins.
  b.cell = std::max((hi - lo).max() / kMaxBins, b.widest_face);
  // An empty mesh or coincident points give a zero cell, which would divide by zero.
  if (!(b.cell > 0) || !std::isfinite(b.cell)) b.cell = 1.0;
  for (int a = 0; a < 3; ++a) {
    const double w = (hi[a] - lo[a]) / b.cell;
    b.n[a] = w >= 0 && w < kMaxBins ? static_cast<int32_t>(w) + 1 : kMaxBins;
  }
  b.start.assign(static_cast<size_t>(b.n[0]) * b.n[1] * b.n[2] + 1, 0);
  std::vector<int32_t> bin(nf);
  // Counted one place ahead, so that the running sum leaves starts: counts 2, 0, 3 become 0, 2, 2,
  // 5.
  for (size_t f = 0; f < nf; ++f) ++b.start[(bin[f] = bin_of(b, boxes[f].lo)) + 1];
  for (size_t c = 1; c < b.start.size(); ++c) b.start[c] += b.start[c - 1];
  std::vector<int32_t> fill(b.start.begin(), b.start.end() - 1);
  b.faces.resize(nf);
  for (size_t f = 0; f < nf; ++f) b.faces[fill[bin[f]]++] = static_cast<int32_t>(f);
  return b;
}

namespace {

// The faces whose bounding box meets [lo, hi], ascending: a face's box
// starts at most its widest side below its own low corner's bin.
std::vector<int32_t> faces_meeting(const MeshArrays& m, const FaceBins& b, const Vec3& lo, const Vec3& hi) {
  const Vec3 reach(b.widest_face, b.widest_face, b.widest_face);
  // Only the low side is widened: with a widest face of 4, a face spanning 7 to 11 meets a query
  // from 10, and is found because the search starts at 6.
  const Vec3 from = lo - reach;
  int32_t c0[3], c1[3];
  for (int a = 0; a < 3; ++a) {
    c0[a] = bin_along(b, from[a], a);
    c1[a] = bin_along(b, hi[a], a);
  }
  std::vector<int32_t> found;
  for (int32_t z = c0[2]; z <= c1[2]; ++z)
    for (int32_t y = c0[1]; y <= c1[1]; ++y)
      for (int32_t x = c0[0]; x <= c1[0]; ++x) {
        const int32_t c = (z * b.n[1] + y) * b.n[0] + x;
        for (int32_t k = b.start[c]; k < b.start[c + 1]; ++k)
          if (box_meets(box_of(m, static_cast<size_t>(b.faces[k])), lo, hi)) found.push_back(b.faces[k]);
      }
  // Bin order is not face order, and hole_wall's binary search needs ascending faces.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

HoleWall hole_wall(const MeshArrays& m, const FaceBins& bins, const Loop& loop, const LoopStats& box, double reach,
                   std::vector<int32_t>* numbering) {
  const Vec3 grow(reach, reach, reach);
  const std::vector<int32_t> kept = faces_meeting(m, bins, box.lo - grow, box.hi + grow);
  // Points in the mesh's order: the kept faces' corners, each once, sorted,
  // numbered through the scratch and given back to it unnumbered, so that
  // a hole costs what its neighbourhood holds, not a pass over every point
  // of the mesh (a scan has thousands of holes).
  std::vector<int32_t>& number = *numbering;
  HoleWall w;
  w.lo = box.lo - grow;
  w.hi = box.hi + grow;
  for (const int32_t f : kept)
    for (int k = 0; k < 3; ++k) {
      const int32_t v = m.tris[3 * static_cast<size_t>(f) + k];
      if (number[v] >= 0) continue;
      // Only a mark that the point is taken; its real number waits for the sort.
      number[v] = 0;
      w.mesh_point.push_back(v);
    }
  std::sort(w.mesh_point.begin(), w.mesh_point.end());
  w.mesh.double_precision = m.double_precision;
  w.mesh.pts.reserve(3 * w.mesh_point.size());
  for (size_t i = 0; i < w.mesh_point.size(); ++i) {
    const size_t v = static_cast<size_t>(w.mesh_point[i]);
    number[v] = static_cast<int32_t>(i);
    w.mesh.pts.insert(w.mesh.pts.end(), &m.pts[3 * v], &m.pts[3 * v] + 3);
  }
  w.mesh.tris.reserve(3 * kept.size());
  for (const int32_t f : kept)
    for (int k = 0; k < 3; ++k) w.mesh.tris.push_back(number[m.tris[3 * static_cast<size_t>(f) + k]]);
  // The faces beyond the loop's edges touch the hole's box, so they are
  // among the kept ones.
  for (const int32_t v : loop.verts) w.loop.verts.push_back(number[v]);
  // Must follow the last lookup through number, the loop's points included.
  for (const int32_t v : w.mesh_point) number[v] = -1;
  for (const int32_t f : loop.faces)
    w.loop.faces.push_back(static_cast<int32_t>(std::lower_bound(kept.begin(), kept.end(), f) - kept.begin()));
  return w;
}

// A face touching the loop at several points is gathered once for each, hence the removal of
// duplicates.
std::vector<int32_t> faces_at_loop(const Halfedges& h, const Loop& loop) {
  std::vector<int32_t> faces;
  for (const int32_t v : loop.verts)
    for (int64_t e = h.first[v]; e < h.first[v + 1]; ++e) faces.push_back(h.edges[e].tri);
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  return faces;
}

// A side shared by two gathered faces counts twice, and an even count takes the upper middle: 1,
// 2, 3, 10 give a median of 3. No faces give zeros, for which length_scale_for returns 1.
EdgeSizes edge_sizes_at_loop(const MeshArrays& m, const Halfedges& h, const Loop& loop) {
  std::vector<double> len;
  for (const int32_t f : faces_at_loop(h, loop))
    for (int k = 0; k < 3; ++k)
      len.push_back((point_of(m, m.tris[3 * static_cast<size_t>(f) + (k + 1) % 3]) -
                     point_of(m, m.tris[3 * static_cast<size_t>(f) + k]))
                        .norm());
  EdgeSizes s = {0.0, 0.0};
  if (len.empty()) return s;
  std::sort(len.begin(), len.end());
  s.median = len[len.size() / 2];
  s.longest = len.back();
  return s;
}

double hole_reach(const LoopStats& box, const EdgeSizes& edges, double clearance) {
  return (box.hi - box.lo).norm() + 4.0 * edges.longest + std::max(0.0, clearance);
}

// A median of 250 with far at 10 is tried as 25, then 2.5, and gives 100. Unusable bounds or
// medians give 1.
double length_scale_for(double median_edge, double rim, double far) {
  if (!(median_edge > 0) || !std::isfinite(median_edge) || !(rim > 0) || !(far >= rim) || !std::isfinite(far))
    return 1.0;
  // The smallest shift of decades that brings the median into range, or
  // just past the bound it lay beyond when the range is under a decade.
  const int step = median_edge > far ? 1 : median_edge < rim ? -1 : 0;
  int k = 0;
  while (step != 0 && std::abs(k) < 300) {
    const double scaled = median_edge / std::pow(10.0, k);
    if (step > 0 ? scaled <= far : scaled >= rim) break;
    k += step;
  }
  return std::pow(10.0, k);
}
