// Crossing detection: the cap triangles that pass through the wall, with
// the largest distance from the border of their piercing points. One loop
// over the triangles, shared out to the thread team on large caps;
// everything it shares is read-only except far_tri[i], written by the
// thread that handles triangle i.
#include <omp.h>

#include <cmath>

#include "app/params.h"
#include "drape/drape.h"
#include "mesh/team.h"
#include "mesh/vec3.h"

namespace {

// A wall corner within 1e-9 mm of a cap corner counts as shared.
const double k_shared2 = 1e-18;

struct TriangleCrossing {
  int64_t hits;  // piercing points found
  double dmax;   // largest border distance of a piercing point, >= 0
};

double longest_side(const double* A, const double* B, const double* C) {
  double L = dist3(A, B);
  const double bc = dist3(B, C), ca = dist3(C, A);
  if (bc > L) L = bc;
  if (ca > L) L = ca;
  return L;
}

// Faces whose centroid lies within r of m, from the cells that the box of
// half-width r around m overlaps; returns their number. Each face is filed
// in one cell, so none is gathered twice and G->nf entries always suffice.
int32_t gather_near_faces(const Wallgrid* G, const double* m, double r, int32_t* buf) {
  const int32_t n[3] = {G->nx, G->ny, G->nz};
  int32_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = grid_axis_cell((m[a] - r - G->origin[a]) / G->cell, n[a]);
    hi[a] = grid_axis_cell((m[a] + r - G->origin[a]) / G->cell, n[a]);
  }
  const double r2 = r * r;
  int32_t count = 0;
  // The faces of a row's cells lo[0]..hi[0] lie side by side in items.
  for (int32_t z = lo[2]; z <= hi[2]; ++z)
    for (int32_t y = lo[1]; y <= hi[1]; ++y) {
      const int32_t row = (z * G->ny + y) * G->nx;
      for (int32_t k = G->start[row + lo[0]]; k < G->start[row + hi[0] + 1]; ++k) {
        const int32_t f = G->items[k];
        if (dist2_3(G->centroid + 3 * static_cast<int64_t>(f), m) <= r2) buf[count++] = f;
      }
    }
  return count;
}

bool near_corner(const double* p, const double* const* corners) {
  double best = dist2_3(p, corners[0]);
  for (int k = 1; k < 3; ++k) {
    const double d2 = dist2_3(p, corners[k]);
    if (d2 < best) best = d2;
  }
  return best < k_shared2;
}

// Keeps, in order, the faces that share at most one corner with the cap
// triangle: a face along a cap edge meets it on that edge and is not a
// crossing.
int32_t drop_attached_faces(const Wallgrid* G, const double* const* corners, int32_t* buf,
                            int32_t count) {
  int32_t kept = 0;
  for (int32_t k = 0; k < count; ++k) {
    int shared = 0;
    for (int c = 0; c < 3; ++c) shared += near_corner(wall_corner(G, buf[k], c), corners);
    if (shared <= 1) buf[kept++] = buf[k];
  }
  return kept;
}

// Tests segment p-q against triangle a b c and, on a crossing, raises dmax
// to the border distance of the piercing point. The maximum ignores NaN, so
// it never depends on the order in which values arrive.
void test_segment(const Border* B, const double* p, const double* q, const double* a,
                  const double* b, const double* c, TriangleCrossing* out) {
  double t;
  if (!seg_tri_cross_t(p, q, a, b, c, &t)) return;
  double X[3];
  for (int k = 0; k < 3; ++k) X[k] = p[k] + t * (q[k] - p[k]);
  const double d = border_nearest(B, X);
  if (d > out->dmax) out->dmax = d;
  out->hits += 1;
}

TriangleCrossing triangle_crossing(const Wallgrid* G, const Border* B, const int32_t* tri,
                                   const double* draped, int32_t* buf) {
  TriangleCrossing out = {0, 0.0};
  const double* corners[3] = {draped + 3 * static_cast<int64_t>(tri[0]),
                              draped + 3 * static_cast<int64_t>(tri[1]),
                              draped + 3 * static_cast<int64_t>(tri[2])};
  const double *A = corners[0], *Bc = corners[1], *C = corners[2];
  double m[3];
  for (int k = 0; k < 3; ++k) m[k] = (A[k] + Bc[k] + C[k]) / 3;
  const double r = longest_side(A, Bc, C) * 0.6 + G->reach + 1e-6;
  int32_t count = gather_near_faces(G, m, r, buf);
  count = drop_attached_faces(G, corners, buf, count);
  for (int32_t i = 0; i < count; ++i) {
    const double* P[3] = {wall_corner(G, buf[i], 0), wall_corner(G, buf[i], 1),
                          wall_corner(G, buf[i], 2)};
    for (int k = 1; k <= 3; ++k) {
      const int j = k - 1, l = k % 3;
      test_segment(B, corners[j], corners[l], P[0], P[1], P[2], &out);
      test_segment(B, P[j], P[l], A, Bc, C, &out);
    }
  }
  return out;
}

// Adds one thread's part of the detection to the total. Integer sums and a
// maximum of non-NaN values: the merged result is the same whatever the
// number of threads and the order of the merges.
void merge_part(Detection* total, const Detection& part) {
  total->ncross += part.ncross;
  total->nfar += part.nfar;
  if (part.maxd > total->maxd) total->maxd = part.maxd;
}

}  // namespace

// The Moller-Trumbore segment-triangle test: the barycentric parameters u,
// v and the segment parameter t from one determinant, with no plane
// equation formed.
int seg_tri_cross_t(const double* p, const double* q, const double* a, const double* b,
                    const double* c, double* t) {
  double e1[3], e2[3], d[3], h[3], s[3], g[3];
  sub3(b, a, e1);
  sub3(c, a, e2);
  sub3(q, p, d);
  cross3(d, e2, h);
  const double det = dot3(e1, h);
  if (fabs(det) <= 1e-12) return 0;
  const double inv = 1 / det;
  sub3(p, a, s);
  const double u = dot3(s, h) * inv;
  if (!(u > 1e-6 && u < 0.999999)) return 0;
  cross3(s, e1, g);
  const double v = dot3(d, g) * inv;
  if (!(v > 1e-6)) return 0;
  if (!(u + v < 0.999999)) return 0;
  const double tt = dot3(e2, g) * inv;
  if (!(tt > 1e-6 && tt < 0.999999)) return 0;
  *t = tt;
  return 1;
}

Detection drape_detect(const Wallgrid* G, const Border* B, const Tris* T, const double* draped,
                       int32_t* const* buffers, uint8_t* far_tri) {
  Detection total = {0, 0, 0.0};
  const int64_t ntris = T->count;
  const double dbord = g_par.dbord;
  // Fewest triangles for which the thread team is started: below it the
  // whole detection takes less time than waking a team on a loaded machine.
  // The merged result is the same either way.
  const int64_t parallel_min = 16384;
  // Triangle i's crossing, tallied in the part of the thread handling it.
  const auto detect_one = [&](int64_t i, int32_t* buf, Detection* part) {
    const TriangleCrossing x = triangle_crossing(G, B, T->tris + 3 * i, draped, buf);
    far_tri[i] = x.hits > 0 && x.dmax > dbord;
    if (x.hits == 0) return;
    part->ncross += 1;
    part->nfar += far_tri[i];
    if (x.dmax > part->maxd) part->maxd = x.dmax;
  };
  if (!team_worth_starting(ntris, parallel_min)) {
    Detection part = {0, 0, -INFINITY};
    for (int64_t i = 0; i < ntris; ++i) detect_one(i, buffers[0], &part);
    merge_part(&total, part);
    return total;
  }
#pragma omp parallel
  {
    int32_t* buf = buffers[omp_get_thread_num()];
    Detection part = {0, 0, -INFINITY};
#pragma omp for schedule(dynamic, 64) nowait
    for (int64_t i = 0; i < ntris; ++i) detect_one(i, buf, &part);
#pragma omp critical
    merge_part(&total, part);
  }
  return total;
}
