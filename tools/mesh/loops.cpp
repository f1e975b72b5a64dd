#include "loops.h"

#include <algorithm>
#include <cstdio>

namespace {

// Moves the chain's vertices from position `from` on into a loop of their
// own, turned to start at their smallest vertex.
void cut_loop(int32_t from, Loop* chain, std::vector<int32_t>* depth, std::vector<Loop>* loops) {
  Loop loop;
  loop.verts.assign(chain->verts.begin() + from, chain->verts.end());
  loop.faces.assign(chain->faces.begin() + from, chain->faces.end());
  chain->verts.resize(from);
  chain->faces.resize(from);
  for (const int32_t u : loop.verts) (*depth)[u] = -1;
  const size_t smallest = std::min_element(loop.verts.begin(), loop.verts.end()) - loop.verts.begin();
  std::rotate(loop.verts.begin(), loop.verts.begin() + smallest, loop.verts.end());
  std::rotate(loop.faces.begin(), loop.faces.begin() + smallest, loop.faces.end());
  loops->push_back(std::move(loop));
}

// Loops by their smallest vertex; loops through the same vertex (where
// sheets touch) by the vertex that follows it, which differs since the two
// leave it along different border edges.
bool loop_before(const Loop& a, const Loop& b) {
  if (a.verts[0] != b.verts[0]) return a.verts[0] < b.verts[0];
  return a.verts[1 % a.verts.size()] < b.verts[1 % b.verts.size()];
}

}  // namespace

std::vector<Loop> find_loops(const MeshArrays& m, const Halfedges& h) {
  const int64_t np = static_cast<int64_t>(m.pts.size() / 3);
  // A triangle edge a -> b that is the only one between a and b, either
  // way, makes b -> a a border edge. The links are made in edge order, as
  // one pass would.
  const std::vector<uint8_t> border = border_edges(h);
  // Border edges grouped by start vertex, in edge order: one per border
  // vertex, or two or more where sheets touch at the vertex.
  std::vector<int64_t> first(np + 1, 0);
  for (int64_t a = 0; a < np; ++a)
    for (int64_t e = h.first[a]; e < h.first[a + 1]; ++e)
      if (border[e]) ++first[h.edges[e].to + 1];
  for (int64_t v = 0; v < np; ++v) first[v + 1] += first[v];
  std::vector<int32_t> to(first[np]), beyond(first[np]);
  std::vector<int64_t> fill(first.begin(), first.end() - 1);
  for (int64_t a = 0; a < np; ++a)
    for (int64_t e = h.first[a]; e < h.first[a + 1]; ++e) {
      if (!border[e]) continue;
      const int64_t at = fill[h.edges[e].to]++;
      to[at] = static_cast<int32_t>(a);
      beyond[at] = h.edges[e].tri;
    }
  // Each walk starts at the smallest vertex with an unused border edge and
  // takes, at every vertex, its first unused one, until it is back where
  // it started with none left there. Every border vertex has as many
  // border edges in as out, so the walk closes. A walk through a vertex
  // where sheets touch comes back to that vertex before it ends: the
  // chain since its earlier visit is cut off there as a loop of its own,
  // so that every loop is a simple polygon with each vertex once. Without
  // such vertices this gives the one loop each walk traces.
  std::vector<Loop> loops;
  std::vector<int64_t> used(first.begin(), first.end() - 1);  // next unused edge per vertex
  std::vector<int32_t> depth(np, -1);                          // position on the open chain
  for (int64_t v = 0; v < np; ++v) {
    Loop chain;
    int32_t u = static_cast<int32_t>(v);
    while (used[u] < first[u + 1]) {
      depth[u] = static_cast<int32_t>(chain.verts.size());
      chain.verts.push_back(u);
      chain.faces.push_back(beyond[used[u]]);
      const int32_t w = to[used[u]++];
      if (depth[w] >= 0) cut_loop(depth[w], &chain, &depth, &loops);
      u = w;
    }
    // Beside an edge of three triangles or more, border edges in and out
    // of a vertex need not pair up (a fin's two free edges): a walk that
    // stops short of where it started is no loop, and goes.
    for (const int32_t w : chain.verts) depth[w] = -1;
  }
  std::sort(loops.begin(), loops.end(), loop_before);
  return loops;
}

LoopStats loop_stats(const MeshArrays& m, const Loop& loop) {
  const size_t n = loop.verts.size();
  LoopStats s;
  s.length = 0.0;
  s.lo = s.hi = point_of(m, loop.verts[0]);
  for (size_t j = 0; j < n; ++j) {
    const Vec3 p = point_of(m, loop.verts[j]);
    const Vec3 q = point_of(m, loop.verts[(j + 1) % n]);
    s.length += (q - p).norm();
    s.lo.minimize(p);
    s.hi.maximize(p);
  }
  return s;
}

int32_t longest_loop(const std::vector<LoopStats>& stats) {
  int32_t best = 0;
  for (size_t i = 1; i < stats.size(); ++i)
    if (stats[i].length > stats[best].length) best = static_cast<int32_t>(i);
  return best;
}

std::vector<Vec3> loop_edge_normals(const MeshArrays& m, const Loop& loop) {
  std::vector<Vec3> normals;
  normals.reserve(loop.faces.size());
  for (const int32_t f : loop.faces) {
    const int32_t* c = &m.tris[3 * static_cast<size_t>(f)];
    normals.push_back(unit_tri_normal(point_of(m, c[0]), point_of(m, c[1]), point_of(m, c[2])));
  }
  return normals;
}

namespace {

// Three decimals suit millimetre meshes; a mesh drawn in metres (or finer)
// would read as all zeros, so smaller loops get the decimals that keep four
// significant digits of their length.
int loop_line_decimals(double length) {
  int decimals = 3;
  for (double unit = 1; length > 0 && length < unit && decimals < 12; unit /= 10) ++decimals;
  return decimals;
}

}  // namespace

void print_loop_line(int32_t index, const Loop& loop, const LoopStats& s, bool chosen) {
  const int d = loop_line_decimals(s.length);
  fprintf(stderr, "  bord %d : %d pts, longueur %.*f mm, boite %.*f %.*f %.*f / %.*f %.*f %.*f%s\n",
          static_cast<int>(index), static_cast<int>(loop.verts.size()), d, s.length, d, s.lo[0], d,
          s.lo[1], d, s.lo[2], d, s.hi[0], d, s.hi[1], d, s.hi[2], chosen ? " (choisi)" : "");
}
