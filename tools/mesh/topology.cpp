#include "topology.h"

#include <algorithm>

#include "mesh/team.h"

namespace {

bool half_before(const Half& a, const Half& b) { return a.to < b.to || (a.to == b.to && a.tri < b.tri); }

// Insertion sort for the usual handful of edges round a vertex; std::sort
// for the rare vertex of high degree. Both give the one order half_before
// defines: directed edges that share both end and triangle (a triangle
// with one corner three times) are identical records.
void sort_group(Half* first, Half* last) {
  if (last - first > 32) {
    std::sort(first, last, half_before);
    return;
  }
  for (Half* i = first + 1; i < last; ++i)
    for (Half* j = i; j > first && half_before(*j, j[-1]); --j) std::swap(*j, j[-1]);
}

}  // namespace

Halfedges halfedges_of(const MeshArrays& m) {
  const size_t np = m.pts.size() / 3, ne = m.tris.size();
  // Directed edge e = 3 t + k runs from corner k of triangle t to corner
  // k + 1. A counting sort by start vertex, then each group sorted on its
  // own.
  Halfedges h;
  h.first.assign(np + 1, 0);
  for (const int32_t v : m.tris) ++h.first[v + 1];
  for (size_t v = 0; v < np; ++v) h.first[v + 1] += h.first[v];
  std::vector<int64_t> fill(h.first.begin(), h.first.end() - 1);
  h.edges.resize(ne);
  for (size_t e = 0; e < ne; ++e)
    h.edges[fill[m.tris[e]]++] = Half{m.tris[e - e % 3 + (e % 3 + 1) % 3], static_cast<int32_t>(e / 3)};
  const int64_t nv = static_cast<int64_t>(np);
  const auto sort_vertex = [&](int64_t v) { sort_group(&h.edges[h.first[v]], &h.edges[h.first[v + 1]]); };
  if (team_worth_starting(nv, k_parallel_min)) {
#pragma omp parallel for schedule(static, 4096)
    for (int64_t v = 0; v < nv; ++v) sort_vertex(v);
  } else {
    for (int64_t v = 0; v < nv; ++v) sort_vertex(v);
  }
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

std::vector<uint8_t> unpaired_edges(const Halfedges& h) {
  const int64_t np = static_cast<int64_t>(h.first.size()) - 1;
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
  return unpaired;
}

int64_t run_length(const Halfedges& h, int32_t a, int64_t e) {
  const int32_t b = h.edges[e].to;
  int64_t n = 0;
  while (e + n < h.first[a + 1] && h.edges[e + n].to == b) ++n;
  return n;
}

std::vector<uint8_t> border_edges(const Halfedges& h) {
  // The unpaired edges, less those that another triangle runs the same way.
  std::vector<uint8_t> border = unpaired_edges(h);
  const int64_t np = static_cast<int64_t>(h.first.size()) - 1;
  for (int64_t a = 0; a < np; ++a)
    for (int64_t e = h.first[a]; e < h.first[a + 1];) {
      const int64_t n = run_length(h, static_cast<int32_t>(a), e);
      if (n > 1) std::fill(border.begin() + e, border.begin() + e + n, 0);
      e += n;
    }
  return border;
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

ManifoldFaults edge_faults(const MeshArrays& m, const Halfedges& h) {
  const int64_t nt = static_cast<int64_t>(m.tris.size() / 3);
  const int64_t np = static_cast<int64_t>(h.first.size()) - 1;
  int64_t repeated = 0, doubled = 0;
  const auto corner_repeated = [&](int64_t t) {
    const int32_t* c = &m.tris[3 * static_cast<size_t>(t)];
    return c[0] == c[1] || c[1] == c[2] || c[2] == c[0];
  };
  if (team_worth_starting(nt, k_parallel_min)) {
#pragma omp parallel for schedule(static) reduction(+ : repeated)
    for (int64_t t = 0; t < nt; ++t) repeated += corner_repeated(t);
  } else {
    for (int64_t t = 0; t < nt; ++t) repeated += corner_repeated(t);
  }
  // Each edge a - b whose triangles double a direction is counted once:
  // from its smaller vertex when both directions are there, else from the
  // start of the doubled one.
  int64_t crowded = 0, same_way = 0;
  const auto doubled_at = [&](int64_t v, int64_t* crowded_here, int64_t* same_way_here) {
    int64_t n = 0;
    for (int64_t e = h.first[v]; e < h.first[v + 1];) {
      const int32_t b = h.edges[e].to;
      const int64_t here = run_length(h, static_cast<int32_t>(v), e);
      const int64_t back = find_half(h, b, static_cast<int32_t>(v));
      const int64_t there = back < 0 ? 0 : run_length(h, b, back);
      n += here - 1;
      if ((here > 1 || there > 1) && (there == 0 || v < b)) {
        if (here + there > 2) ++*crowded_here;
        else ++*same_way_here;
      }
      e += here;
    }
    return n;
  };
  if (team_worth_starting(np, k_parallel_min)) {
#pragma omp parallel for schedule(static, 4096) reduction(+ : doubled, crowded, same_way)
    for (int64_t v = 0; v < np; ++v) doubled += doubled_at(v, &crowded, &same_way);
  } else {
    for (int64_t v = 0; v < np; ++v) doubled += doubled_at(v, &crowded, &same_way);
  }
  return ManifoldFaults{repeated, doubled, -1, crowded, same_way};
}

ManifoldFaults manifold_faults(const MeshArrays& m, const Halfedges& h) {
  ManifoldFaults faults = edge_faults(m, h);
  // Fans are only well defined once every edge is used once each way by
  // proper triangles.
  if (faults.repeated_corners > 0 || faults.doubled_edges > 0) return faults;
  const int64_t np = static_cast<int64_t>(h.first.size()) - 1;
  // A vertex's walks only mark its own edges, so vertices can be walked in
  // parallel; the minimum keeps the answer the first pinched vertex.
  std::vector<uint8_t> seen(h.edges.size(), 0);
  int64_t pinched = np;
  const auto pinched_at = [&](int64_t v) { return fans_around(m, h, static_cast<int32_t>(v), &seen) > 1; };
  if (team_worth_starting(np, k_parallel_min)) {
#pragma omp parallel for schedule(static, 4096) reduction(min : pinched)
    for (int64_t v = 0; v < np; ++v)
      if (v < pinched && pinched_at(v)) pinched = v;
  } else {
    for (int64_t v = 0; v < np; ++v)
      if (v < pinched && pinched_at(v)) pinched = v;
  }
  if (pinched < np) faults.pinched_vertex = pinched;
  return faults;
}

std::vector<int> fans_round(const MeshArrays& m, const Halfedges& h, const std::vector<int32_t>& verts) {
  // A vertex's walks mark only its own edges: one set of marks serves all.
  std::vector<uint8_t> seen(h.edges.size(), 0);
  std::vector<int> fans;
  fans.reserve(verts.size());
  for (const int32_t v : verts) fans.push_back(fans_around(m, h, v, &seen));
  return fans;
}

int64_t first_pinched_of(const MeshArrays& m, const Halfedges& h, const std::vector<int32_t>& verts,
                         const std::vector<int>& fans) {
  std::vector<uint8_t> seen(h.edges.size(), 0);
  for (size_t i = 0; i < verts.size(); ++i)
    if (fans_around(m, h, verts[i], &seen) > fans[i]) return verts[i];
  return -1;
}

int64_t weld_border_points(MeshArrays* m, const Halfedges& h) {
  const int64_t np = static_cast<int64_t>(h.first.size()) - 1;
  std::vector<int32_t> border;
  {
    const std::vector<uint8_t> unpaired = unpaired_edges(h);
    std::vector<uint8_t> on_border(static_cast<size_t>(np), 0);
    for (int64_t a = 0; a < np; ++a)
      for (int64_t e = h.first[a]; e < h.first[a + 1]; ++e)
        if (unpaired[e]) on_border[a] = on_border[h.edges[e].to] = 1;
    for (int64_t v = 0; v < np; ++v)
      if (on_border[v]) border.push_back(static_cast<int32_t>(v));
  }
  const double* pts = m->pts.data();
  const auto at = [pts](int32_t v, int k) { return pts[3 * static_cast<size_t>(v) + k]; };
  const auto same_place = [&at](int32_t a, int32_t b) {
    return at(a, 0) == at(b, 0) && at(a, 1) == at(b, 1) && at(a, 2) == at(b, 2);
  };
  // By coordinates, then index, so that each run of equal points starts
  // with its first.
  std::sort(border.begin(), border.end(), [&at](int32_t a, int32_t b) {
    for (int k = 0; k < 3; ++k)
      if (at(a, k) != at(b, k)) return at(a, k) < at(b, k);
    return a < b;
  });
  std::vector<int32_t> into(static_cast<size_t>(np));
  for (int64_t v = 0; v < np; ++v) into[v] = static_cast<int32_t>(v);
  int64_t gone = 0;
  for (size_t i = 1; i < border.size(); ++i)
    if (same_place(border[i - 1], border[i])) {
      into[border[i]] = into[border[i - 1]];
      ++gone;
    }
  if (gone == 0) return 0;
  // Kept points move down over the welded ones, in order.
  std::vector<int32_t> number(static_cast<size_t>(np));
  int32_t kept = 0;
  for (int64_t v = 0; v < np; ++v)
    if (into[v] == v) {
      for (int k = 0; k < 3; ++k) m->pts[3 * static_cast<size_t>(kept) + k] = m->pts[3 * v + k];
      number[v] = kept++;
    }
  m->pts.resize(3 * static_cast<size_t>(kept));
  size_t out = 0;
  for (size_t t = 0; t < m->tris.size(); t += 3) {
    const int32_t a = number[into[m->tris[t]]], b = number[into[m->tris[t + 1]]], c = number[into[m->tris[t + 2]]];
    if (a == b || b == c || c == a) continue;
    m->tris[out] = a, m->tris[out + 1] = b, m->tris[out + 2] = c;
    out += 3;
  }
  m->tris.resize(out);
  return gone;
}

namespace {

// The directed edges a -> b of h, as a range of indices.
struct EdgeRun {
  int64_t begin, end;
  int64_t size() const { return end - begin; }
};

EdgeRun run_of(const Halfedges& h, int32_t a, int32_t b) {
  const int64_t e = find_half(h, a, b);
  if (e < 0) return EdgeRun{0, 0};
  int64_t end = e;
  while (end < h.first[a + 1] && h.edges[end].to == b) ++end;
  return EdgeRun{e, end};
}

bool has_corner(const MeshArrays& m, int32_t t, int32_t v) {
  const int32_t* c = &m.tris[3 * static_cast<size_t>(t)];
  return c[0] == v || c[1] == v || c[2] == v;
}

// Whether a triangle before t on t's edge a -> b (either way along it) has
// t's third corner c too.
bool repeats_earlier(const MeshArrays& m, const Halfedges& h, int32_t t, int32_t a, int32_t b, int32_t c) {
  for (const EdgeRun r : {run_of(h, a, b), run_of(h, b, a)})
    for (int64_t e = r.begin; e < r.end; ++e)
      if (h.edges[e].tri < t && has_corner(m, h.edges[e].tri, c)) return true;
  return false;
}

// Per triangle, up to one neighbour per side across an edge that exactly
// two triangles share, and whether the two run the same way along it (one
// of them must turn for the pair to agree).
struct SideLinks {
  std::vector<int32_t> other;  // 3 per triangle, -1 where none
  std::vector<uint8_t> same_way;
};

void link_side(SideLinks* s, std::vector<uint8_t>* used, int32_t from, int32_t to, bool same_way) {
  const size_t slot = 3 * static_cast<size_t>(from) + (*used)[from]++;
  s->other[slot] = to;
  s->same_way[slot] = same_way;
}

void link(SideLinks* s, std::vector<uint8_t>* used, int32_t t, int32_t u, bool same_way) {
  link_side(s, used, t, u, same_way);
  link_side(s, used, u, t, same_way);
}

SideLinks side_links(const MeshArrays& m, const Halfedges& h) {
  const size_t nt = m.tris.size() / 3;
  SideLinks s{std::vector<int32_t>(3 * nt, -1), std::vector<uint8_t>(3 * nt, 0)};
  std::vector<uint8_t> used(nt, 0);
  const int64_t np = static_cast<int64_t>(h.first.size()) - 1;
  for (int32_t a = 0; a < np; ++a)
    for (int64_t e = h.first[a]; e < h.first[a + 1];) {
      const int32_t b = h.edges[e].to;
      const EdgeRun ab = run_of(h, a, b), ba = run_of(h, b, a);
      e = ab.end;
      // Each edge once: from its lower end, or from the only end that
      // starts a directed edge along it.
      if (!(a < b || ba.size() == 0) || ab.size() + ba.size() != 2) continue;
      if (ab.size() == 2) link(&s, &used, h.edges[ab.begin].tri, h.edges[ab.begin + 1].tri, true);
      else link(&s, &used, h.edges[ab.begin].tri, h.edges[ba.begin].tri, false);
    }
  return s;
}

}  // namespace

int64_t drop_repeated_faces(MeshArrays* m, const Halfedges& h) {
  const int32_t nt = static_cast<int32_t>(m->tris.size() / 3);
  std::vector<uint8_t> repeat(static_cast<size_t>(nt), 0);
  int64_t gone = 0;
  for (int32_t t = 0; t < nt; ++t) {
    const int32_t* c = &m->tris[3 * static_cast<size_t>(t)];
    gone += repeat[t] = repeats_earlier(*m, h, t, c[0], c[1], c[2]);
  }
  if (gone == 0) return 0;
  size_t out = 0;
  for (int32_t t = 0; t < nt; ++t)
    if (!repeat[t])
      for (int k = 0; k < 3; ++k) m->tris[out++] = m->tris[3 * static_cast<size_t>(t) + k];
  m->tris.resize(out);
  return gone;
}

int64_t orient_pieces(MeshArrays* m, const Halfedges& h) {
  const SideLinks links = side_links(*m, h);
  const int32_t nt = static_cast<int32_t>(m->tris.size() / 3);
  // Per triangle: -1 not reached yet, else whether it runs against the
  // first triangle of its piece.
  std::vector<int8_t> against(static_cast<size_t>(nt), -1);
  std::vector<int32_t> piece;
  int64_t turned = 0;
  for (int32_t first = 0; first < nt; ++first) {
    if (against[first] >= 0) continue;
    piece.assign(1, first);
    against[first] = 0;
    bool orientable = true;
    int64_t opposed = 0;
    for (size_t i = 0; i < piece.size(); ++i) {
      const int32_t t = piece[i];
      for (size_t slot = 3 * static_cast<size_t>(t); slot < 3 * static_cast<size_t>(t) + 3; ++slot) {
        const int32_t u = links.other[slot];
        if (u < 0) continue;
        const int8_t want = static_cast<int8_t>(against[t] ^ links.same_way[slot]);
        if (against[u] < 0) {
          against[u] = want;
          opposed += want;
          piece.push_back(u);
        } else if (against[u] != want) {
          orientable = false;
        }
      }
    }
    if (!orientable || opposed == 0) continue;
    // The fewer turn; on a tie, those against the first triangle.
    const int8_t turn = 2 * opposed <= static_cast<int64_t>(piece.size()) ? 1 : 0;
    for (const int32_t t : piece)
      if (against[t] == turn) {
        std::swap(m->tris[3 * static_cast<size_t>(t) + 1], m->tris[3 * static_cast<size_t>(t) + 2]);
        ++turned;
      }
  }
  return turned;
}
