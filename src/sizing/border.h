#pragma once
// The target edge-length field: border targets on the contour, linear growth
// with the distance to the contour, and a ceiling.
#include <cstdint>

#include "io/meshio.h"
#include "mesh/stores.h"

// The contour points in a tree of boxes, for nearest-point queries in
// logarithmic time (sizing/nearest.cpp).
struct NearestIndex;

struct Border {
  int32_t n;               // contour points
  const int32_t* contour;  // wall point indices, input order (borrowed)
  const double* pts;       // the wall points as read (borrowed)
  double ceiling;          // ceiling of the target edge length, mm
  // The contour points indexed for border_nearest, owned (border_free);
  // without it the query examines every contour point.
  NearestIndex* index = nullptr;
};

// Distance from p (3 doubles) to the nearest contour point of B; 1e150
// when n <= 0. The same double with or without the index. Reads B only.
double border_nearest(const Border* B, const double* p);

// The index of the n points pts[contour[j]]; null when n <= 0. Raises
// RunFailure with nothing allocated when memory runs out. The caller frees
// it with nearest_index_free.
NearestIndex* nearest_index_build(const double* pts, const int32_t* contour, int32_t n);
void nearest_index_free(NearestIndex* X);
// The smallest squared distance from p to an indexed point (1e300 at most),
// exactly as the brute-force minimum over every point gives it.
double nearest_index_d2(const NearestIndex* X, const double* p);

// Releases B's index; B stays usable without it.
void border_free(Border* B);

// Writes target[i] = min(base[i] + grad x border_nearest(pos[i]), ceiling)
// for every vertex i < V->count whose target is NaN, and leaves the others;
// reads V->pos, V->base and g_par.grad. One OpenMP loop over the vertices,
// each iteration writing only its own vertex's target, so the result does
// not depend on the thread count. Allocates nothing.
void targets_fill(const Border* B, Verts* V);

// Reads in's wall points, faces, contour and cap, and g_par (rim, grad,
// far, far_ratio). Writes base (the border target: mean length of the wall
// edges at the point, at least rim) and a NaN target into V for each
// contour point, prints the target line, then fills every vertex's target
// with targets_fill. The record returned borrows in->contour and in->pts
// (they must outlive it) and owns its index: the caller releases it with
// border_free. Its scratch (three arrays of np entries) is released on
// every path; a shortage ends the run with "memoire insuffisante (cibles
// de bord)".
Border border_setup(const InputMesh* in, Verts* V);
