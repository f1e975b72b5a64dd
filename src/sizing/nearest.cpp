// The nearest-contour query in logarithmic time: a tree of boxes over the
// contour points (a k-d tree split at the median of the widest axis, with
// up to 64 points per leaf), searched nearest box first and pruned by a
// box's smallest possible squared distance.
//
// The answer is exactly the brute-force one: every point's squared
// distance is formed by the same expression as in the brute-force loop, so
// the smallest value found is the same double. A box is skipped only when
// its bound is at least the best value so far; the bound is formed from
// the gaps between the query and the box's faces with the same operations
// in the same order, and floating-point subtraction, squaring and addition
// are monotonic, so no point inside the box can have a smaller squared
// distance than the bound.
#include <cstdlib>
#include <cstring>

#include "mesh/fail.h"
#include "mesh/vec3.h"
#include "sizing/border.h"

struct NearestNode {
  double lo[3], hi[3];
  int32_t begin, end;  // the node's points in NearestIndex::pts
  int32_t left;        // children left and left + 1; -1 for a leaf
};

struct NearestIndex {
  // The contour points in tree order: while the tree is built, 3 doubles
  // per point; once built, all x, then all y, then all z, so that a leaf's
  // distances are formed two points at a time.
  double* pts;
  int32_t n;
  NearestNode* nodes;
  int32_t nnodes;
};

namespace {

const char k_oom_nearest[] = "memoire insuffisante (cibles de bord)\n";
// Points per leaf at most. Most queries come from inside a hole, where the
// distances to a stretch of the contour differ little and many leaves
// pass the box test: below a few dozen points per leaf, the descent's
// branches (which take a different turn from one query to the next) cost
// more than the distances they spare. Measured on round contours of 40 to
// 8,000 points queried from inside: 64 points 1.3 to 1.6 times faster
// than 8, 32 and 128 slower than 64.
const int32_t k_leaf_points = 64;

// Sort record of the build: one coordinate and the point's position.
struct AxisKey {
  double x;
  int32_t i;
};

// By coordinate, then position: a total order, so the tree does not depend
// on qsort's handling of ties (the answers would not either).
int cmp_axis_key(const void* a, const void* b) {
  const AxisKey* p = static_cast<const AxisKey*>(a);
  const AxisKey* q = static_cast<const AxisKey*>(b);
  if (p->x < q->x) return -1;
  if (p->x > q->x) return 1;
  if (p->i != q->i) return p->i < q->i ? -1 : 1;
  return 0;
}

struct Build {
  NearestIndex* X;
  AxisKey* keys;  // n
  double* tmp;    // 3 n
};

void node_box(const NearestIndex* X, NearestNode* nd) {
  for (int a = 0; a < 3; ++a) {
    nd->lo[a] = X->pts[3 * static_cast<int64_t>(nd->begin) + a];
    nd->hi[a] = nd->lo[a];
  }
  for (int32_t i = nd->begin; i < nd->end; ++i)
    for (int a = 0; a < 3; ++a) {
      const double x = X->pts[3 * static_cast<int64_t>(i) + a];
      if (x < nd->lo[a]) nd->lo[a] = x;
      if (x > nd->hi[a]) nd->hi[a] = x;
    }
}

// Orders the node's points along its widest axis, so that the two halves
// become its children.
void sort_along_widest(Build* b, const NearestNode* nd) {
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (nd->hi[a] - nd->lo[a] > nd->hi[axis] - nd->lo[axis]) axis = a;
  double* pts = b->X->pts;
  const int32_t n = nd->end - nd->begin;
  for (int32_t k = 0; k < n; ++k)
    b->keys[k] = AxisKey{pts[3 * static_cast<int64_t>(nd->begin + k) + axis], nd->begin + k};
  qsort(b->keys, static_cast<size_t>(n), sizeof(AxisKey), cmp_axis_key);
  for (int32_t k = 0; k < n; ++k)
    memcpy(b->tmp + 3 * static_cast<int64_t>(k), pts + 3 * static_cast<int64_t>(b->keys[k].i),
           3 * sizeof(double));
  memcpy(pts + 3 * static_cast<int64_t>(nd->begin), b->tmp, 3 * sizeof(double) * n);
}

void build_node(Build* b, int32_t id) {
  NearestIndex* X = b->X;
  node_box(X, &X->nodes[id]);
  if (X->nodes[id].end - X->nodes[id].begin <= k_leaf_points) return;
  sort_along_widest(b, &X->nodes[id]);
  const NearestNode nd = X->nodes[id];
  const int32_t mid = nd.begin + (nd.end - nd.begin) / 2;
  const int32_t left = X->nnodes;
  X->nnodes += 2;
  X->nodes[id].left = left;
  X->nodes[left] = NearestNode{{0, 0, 0}, {0, 0, 0}, nd.begin, mid, -1};
  X->nodes[left + 1] = NearestNode{{0, 0, 0}, {0, 0, 0}, mid, nd.end, -1};
  build_node(b, left);
  build_node(b, left + 1);
}

// Writes the built tree's points, 3 doubles per point, into *spare (room
// for as many) in the coordinate-wise layout the queries read, and swaps
// the two arrays: *spare receives the old one.
void store_by_coordinate(NearestIndex* X, double** spare) {
  const int64_t n = X->n;
  double* by_coord = *spare;
  for (int64_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) by_coord[a * n + i] = X->pts[3 * i + a];
  *spare = X->pts;
  X->pts = by_coord;
}

// The smallest squared distance from p that a point of the box can have,
// formed like dist2_3 from the gaps to the box's faces. Inlined: it is
// most of what a visit of an inner node costs.
inline __attribute__((always_inline)) double box_bound(const NearestNode& nd, const double* p) {
  double g[3];
  for (int a = 0; a < 3; ++a)
    g[a] = p[a] < nd.lo[a] ? p[a] - nd.lo[a] : p[a] > nd.hi[a] ? p[a] - nd.hi[a] : 0;
  return g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
}

// Two doubles that the compiler keeps in one vector register.
typedef double Pair __attribute__((vector_size(16)));

inline Pair pair_at(const double* a) {
  Pair v;
  memcpy(&v, a, sizeof v);
  return v;
}

// min(best, the squared distances from p to the leaf's points). Each
// distance is formed as dist2_3 forms it, two points to a vector, and each
// vector lane keeps the smaller of its value and a new distance, a NaN
// never replacing it, exactly as the one-point loop does; the smallest of
// a set of doubles is the same whichever way the set is split, so the
// lanes' smallest is the loop's.
double leaf_min(const NearestIndex* X, const NearestNode& nd, const double* p, double best) {
  const double* xs = X->pts;
  const double* ys = xs + X->n;
  const double* zs = ys + X->n;
  const Pair px = {p[0], p[0]}, py = {p[1], p[1]}, pz = {p[2], p[2]};
  Pair near = {best, best};
  int32_t i = nd.begin;
  for (; i + 2 <= nd.end; i += 2) {
    const Pair dx = px - pair_at(xs + i), dy = py - pair_at(ys + i), dz = pz - pair_at(zs + i);
    const Pair d2 = dx * dx + dy * dy + dz * dz;
    near = d2 < near ? d2 : near;
  }
  for (int a = 0; a < 2; ++a)
    if (near[a] < best) best = near[a];
  if (i < nd.end) {
    const double q[3] = {xs[i], ys[i], zs[i]};
    const double d2 = dist2_3(p, q);
    if (d2 < best) best = d2;
  }
  return best;
}

struct BuildScratch {
  AxisKey* keys = nullptr;
  double* tmp = nullptr;
  ~BuildScratch() {
    free(keys);
    free(tmp);
  }
};

}  // namespace

NearestIndex* nearest_index_build(const double* pts, const int32_t* contour, int32_t n) {
  if (n <= 0) return nullptr;
  NearestIndex* X = static_cast<NearestIndex*>(zalloc_or_fail(sizeof(NearestIndex), k_oom_nearest));
  try {
    X->pts = static_cast<double*>(alloc_or_fail(bytes_for(n, 3 * sizeof(double)), k_oom_nearest));
    // Every split makes two nodes of more than four points each.
    X->nodes = static_cast<NearestNode*>(
        alloc_or_fail(bytes_for(2 * static_cast<int64_t>(n) + 1, sizeof(NearestNode)),
                      k_oom_nearest));
    for (int32_t j = 0; j < n; ++j)
      memcpy(X->pts + 3 * static_cast<int64_t>(j), pts + 3 * static_cast<int64_t>(contour[j]),
             3 * sizeof(double));
    BuildScratch s;
    s.keys = static_cast<AxisKey*>(alloc_or_fail(bytes_for(n, sizeof(AxisKey)), k_oom_nearest));
    s.tmp = static_cast<double*>(alloc_or_fail(bytes_for(n, 3 * sizeof(double)), k_oom_nearest));
    Build b = {X, s.keys, s.tmp};
    X->nodes[0] = NearestNode{{0, 0, 0}, {0, 0, 0}, 0, n, -1};
    X->nnodes = 1;
    X->n = n;
    build_node(&b, 0);
    store_by_coordinate(X, &s.tmp);
  } catch (const RunFailure&) {
    nearest_index_free(X);
    throw;
  }
  return X;
}

void nearest_index_free(NearestIndex* X) {
  if (!X) return;
  free(X->pts);
  free(X->nodes);
  free(X);
}

double nearest_index_d2(const NearestIndex* X, const double* p) {
  double best = 1e300;
  // Depth-first, nearer child first; the tree is balanced, so its depth is
  // at most log2(n) + 1 < 40. Each node waits with the bound it was pushed
  // with, which a smaller best may have made too far by the time it is
  // taken.
  struct Pending {
    int32_t node;
    double bound;
  } stack[64];
  int depth = 0;
  stack[depth++] = Pending{0, box_bound(X->nodes[0], p)};
  while (depth > 0) {
    const Pending top = stack[--depth];
    if (top.bound >= best) continue;
    const NearestNode& nd = X->nodes[top.node];
    if (nd.left < 0) {
      best = leaf_min(X, nd, p, best);
      continue;
    }
    const Pending c0 = {nd.left, box_bound(X->nodes[nd.left], p)};
    const Pending c1 = {nd.left + 1, box_bound(X->nodes[nd.left + 1], p)};
    // Pushed far child first, so the near one is searched first.
    stack[depth++] = c0.bound <= c1.bound ? c1 : c0;
    stack[depth++] = c0.bound <= c1.bound ? c0 : c1;
  }
  return best;
}
