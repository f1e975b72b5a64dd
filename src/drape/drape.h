#pragma once
// Draping: the wall grid, the material side vote, the crossing detection
// and the push passes.
#include <cstdint>

#include "fair/fair.h"
#include "mesh/stores.h"
#include "sizing/border.h"

enum { CLOSEST_K = 32 };

struct Wallgrid {
  int32_t np;
  int32_t nf;
  const double* pts;     // borrowed
  const int32_t* faces;  // borrowed
  double* centroid;      // 3 per face
  double reach;
  double origin[3];
  double cell;
  int32_t nx, ny, nz;
  int32_t* start;  // ncells + 1
  int32_t* items;  // nf
};

// Builds the grid and prints its line. On exhausted memory it prints
// "memoire insuffisante (grille paroi)" and raises status 3, leaving G
// without any allocated array.
void wallgrid_build(Wallgrid* G, int32_t np, int32_t nf, const double* pts, const int32_t* faces);
// The same grid without the line, for a grid over part of the wall.
void wallgrid_fill(Wallgrid* G, int32_t np, int32_t nf, const double* pts, const int32_t* faces);
void wallgrid_free(Wallgrid* G);
// Closest wall face and point to q; face = -1 (closest untouched) when no
// face could be examined or no distance is finite.
void wall_closest(const Wallgrid* G, const double* q, double* closest, int32_t* face);

// The cell along one axis of n cells that holds a point `cells` cell widths
// past the origin: floor(cells) clamped to [0, n - 1], NaN giving 0. The
// clamp is done in floating point, before any conversion to an integer.
int32_t grid_axis_cell(double cells, int32_t n);

// Corner k (0, 1, 2 in face order) of wall face f.
const double* wall_corner(const Wallgrid* G, int32_t f, int k);

// n = (P1 - P0) x (P2 - P0) of wall face f, corners in face order; returns
// |n|.
double wall_face_normal(const Wallgrid* G, int32_t f, double* n);

// Whether a face normal of that length can be used as a direction: at least
// 1e-15 and finite (a cross product that overflowed has no direction).
bool normal_usable(double length);

// The material side vote over the created points of V; prints its line and
// returns +1.0 or -1.0.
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

struct Detection {
  int64_t ncross;
  int64_t nfar;
  double maxd;
};

int seg_tri_cross_t(const double* p, const double* q, const double* a, const double* b,
                    const double* c, double* t);

// One detection over all cap triangles, in parallel; `buffers` holds one
// candidate buffer of G->nf entries for each of omp_get_max_threads()
// threads as it stands when the call is made. Rewrites far_tri.
Detection drape_detect(const Wallgrid* G, const Border* B, const Tris* T, const double* draped,
                       int32_t* const* buffers, uint8_t* far_tri);

struct DrapeResult {
  double* draped;  // 3 per vertex of V
  double maxd;     // largest border distance of the last detection's piercing points
};

DrapeResult drape(int32_t np, int32_t nf, const double* pts, const int32_t* faces, const Verts* V,
                  const Tris* T, const Border* B, const Laplacian* lap, const double* faired);
