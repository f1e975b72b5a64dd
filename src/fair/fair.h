#pragma once
// Fairing: the cotangent Laplacian of the cap and the solve, by a
// Jacobi-preconditioned conjugate gradient, of the spring system that ties
// the created points to their remeshed positions and to each other.
//
// Arrays of positions hold three doubles (x, y, z) per vertex of the store,
// wall points first; per-vertex arrays are indexed like the store.
#include <cstdint>

#include "io/meshio.h"
#include "mesh/stores.h"

// One matrix entry before compression.
struct Triplet {
  int32_t row;
  int32_t col;
  double val;
};

// The cotangent Laplacian with lumped areas, in compressed rows: entry
// w(i, j) = (cot a + cot b) / 2 of the angles opposite edge (i, j), each
// cotangent capped at +-10000 and 0 at a degenerate corner; symmetric. The
// record owns its five arrays; laplacian_free releases them.
struct Laplacian {
  int64_t* row_start;  // n + 1
  int32_t* col;        // per entry, ascending within a row
  double* val;         // per entry
  double* diag;        // n: row sums
  double* area;        // n: lumped areas (a third of each triangle at the vertex), mm^2
  int64_t n;
};

// Builds the operator of the T->count triangles of T over the V->count
// vertices of V (positions read; nothing written) and prints its log line.
// The caller owns the result and frees it with laplacian_free. Exhausted
// memory ends the run with status 3.
Laplacian laplacian_build(const Verts* V, const Tris* T);

// The order of the run's fairings: g_par.fair_order when it is 2 (thin
// plate) or 3 (curvature-continuous), else 1 (membrane).
int fairing_order();

// The operator the run's fairings use: laplacian_build over the cap for the
// membrane fairing; for the thin plate over the cap and the wall faces of
// `in` that touch its contour, so that the contour points' rows hold their
// whole ring and the patch is held tangent to the wall; for the third
// order over the cap and the wall faces within two rings of the contour
// (faces with a corner on it or on a wall point of a face that touches
// it), so that the rows one edge out from the contour are whole too. Reads
// V, T and in; the caller frees the result with laplacian_free.
Laplacian fairing_operator(const Verts* V, const Tris* T, const InputMesh* in);

// Frees the five arrays of L, built or zero-initialised, and zeroes it.
void laplacian_free(Laplacian* L);

// qsort comparator of Triplets: by row, then column, then value.
int cmp_trip(const void* x, const void* y);

// The membrane system's product: for each of the `count` vertices i listed
// in free_list, y_i = (diag_i weight + area_i) x_i - sum over the entries
// of row i whose column j is free of val weight x_j. Reads x only at free
// vertices (lap->n entries, is_free one byte per vertex); writes only the
// listed entries of y.
void smooth_matvec(const Laplacian* lap, const uint8_t* is_free, const double* x, double* y,
                   const int64_t* free_list, int64_t count, double weight);

// The rows of the thin-plate or third-order energy that one solve touches,
// and the values its products work through. Borrowed arrays (see
// FairScratch).
struct PlateRows {
  int64_t* rows;  // the vertices that are free or next to a free one, ascending
  int64_t count;
  double* h;      // per vertex: (L y)_r / area_r at the listed rows (third order: at the reach)
  int64_t* reach;  // third order: the rows and the vertices next to one, ascending
  int64_t reach_count;
  double* g;       // third order, per vertex: (L h)_r / area_r at the rows
};

// Lists into rows (room for lap->n) the vertices that are free or next to
// one of the count free vertices of free_list; mark is lap->n bytes of
// scratch, overwritten. Returns how many were listed.
int64_t plate_rows(const Laplacian* lap, const int64_t* free_list, int64_t count, uint8_t* mark,
                   int64_t* rows);

// The thin-plate system (the energy is written out in plate.cpp), with
// weight the factor of the curvature term. plate_matvec: y = K x on the
// `count` free rows of free_list, reading x only at free vertices and
// writing only those entries of y (and pr->h). plate_rhs: b of coordinate
// c (0, 1, 2) on the free rows, from the anchors of the free vertices and
// the positions in work of the fixed ones. plate_diagonal: K_ii of free
// vertex i.
void plate_matvec(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                  const double* x, double* y, const int64_t* free_list, int64_t count,
                  double weight);
void plate_rhs(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
               const double* anchor, const double* work, int c, const int64_t* free_list,
               int64_t count, double weight, double* b);
double plate_diagonal(const Laplacian* lap, int64_t i, double weight);

// The third-order system (energy in plate.cpp), in the same roles as the
// thin plate's three: triharmonic_matvec and triharmonic_rhs read h over
// pr->reach and g over pr->rows, and write those entries of pr->h and
// pr->g besides the free entries of y or b. triharmonic_diagonal works in
// h, lap->n doubles that must be 0 and are left so.
void triharmonic_matvec(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                        const double* x, double* y, const int64_t* free_list, int64_t count,
                        double weight);
void triharmonic_rhs(const Laplacian* lap, const uint8_t* is_free, const PlateRows* pr,
                     const double* anchor, const double* work, int c, const int64_t* free_list,
                     int64_t count, double weight, double* b);
double triharmonic_diagonal(const Laplacian* lap, int64_t i, double weight, double* h);

// The factorisation of the thin-plate or third-order (order 2, 3) system
// (cholesky.cpp). plate_factor_new: an empty one, null when memory fails;
// the caller frees it with plate_factor_free. plate_factorise: assembles
// the system over the f free vertices of free_list (reads the operator,
// is_free, lap->n bytes, and pr's rows) and factorises it into F, keeping
// F's ordering and symbolic analysis when F's last system had the same
// pattern, which gives the same factor as a fresh one; false when memory
// or the factorisation fails, and the conjugate gradient then solves
// instead. plate_factor_solve: x[c] = K^-1 b[c] for the three
// coordinates c at once, at the free vertices (b[c] and x[c] per vertex;
// only the free entries read or written), with the factor of the last
// plate_factorise that succeeded; each as a solve of it alone would give.
// False when memory fails.
struct PlateFactor;
PlateFactor* plate_factor_new();
// The fill-reducing order of the symmetric n x n matrix of this pattern
// (its lower triangle by compressed columns, rows ascending): per column,
// its place in elimination order, in new_index (n entries). False, with
// new_index as it was, when the ordering cannot be made (memory).
bool fill_reducing_order(int n, const int* col_start, const int* row, int* new_index);
bool plate_factorise(PlateFactor* F, const Laplacian* lap, const uint8_t* is_free,
                     const PlateRows* pr, const int64_t* free_list, int64_t f, int order,
                     double weight);
bool plate_factor_solve(const PlateFactor* F, const int64_t* free_list, int64_t f,
                        const double* const b[3], double* const x[3]);
void plate_factor_free(PlateFactor* F);

// Working storage of fairing solves over an operator of n vertices with at
// most nfree_max free ones: seven arrays of n doubles, the free-vertex and
// deviation lists and, for the thin plate and the third order, their row
// lists and the factor of their system, made at the first solve. A run of
// solves (the third order's two fairings, the draping's re-fairings) keeps
// one and reuses it instead of allocating it anew for each. Owned by its
// holder: fair_scratch_free releases it, built or zero-initialised.
struct FairScratch {
  double* x;  // iterate
  double* r;  // residual b - A x
  double* z;  // preconditioned residual
  double* p;  // search direction
  double* q;  // A p
  double* M;  // Jacobi preconditioner
  double* b;  // right-hand side, then where the best iterate is set aside
  int64_t* free_list;  // nfree_max + 1
  double* deviation;   // nfree_max + 1
  int64_t* plate_rows;   // n, orders 2 and 3
  double* plate_h;       // n, orders 2 and 3
  uint8_t* plate_mark;   // n, orders 2 and 3
  int64_t* plate_reach;  // n, order 3
  double* plate_g;       // n, order 3
  PlateFactor* factor;   // orders 2 and 3, from the first solve on
  int64_t n;
  int64_t nfree_max;
  int order;  // the fairing order it was built for (fairing_order())
};

// Allocates s for solves of the current fairing_order(); exhausted memory
// prints "memoire insuffisante (CG)" and ends the run with status 3, and
// whatever was allocated stays in s for fair_scratch_free.
void fair_scratch_init(FairScratch* s, int64_t n, int64_t nfree_max);
void fair_scratch_free(FairScratch* s);

// Solves the fairing system of the vertices marked in is_free (lap->n
// bytes; nfree of them, exactly the non-zero bytes, at most s->nfree_max)
// one coordinate at a time, with the Jacobi-preconditioned conjugate
// gradient: springs of the free vertices to `anchor` (3 doubles per
// vertex, read only) plus weight x the membrane energy, weight^2 x the
// thin-plate energy or weight^3 x the third-order one (fairing_order() 2
// or 3), the fixed vertices held at their
// positions in `work`. Reads `work` (the initial guess of the free
// vertices) and writes there the solved positions of the free vertices
// only. Prints the report line headed by `label`. Each coordinate keeps the
// iterate with the smallest residual it reached, also when the iteration
// breaks down, diverges or stagnates.
void fair_solve(FairScratch* s, const Laplacian* lap, const uint8_t* is_free,
                const double* anchor, double* work, int64_t nfree, const char* label,
                double weight);

// fair_solve with scratch of its own, allocated and freed within the call.
void fair_spring_cg(const Laplacian* lap, const uint8_t* is_free, const double* anchor,
                    double* work, int64_t nfree, const char* label, double weight);

// qsort comparator of doubles: -1, 0 or 1.
int cmp_double2(const void* a, const void* b);

// The smoothing step: every created vertex (index np and up) of V is free,
// anchored at its remeshed position, with weight radius^2. Reads lap and V;
// returns `faired`, a new array of 3 * V->count doubles (wall points
// copied, created points faired) that the caller frees with free(). Solves
// in s, which it initialises for V when it is zeroed and which must
// otherwise have been initialised for V (by an earlier smoothing).
double* smoothing_step(FairScratch* s, const Laplacian* lap, const Verts* V, int32_t np);

// smoothing_step started from `start` (3 * V->count doubles: the wall
// points' entries are copied to the result, the created points' are the
// solve's initial guess) and reported under `label`.
double* smoothing_from(FairScratch* s, const Laplacian* lap, const Verts* V, int32_t np,
                       const double* start, const char* label);

// The fairing of the smoothing step for the run's fairing order: for the
// membrane and the thin plate, smoothing_step over *lap. For the third
// order the operator, measured on the remeshed cap, which is about flat,
// misjudges the bending of the curved patch the solve gives; so it is
// measured again on that patch (the new operator replaces *lap, for the
// draping's re-fairings too) and the system solved once more from it, of
// which only the motion of each created point along its normal on the
// first patch is kept: the points then keep their places within the
// surface, where the sliver clean-up left the triangles round. Reads V, T
// and in; returns the faired positions (3 * V->count doubles, freed by the
// caller). Exhausted memory ends the run with status 3.
double* fairing_step(Laplacian* lap, const Verts* V, const Tris* T, const InputMesh* in);
