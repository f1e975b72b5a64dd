#include "loops.h"

#include <cstdio>

#include "mesh/team.h"

std::vector<Loop> find_loops(const MeshArrays& m, const Halfedges& h) {
  const int64_t np = static_cast<int64_t>(m.pts.size() / 3);
  // A triangle edge a -> b with no b -> a makes b -> a a border edge. The
  // twin lookups run in parallel; the links are then made in edge order,
  // as one pass would.
  std::vector<uint8_t> unpaired(h.edges.size(), 0);
  const auto mark_unpaired = [&](int64_t a) {
    for (int64_t e = h.first[a]; e < h.first[a + 1]; ++e)
      unpaired[e] = find_half(h, h.edges[e].to, static_cast<int32_t>(a)) < 0;
  };
  if (team_worth_starting(np, k_parallel_min)) {
#pragma omp parallel for schedule(static, 4096)
    for (int64_t a = 0; a < np; ++a) mark_unpaired(a);
  } else {
    for (int64_t a = 0; a < np; ++a) mark_unpaired(a);
  }
  std::vector<int32_t> next(np, -1), beyond(np, -1);
  for (int64_t a = 0; a < np; ++a)
    for (int64_t e = h.first[a]; e < h.first[a + 1]; ++e) {
      if (!unpaired[e]) continue;
      next[h.edges[e].to] = static_cast<int32_t>(a);
      beyond[h.edges[e].to] = h.edges[e].tri;
    }
  // Vertices in index order: the first vertex met of each loop is its
  // smallest.
  std::vector<Loop> loops;
  std::vector<uint8_t> seen(np, 0);
  for (int64_t v = 0; v < np; ++v) {
    if (next[v] < 0 || seen[v]) continue;
    Loop loop;
    for (int32_t u = static_cast<int32_t>(v); !seen[u]; u = next[u]) {
      seen[u] = 1;
      loop.verts.push_back(u);
      loop.faces.push_back(beyond[u]);
    }
    loops.push_back(loop);
  }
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
