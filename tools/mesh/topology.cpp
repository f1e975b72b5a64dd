#include "topology.h"

namespace {

// Counting sort of directed edges by one end: offsets per vertex.
std::vector<int64_t> group_offsets(const std::vector<int32_t>& key, size_t np) {
  std::vector<int64_t> first(np + 1, 0);
  for (const int32_t v : key) ++first[v + 1];
  for (size_t v = 0; v < np; ++v) first[v + 1] += first[v];
  return first;
}

}  // namespace

Halfedges halfedges_of(const MeshArrays& m) {
  const size_t np = m.pts.size() / 3, ne = m.tris.size();
  // Directed edge e = 3 t + k runs from corner k of triangle t to corner
  // k + 1. Two stable counting sorts, by end vertex and then by start
  // vertex, leave each start group sorted by end vertex and triangle.
  std::vector<int32_t> from(ne), to(ne);
  for (size_t e = 0; e < ne; ++e) {
    from[e] = m.tris[e];
    to[e] = m.tris[e - e % 3 + (e % 3 + 1) % 3];
  }
  std::vector<int64_t> by_end(ne);
  std::vector<int64_t> fill = group_offsets(to, np);
  for (size_t e = 0; e < ne; ++e) by_end[fill[to[e]]++] = static_cast<int64_t>(e);
  Halfedges h;
  h.first = group_offsets(from, np);
  h.edges.resize(ne);
  fill.assign(h.first.begin(), h.first.end());
  for (const int64_t e : by_end) h.edges[fill[from[e]]++] = Half{to[e], static_cast<int32_t>(e / 3)};
  return h;
}

int64_t find_half(const Halfedges& h, int32_t a, int32_t b) {
  int64_t lo = h.first[a], hi = h.first[a + 1];
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (h.edges[mid].to < b) lo = mid + 1;
    else hi = mid;
  }
  return lo < h.first[a + 1] && h.edges[lo].to == b ? lo : -1;
}

namespace {

// The vertex that follows v in triangle t.
int32_t after(const MeshArrays& m, int32_t t, int32_t v) {
  const int32_t* c = &m.tris[3 * static_cast<size_t>(t)];
  return c[0] == v ? c[1] : c[1] == v ? c[2] : c[0];
}

// Around v, the edge v -> w of one triangle leads across w to the next
// triangle of the fan, which leaves v along its edge v -> after(v). Returns
// that edge's index, or -1 at the fan's border.
int64_t next_around(const MeshArrays& m, const Halfedges& h, int32_t v, int64_t e) {
  const int64_t twin = find_half(h, h.edges[e].to, v);
  if (twin < 0) return -1;
  return find_half(h, v, after(m, h.edges[twin].tri, v));
}

// Number of fans of triangles around v: each walk follows the fan forward
// from an edge not yet seen; one that runs into an edge an earlier walk saw
// joins that fan.
int fans_around(const MeshArrays& m, const Halfedges& h, int32_t v, std::vector<uint8_t>* seen) {
  int fans = 0;
  for (int64_t e = h.first[v]; e < h.first[v + 1]; ++e) {
    if ((*seen)[e]) continue;
    ++fans;
    int64_t f = e;
    while (f >= 0 && !(*seen)[f]) {
      (*seen)[f] = 1;
      f = next_around(m, h, v, f);
    }
    if (f >= 0 && f != e) --fans;
  }
  return fans;
}

}  // namespace

ManifoldFaults manifold_faults(const MeshArrays& m, const Halfedges& h) {
  ManifoldFaults faults = {0, 0, -1};
  for (size_t t = 0; t < m.tris.size(); t += 3) {
    const int32_t* c = &m.tris[t];
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) ++faults.repeated_corners;
  }
  const int64_t np = static_cast<int64_t>(h.first.size()) - 1;
  for (int64_t v = 0; v < np; ++v)
    for (int64_t e = h.first[v] + 1; e < h.first[v + 1]; ++e)
      if (h.edges[e].to == h.edges[e - 1].to) ++faults.doubled_edges;
  // Fans are only well defined once every edge is used once each way by
  // proper triangles.
  if (faults.repeated_corners > 0 || faults.doubled_edges > 0) return faults;
  std::vector<uint8_t> seen(h.edges.size(), 0);
  for (int64_t v = 0; v < np && faults.pinched_vertex < 0; ++v)
    if (fans_around(m, h, static_cast<int32_t>(v), &seen) > 1) faults.pinched_vertex = v;
  return faults;
}
