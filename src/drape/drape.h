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

void wallgrid_build(Wallgrid* G, int32_t np, int32_t nf, const double* pts, const int32_t* faces);
void wallgrid_free(Wallgrid* G);
void wall_closest(const Wallgrid* G, const double* q, double* closest, int32_t* face);

// The material side vote over the created points of V; prints its line and
// returns +1.0 or -1.0.
double material_side(const Wallgrid* G, const Verts* V, int32_t np);

struct Detection {
  int64_t ncross;
  int64_t nfar;
  double maxd;
};

int seg_tri_cross_t(const double* p, const double* q, const double* a, const double* b,
                    const double* c, double* t);

Detection drape_detect(const Wallgrid* G, const Border* B, const Tris* T, const double* draped,
                       int32_t* const* buffers, uint8_t* far_tri);

struct DrapeResult {
  double* draped;  // 3 per vertex of V
  double maxd;     // largest border distance of the last detection's piercing points
};

DrapeResult drape(int32_t np, int32_t nf, const double* pts, const int32_t* faces, const Verts* V,
                  const Tris* T, const Border* B, const Laplacian* lap, const double* faired);
