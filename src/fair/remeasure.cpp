// The third-order fairing's second measure of its operator (see
// fairing_step in fair.h).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/params.h"
#include "fair/fair.h"
#include "mesh/fail.h"
#include "mesh/vec3.h"
#include "remesh/measures.h"

namespace {

const char k_oom_remeasure[] = "memoire insuffisante (lissage)\n";

// What the two solves hold; released on every way out. They share one
// scratch, and so one factor: the second system has the first's pattern.
struct Remeasure {
  FairScratch fair = {};
  Laplacian again = {};
  double* first = nullptr;
  double* second = nullptr;
  double* normal = nullptr;
  double* moved = nullptr;
  ~Remeasure() {
    fair_scratch_free(&fair);
    laplacian_free(&again);
    free(first);
    free(second);
    free(normal);
    free(moved);
  }
};

// Per vertex, the sum of the normals of its triangles at pos, each as
// long as twice the triangle's area; in triangle order.
void vertex_normals(const Tris* T, const double* pos, double* normal) {
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    double n[3];
    tri_normal3(pos + 3 * static_cast<int64_t>(c[0]), pos + 3 * static_cast<int64_t>(c[1]),
                pos + 3 * static_cast<int64_t>(c[2]), n);
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) normal[3 * static_cast<int64_t>(c[k]) + a] += n[a];
  }
}

// moved = first, each created point moved by `share` of the part of its
// motion to `second` along its normal; a point without a normal stays.
void keep_normal_motion(const Verts* V, int32_t np, const double* normal, const double* first,
                        const double* second, double share, double* moved) {
  memcpy(moved, first, bytes_for(V->count, 3 * sizeof(double)));
  for (int64_t v = np; v < V->count; ++v) {
    const double* m = normal + 3 * v;
    const double len = norm3(m);
    if (!(len > 0.0)) continue;
    double d[3];
    sub3(second + 3 * v, first + 3 * v, d);
    const double along = share * (dot3(d, m) / len);
    for (int a = 0; a < 3; ++a) moved[3 * v + a] += along * (m[a] / len);
  }
}

const double* corner(const double* pos, const int32_t* t, int k) {
  return pos + 3 * static_cast<int64_t>(t[k]);
}

// The smallest angle of the triangles at pos, radians.
double smallest_angle(const Tris* T, const double* pos) {
  double least = INFINITY;
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    const double a = tri_min_angle(corner(pos, c, 0), corner(pos, c, 1), corner(pos, c, 2));
    if (a < least) least = a;
  }
  return least;
}

// Whether smallest_angle(T, pos) >= floor, without its arc cosines where
// the cosines tell: a triangle surely below the floor ends the search, and
// only those too close to it to tell are measured. (An angle that is not a
// number lowers no smallest angle, and fails no floor here either.)
bool no_angle_below(const Tris* T, const double* pos, double floor) {
  const double floor_cosine = cos(floor);
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    const CornerCosines m = tri_corner_cosines(corner(pos, c, 0), corner(pos, c, 1), corner(pos, c, 2));
    const int side = compare_to_floor(m, floor_cosine);
    if (side < 0 || (side == 0 && min_angle_from(m) < floor)) return false;
  }
  return true;
}

// Whether every triangle faces at `after` the way it does at `before`.
bool faces_kept(const Tris* T, const double* before, const double* after) {
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    double n0[3], n1[3];
    tri_normal3(corner(before, c, 0), corner(before, c, 1), corner(before, c, 2), n0);
    tri_normal3(corner(after, c, 0), corner(after, c, 1), corner(after, c, 2), n1);
    if (!(dot3(n0, n1) > 0.0)) return false;
  }
  return true;
}

}  // namespace

double* fairing_step(Laplacian* lap, const Verts* V, const Tris* T, const InputMesh* in) {
  Remeasure st;
  st.first = smoothing_step(&st.fair, lap, V, in->np);
  if (fairing_order() != 3) {
    double* faired = st.first;
    st.first = nullptr;
    return faired;
  }
  Verts curved = *V;  // the same store, read at the first patch's positions
  curved.pos = st.first;
  st.again = fairing_operator(&curved, T, in);
  char label[80];
  snprintf(label, sizeof label, "lissage remesure (rayon %g mm)", g_par.radius);
  st.second = smoothing_from(&st.fair, &st.again, V, in->np, st.first, label);
  st.normal = static_cast<double*>(zalloc_or_fail(bytes_for(V->count, 3 * sizeof(double)),
                                                  k_oom_remeasure));
  vertex_normals(T, st.first, st.normal);
  st.moved = static_cast<double*>(alloc_or_fail(bytes_for(V->count, 3 * sizeof(double)),
                                                k_oom_remeasure));
  // Where the patch bends sharply the normals of neighbouring points part,
  // and their moves can close a triangle: the largest share of the move
  // that lowers no angle below the first patch's smallest and turns no
  // triangle over is kept, or none.
  const double floor_angle = smallest_angle(T, st.first);
  for (const double share : {1.0, 0.5, 0.25}) {
    keep_normal_motion(V, in->np, st.normal, st.first, st.second, share, st.moved);
    if (no_angle_below(T, st.moved, floor_angle) && faces_kept(T, st.first, st.moved)) {
      std::swap(st.first, st.moved);
      break;
    }
  }
  laplacian_free(lap);
  *lap = st.again;
  st.again = Laplacian{};
  double* faired = st.first;
  st.first = nullptr;
  return faired;
}
