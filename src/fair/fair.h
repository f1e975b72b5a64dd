#pragma once
// Fairing: the cotangent Laplacian of the cap and the conjugate-gradient
// solve of the spring system.
#include <cstdint>

#include "io/meshio.h"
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

// The operator the run's fairings use: laplacian_build over the cap for the
// membrane fairing; for the thin plate (g_par.fair_order 2) over the cap
// and the wall faces that touch the contour, so that the contour points'
// rows hold their whole ring and the patch is held tangent to the wall.
Laplacian fairing_operator(const Verts* V, const Tris* T, const InputMesh* in);
void laplacian_free(Laplacian* L);
int cmp_trip(const void* x, const void* y);

void smooth_matvec(const Laplacian* lap, const uint8_t* is_free, const double* x, double* y,
                   const int64_t* free_list, int64_t count, double weight);

// The rows of the thin-plate energy that one solve touches, and the values
// its products work through.
struct PlateRows {
  int64_t* rows;  // the vertices that are free or next to a free one, ascending
  int64_t count;
  double* h;      // per vertex: (L y)_r / area_r at the listed rows
};

// Lists into rows (room for lap->n) the vertices that are free or next to
// one of the count free vertices of free_list; mark is lap->n bytes of
// scratch. Returns how many were listed.
int64_t plate_rows(const Laplacian* lap, const int64_t* free_list, int64_t count, uint8_t* mark,
                   int64_t* rows);

// The thin-plate system (see plate.cpp), with weight the factor of the
// curvature term: y = K x on the listed free rows, reading x only at free
// vertices; b its right-hand side for coordinate c; plate_diagonal the
// diagonal entry of free vertex i.
void plate_matvec(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                  const double* x, double* y, const int64_t* free_list, int64_t count,
                  double weight);
void plate_rhs(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
               const double* anchor, const double* work, int c, const int64_t* free_list,
               int64_t count, double weight, double* b);
double plate_diagonal(const Laplacian* lap, int64_t i, double weight);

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
