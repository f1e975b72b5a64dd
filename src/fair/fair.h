#pragma once
// Fairing: the cotangent Laplacian of the cap and the conjugate-gradient
// solve of the spring system.
#include <cstdint>

#include "mesh/stores.h"

struct Triplet {
  int32_t row;
  int32_t col;
  double val;
};

struct Laplacian {
  int64_t* row_start;  // n + 1
  int32_t* col;        // per entry, ascending within a row
  double* val;         // per entry
  double* diag;        // n: row sums
  double* area;        // n: lumped areas, mm^2
  int64_t n;
};

Laplacian laplacian_build(const Verts* V, const Tris* T);
void laplacian_free(Laplacian* L);
int cmp_trip(const void* x, const void* y);

void smooth_matvec(const Laplacian* lap, const uint8_t* is_free, const double* x, double* y,
                   const int64_t* free_list, int64_t count, double weight);

// Solves the spring + weighted Laplacian system for the vertices marked in
// is_free (nfree of them, exactly the non-zero bytes), one coordinate at a
// time, and writes their positions into work; prints the report line. Each
// coordinate keeps the iterate with the smallest residual it reached, also
// when the iteration breaks down, diverges or stagnates.
void fair_spring_cg(const Laplacian* lap, const uint8_t* is_free, const double* anchor,
                    double* work, int64_t nfree, const char* label, double weight);
int cmp_double2(const void* a, const void* b);

// The smoothing step: returns `faired`, a new array of 3 * V->count doubles.
double* smoothing_step(const Laplacian* lap, const Verts* V, int32_t np);
