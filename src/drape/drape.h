#pragma once
// Draping: the wall grid, the material side vote, the crossing detection
// and the push passes.
//
// Positions are three doubles (x, y, z) per vertex of the store, wall
// points (indices below np) first.
#include <cstdint>

#include "fair/fair.h"
#include "io/meshio.h"
#include "mesh/stores.h"
#include "sizing/border.h"

// How many nearest face centroids wall_closest measures exactly.
enum { CLOSEST_K = 32 };

// A uniform grid of cubic cells over the wall faces, each face filed in the
// cell of its centroid. Owns centroid, start and items; borrows the wall.
struct Wallgrid {
  int32_t np;
  int32_t nf;
  const double* pts;     // borrowed
  const int32_t* faces;  // borrowed
  double* centroid;      // 3 per face
  double reach;          // largest distance from a face's centroid to its corners
  double origin[3];
  double cell;           // cell width, 2 * reach
  int32_t nx, ny, nz;
  int32_t* start;  // ncells + 1: faces of cell c are items[start[c] .. start[c + 1] - 1]
  int32_t* items;  // nf face indices
};

// Builds the grid over the nf faces (3 point indices each) of the np points
// pts, which it borrows and which must outlive it, and prints its line. On
// exhausted memory it prints "memoire insuffisante (grille paroi)" and
// raises status 3, leaving G without any allocated array. The caller frees
// G with wallgrid_free.
void wallgrid_build(Wallgrid* G, int32_t np, int32_t nf, const double* pts, const int32_t* faces);
// The same grid without the line, for a grid over part of the wall.
void wallgrid_fill(Wallgrid* G, int32_t np, int32_t nf, const double* pts, const int32_t* faces);
// Frees G's own arrays, built or zero-initialised.
void wallgrid_free(Wallgrid* G);
// Closest wall face and point to q (3 doubles): writes the face to *face and
// the point to closest (3 doubles); face = -1 (closest untouched) when no
// face could be examined or no distance is finite. Reads only the grid.
void wall_closest(const Wallgrid* G, const double* q, double* closest, int32_t* face);

// The cell along one axis of n cells that holds a point `cells` cell widths
// past the origin: floor(cells) clamped to [0, n - 1], NaN giving 0. The
// clamp is done in floating point, before any conversion to an integer.
int32_t grid_axis_cell(double cells, int32_t n);

// Corner k (0, 1, 2 in face order) of wall face f: 3 doubles of the
// borrowed points.
const double* wall_corner(const Wallgrid* G, int32_t f, int k);

// Writes n = (P1 - P0) x (P2 - P0) of wall face f, corners in face order (3
// doubles); returns |n|.
double wall_face_normal(const Wallgrid* G, int32_t f, double* n);

// Whether a face normal of that length can be used as a direction: at least
// 1e-15 and finite (a cross product that overflowed has no direction).
bool normal_usable(double length);

// The material side vote over the created points of V (indices np and up,
// remeshed positions): reads G and V, prints its line and returns +1.0 or
// -1.0, the side of the wall faces' normals the material lies on.
double material_side(const Wallgrid* G, const Verts* V, int32_t np);

// Share of voters, in percent, below which the vote on the contour's layer
// leaves the side undecided.
const double k_side_agreement_floor = 75.0;

// The vote of --side-vote 1: the created points vote against the contour's
// own layer of the wall only (the faces reached from the contour through
// shared corners without going farther from it than the farthest created
// point), so that a second layer close behind a thin part casts no vote.
// Prints its line; returns +1.0 or -1.0, or 0.0 (with a line saying that
// nothing will be pushed) when the agreement is below the floor.
double material_side_on_layer(const Wallgrid* G, const Border* B, const Verts* V, int32_t np);

// The outcome of one crossing detection.
struct Detection {
  int64_t ncross;  // cap triangles that cross the wall
  int64_t nfar;    // of which with a piercing point farther than dbord from the contour
  double maxd;     // largest contour distance of a piercing point, mm
};

// Whether segment p-q crosses triangle a b c (3 doubles each) strictly
// inside both, by the Moller-Trumbore test with margins of 1e-6 on the
// parameters; on a crossing writes the parameter along p-q to *t.
int seg_tri_cross_t(const double* p, const double* q, const double* a, const double* b,
                    const double* c, double* t);

// One detection over all cap triangles of T at the positions `draped`, in
// parallel; `buffers` holds one candidate buffer of G->nf entries for each
// of omp_get_max_threads() threads as it stands when the call is made
// (scratch, overwritten). Writes far_tri (one byte per cap triangle: 1 for
// a far crossing). Reads G, B, T and draped.
Detection drape_detect(const Wallgrid* G, const Border* B, const Tris* T, const double* draped,
                       int32_t* const* buffers, uint8_t* far_tri);

struct DrapeResult {
  double* draped;  // 3 per vertex of V; the caller frees it with free()
  double maxd;     // largest border distance of the last detection's piercing points
};

// The draping phase: builds the grid over the wall of `in` (borrowed for the
// call), takes the material-side vote on the remeshed positions V->pos,
// then alternates crossing detection and pushes of the created corners of
// far crossing triangles to a growing clearance, freezing them and
// re-fairing the free created points with lap (the operator of the run's
// fairings) anchored at V->pos. Reads in, V, T, B, lap and faired (3
// doubles per vertex of V, the smoothing's result); writes only the log and
// the result. Exhausted memory ends the run with status 3, all of its own
// arrays released.
DrapeResult drape(const InputMesh* in, const Verts* V, const Tris* T, const Border* B,
                  const Laplacian* lap, const double* faired);
