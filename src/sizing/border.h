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

// Distance from p to the nearest contour point; 1e150 when n <= 0. The
// same double with or without the index.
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

// Sets every NaN target of V from the distance to the border; parallel.
void targets_fill(const Border* B, Verts* V);

// Computes the border targets of the contour points into V, the ceiling,
// prints the target line and fills every vertex's target. The record
// returned borrows in's contour and points and owns its index: the caller
// releases it with border_free.
Border border_setup(const InputMesh* in, Verts* V);
