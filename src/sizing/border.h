#pragma once
// The target edge-length field: border targets on the contour, linear growth
// with the distance to the contour, and a ceiling.
#include <cstdint>

#include "io/meshio.h"
#include "mesh/stores.h"

struct Border {
  int32_t n;               // contour points
  const int32_t* contour;  // wall point indices, input order (borrowed)
  const double* pts;       // the wall points as read (borrowed)
  double ceiling;          // ceiling of the target edge length, mm
};

// Distance from p to the nearest contour point; 1e150 when n <= 0.
double border_nearest(const Border* B, const double* p);

// Sets every NaN target of V from the distance to the border; parallel.
void targets_fill(const Border* B, Verts* V);

// Computes the border targets of the contour points into V, the ceiling,
// prints the target line and fills every vertex's target.
Border border_setup(const InputMesh* in, Verts* V);
