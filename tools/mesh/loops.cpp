#include "loops.h"

#include <algorithm>
#include <cstdio>

namespace {

void start_at_smallest(Loop* loop) {
  const size_t smallest = std::min_element(loop->verts.begin(), loop->verts.end()) - loop->verts.begin();
  std::rotate(loop->verts.begin(), loop->verts.begin() + smallest, loop->verts.end());
  std::rotate(loop->faces.begin(), loop->faces.begin() + smallest, loop->faces.end());
}

// Moves the chain's vertices from position `from` on into a loop of their
// own, turned to start at their smallest vertex.
void cut_loop(int32_t from, Loop* chain, std::vector<int32_t>* depth, std::vector<Loop>* loops) {
  Loop loop;
  loop.verts.assign(chain->verts.begin() + from, chain->verts.end());
  loop.faces.assign(chain->faces.begin() + from, chain->faces.end());
  chain->verts.resize(from);
  chain->faces.resize(from);
  for (const int32_t u : loop.verts) (*depth)[u] = -1;
  start_at_smallest(&loop);
  loops->push_back(std::move(loop));
}

// Loops by their smallest vertex; loops through the same vertex (where
// sheets touch) by the vertex that follows it, which differs since the two
// leave it along different border edges.
bool loop_before(const Loop& a, const Loop& b) {
  if (a.verts[0] != b.verts[0]) return a.verts[0] < b.verts[0];
  return a.verts[1 % a.verts.size()] < b.verts[1 % b.verts.size()];
}

// Turning round v through the faces that share an edge at v, from face
// `from` the way the faces run: the vertex p where that fan of faces ends,
// at a face whose edge p -> v is a border edge's reverse, so that the
// border edge v -> p leaves v on the fan that `from` belongs to. -1 where
// the turn meets an edge of three faces or more, or two running one way.
int32_t fan_end(const MeshArrays& m, const Halfedges& h, const std::vector<uint8_t>& border, int32_t v,
                int32_t from) {
  int32_t t = from;
  for (int64_t turns = h.first[v + 1] - h.first[v]; turns >= 0; --turns) {
    const int32_t* c = &m.tris[3 * static_cast<size_t>(t)];
    const int i = c[0] == v ? 0 : c[1] == v ? 1 : 2;
    const int32_t p = c[(i + 2) % 3];  // the edge into v is p -> v
    const int64_t in = find_half(h, p, v);
    if (border[in]) return p;
    const int64_t out = find_half(h, v, p);
    if (out < 0 || run_length(h, p, in) != 1 || run_length(h, v, out) != 1) return -1;
    t = h.edges[out].tri;
  }
  return -1;
}

// Groups of items joined two by two, each named by its root: the item the
// others of its group went into (paths halved on the way).
class Groups {
 public:
  explicit Groups(size_t n) : up_(n) {
    for (size_t i = 0; i < n; ++i) up_[i] = static_cast<int32_t>(i);
  }
  int32_t root(int32_t i) {
    while (up_[i] != i) i = up_[i] = up_[up_[i]];
    return i;
  }
  // Puts root `from`'s group into root `into`'s.
  void put_into(int32_t into, int32_t from) { up_[from] = into; }

 private:
  std::vector<int32_t> up_;
};

// Moves loop `piece` into loop `whole` at vertex v, which each passes
// once: whole then runs to v, round piece back to v, and on.
void splice_at(int32_t v, Loop* piece, Loop* whole) {
  const size_t at_piece = std::find(piece->verts.begin(), piece->verts.end(), v) - piece->verts.begin();
  const size_t at_whole = std::find(whole->verts.begin(), whole->verts.end(), v) - whole->verts.begin();
  std::rotate(piece->verts.begin(), piece->verts.begin() + at_piece, piece->verts.end());
  std::rotate(piece->faces.begin(), piece->faces.begin() + at_piece, piece->faces.end());
  // piece: v p1 .. pk, its faces those beyond v -> p1, .., pk -> v.
  piece->verts.push_back(v);
  whole->verts.insert(whole->verts.begin() + at_whole + 1, piece->verts.begin() + 1, piece->verts.end());
  whole->faces.insert(whole->faces.begin() + at_whole, piece->faces.begin(), piece->faces.end());
  start_at_smallest(whole);
  piece->verts.clear();
  piece->faces.clear();
}

// Where a piece of wall hangs on the rest by a single vertex v inside a
// hole, as a cut often leaves a tongue of faces, the walk gives the hole
// as two loops through v, the hole's outer border and the piece's, each
// of which leaves v on the fan of faces it came in on. Neither closes
// alone: a cap over either would join that fan to nothing, and the other
// fan would still touch v from outside the cap. Together they are the
// hole's whole border, run once: the second is spliced into the first at
// v, which it then passes twice, entering and leaving on different fans
// each time. Only vertices with two border edges out are taken (two fans);
// where more holes meet, the loops stay as the walk gave them.
void splice_hanging_pieces(const MeshArrays& m, const Halfedges& h, const std::vector<uint8_t>& border,
                           const std::vector<int64_t>& first_out, std::vector<Loop>* loops) {
  // The vertices with two border edges out where a loop comes in and
  // leaves on one fan, with the first loop found doing so; a second one
  // there joins it. Each of the two passes such a vertex once.
  struct Join {
    int32_t v, first, second;
  };
  std::vector<int32_t> first_loop(first_out.size() - 1, -1);
  std::vector<Join> joins;
  for (size_t l = 0; l < loops->size(); ++l) {
    const Loop& loop = (*loops)[l];
    const size_t n = loop.verts.size();
    for (size_t j = 0; j < n; ++j) {
      const int32_t v = loop.verts[j];
      if (first_out[v + 1] - first_out[v] != 2) continue;
      if (fan_end(m, h, border, v, loop.faces[(j + n - 1) % n]) != loop.verts[(j + 1) % n]) continue;
      if (first_loop[v] < 0) first_loop[v] = static_cast<int32_t>(l);
      else joins.push_back({v, first_loop[v], static_cast<int32_t>(l)});
    }
  }
  if (joins.empty()) return;
  Groups spliced(loops->size());  // the loop each went into
  for (const Join& j : joins) {
    const int32_t into = spliced.root(j.first), from = spliced.root(j.second);
    if (into == from) continue;  // joined at another vertex already
    splice_at(j.v, &(*loops)[from], &(*loops)[into]);
    spliced.put_into(into, from);
  }
  loops->erase(std::remove_if(loops->begin(), loops->end(), [](const Loop& l) { return l.verts.empty(); }),
               loops->end());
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
  // so that every loop is a simple polygon with each vertex once, before
  // the loops round a hanging piece are spliced into one. Without such
  // vertices this gives the one loop each walk traces.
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
  splice_hanging_pieces(m, h, border, first, &loops);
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

std::vector<int64_t> pieces_wholly_on_loops(const MeshArrays& m, const std::vector<Loop>& loops) {
  const size_t np = m.pts.size() / 3;
  // The pieces, by the points their faces join (each group named by its
  // smallest point).
  Groups pieces(np);
  for (size_t t = 0; t < m.tris.size(); t += 3)
    for (int k = 1; k < 3; ++k) {
      const int32_t a = pieces.root(m.tris[t]), b = pieces.root(m.tris[t + k]);
      if (a != b) pieces.put_into(std::min(a, b), std::max(a, b));
    }
  std::vector<int64_t> points(np, 0), faces(np, 0);
  std::vector<uint8_t> used(np, 0);
  for (size_t t = 0; t < m.tris.size(); t += 3) {
    ++faces[pieces.root(m.tris[t])];
    for (int k = 0; k < 3; ++k)
      if (!used[m.tris[t + k]]) {
        used[m.tris[t + k]] = 1;
        ++points[pieces.root(m.tris[t + k])];
      }
  }
  std::vector<int64_t> wholly(loops.size(), 0);
  for (size_t l = 0; l < loops.size(); ++l) {
    std::vector<int32_t> own = loops[l].verts;  // a point may come twice where a piece hangs by it
    std::sort(own.begin(), own.end());
    const int64_t distinct = std::unique(own.begin(), own.end()) - own.begin();
    const int32_t piece = pieces.root(loops[l].verts[0]);
    if (points[piece] == distinct) wholly[l] = faces[piece];
  }
  return wholly;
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
