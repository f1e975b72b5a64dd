// The uniform grid over the wall faces, filed by centroid, and the
// closest-point query that walks it ring by ring.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "drape/drape.h"
#include "mesh/vec3.h"
#include "mesh/fail.h"
#include "remesh/measures.h"

namespace {

const char k_oom_grid[] = "memoire insuffisante (grille paroi)\n";

// Largest number of cell widths along an axis: 127, so at most 128 cells.
const double k_max_widths = 127.0;

// Centroids of all faces into G->centroid, with their bounding box, and the
// largest centroid-to-own-corner distance.
void face_centroids(Wallgrid* G, double* lo, double* hi) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = INFINITY;
    hi[a] = -INFINITY;
  }
  double reach2 = 0;
  for (int32_t f = 0; f < G->nf; ++f) {
    const double* p0 = wall_corner(G, f, 0);
    const double* p1 = wall_corner(G, f, 1);
    const double* p2 = wall_corner(G, f, 2);
    double* c = G->centroid + 3 * static_cast<int64_t>(f);
    for (int a = 0; a < 3; ++a) {
      c[a] = (p0[a] + p1[a] + p2[a]) / 3;
      if (c[a] < lo[a]) lo[a] = c[a];
      if (c[a] > hi[a]) hi[a] = c[a];
    }
    const double* corners[3] = {p0, p1, p2};
    for (const double* p : corners) {
      const double d2 = dist2_3(c, p);
      if (d2 > reach2) reach2 = d2;
    }
  }
  // An empty wall gets one empty cell at the origin.
  if (G->nf <= 0)
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = 0;
  G->reach = sqrt(reach2);
}

// Cell size and counts from the centroids' extents. The count along an axis
// is clamped in floating point: an extent that overflowed (inf, or inf - inf
// = NaN, from coordinates near the double range) gives one cell instead of
// an out-of-range conversion. For finite extents the cell cap already keeps
// extent / cell within 127 up to rounding, so the clamp changes nothing.
void grid_shape(Wallgrid* G, const double* lo, const double* hi) {
  double extent[3];
  for (int a = 0; a < 3; ++a) extent[a] = hi[a] - lo[a];
  G->cell = 2 * G->reach;
  if (!(G->cell > 0)) G->cell = 1.0;
  double widest = extent[0];
  if (extent[1] > widest) widest = extent[1];
  if (extent[2] > widest) widest = extent[2];
  if (widest / G->cell > k_max_widths) G->cell = widest / k_max_widths;
  int32_t* counts[3] = {&G->nx, &G->ny, &G->nz};
  for (int a = 0; a < 3; ++a) {
    G->origin[a] = lo[a];
    double widths = extent[a] / G->cell;
    if (!(widths >= 0)) widths = 0;
    if (widths > k_max_widths) widths = k_max_widths;
    *counts[a] = static_cast<int32_t>(widths) + 1;
  }
}

int32_t cell_of_point(const Wallgrid* G, const double* p) {
  const int32_t ix = grid_axis_cell((p[0] - G->origin[0]) / G->cell, G->nx);
  const int32_t iy = grid_axis_cell((p[1] - G->origin[1]) / G->cell, G->ny);
  const int32_t iz = grid_axis_cell((p[2] - G->origin[2]) / G->cell, G->nz);
  return (iz * G->ny + iy) * G->nx + ix;  // below 128^3: fits int32
}

// The filing's per-face cells and per-cell fill counts, released on every
// way out of file_faces.
struct FilingScratch {
  int32_t* cell_of = nullptr;  // nf
  int32_t* fill = nullptr;     // ncells
  ~FilingScratch() {
    free(cell_of);
    free(fill);
  }
};

int32_t* grid_array(int64_t count, bool zeroed) {
  const size_t bytes = bytes_for(count, sizeof(int32_t));
  return static_cast<int32_t*>(zeroed ? zalloc_or_fail(bytes, k_oom_grid)
                                      : alloc_or_fail(bytes, k_oom_grid));
}

// Files every face in the cell of its centroid: counts per cell, prefix
// sums into start, then the faces in index order (so ascending within a
// cell).
void file_faces(Wallgrid* G) {
  const int64_t ncells = static_cast<int64_t>(G->nx) * G->ny * G->nz;
  G->start = grid_array(ncells + 1, true);
  G->items = grid_array(G->nf, false);
  FilingScratch s;
  s.cell_of = grid_array(G->nf, false);
  s.fill = grid_array(ncells, true);
  int32_t* start = G->start;
  for (int32_t f = 0; f < G->nf; ++f) {
    const int32_t c = cell_of_point(G, G->centroid + 3 * static_cast<int64_t>(f));
    s.cell_of[f] = c;
    start[c + 1] += 1;
  }
  for (int64_t c = 0; c < ncells; ++c) start[c + 1] += start[c];
  for (int32_t f = 0; f < G->nf; ++f) {
    const int32_t c = s.cell_of[f];
    G->items[start[c] + s.fill[c]] = f;
    s.fill[c] += 1;
  }
}

struct Candidate {
  int32_t face;
  double d2;  // squared distance from the query to the face's centroid
};

// The CLOSEST_K nearest centroids seen so far, ascending; a newcomer goes
// after the entries at its own distance, so ties keep the earlier face.
struct CandidateList {
  Candidate at[CLOSEST_K];
  int count;
};

void offer(CandidateList* L, int32_t face, double d2) {
  int j;
  if (L->count < CLOSEST_K) {
    j = L->count++;
  } else {
    if (!(d2 < L->at[CLOSEST_K - 1].d2)) return;
    j = CLOSEST_K - 1;
  }
  while (j > 0 && L->at[j - 1].d2 > d2) {
    L->at[j] = L->at[j - 1];
    --j;
  }
  L->at[j] = Candidate{face, d2};
}

void offer_cell(const Wallgrid* G, int32_t c, const double* q, CandidateList* L) {
  for (int32_t k = G->start[c]; k < G->start[c + 1]; ++k) {
    const int32_t f = G->items[k];
    offer(L, f, dist2_3(q, G->centroid + 3 * static_cast<int64_t>(f)));
  }
}

int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t iabs(int32_t a) { return a < 0 ? -a : a; }

// Offers the faces of every cell at Chebyshev offset exactly r from the
// query cell (ix, iy, iz) that lies inside the grid; z outermost, then y,
// then x, each ascending.
void offer_ring(const Wallgrid* G, const int32_t* qc, int32_t r, const double* q,
                CandidateList* L) {
  const int32_t ix = qc[0], iy = qc[1], iz = qc[2];
  for (int32_t z = imax(iz - r, 0); z <= imin(iz + r, G->nz - 1); ++z)
    for (int32_t y = imax(iy - r, 0); y <= imin(iy + r, G->ny - 1); ++y) {
      const int32_t row = (z * G->ny + y) * G->nx;
      if (iabs(z - iz) == r || iabs(y - iy) == r) {
        for (int32_t x = imax(ix - r, 0); x <= imin(ix + r, G->nx - 1); ++x)
          offer_cell(G, row + x, q, L);
      } else {
        if (ix - r >= 0) offer_cell(G, row + ix - r, q, L);
        if (ix + r < G->nx) offer_cell(G, row + ix + r, q, L);
      }
    }
}

}  // namespace

const double* wall_corner(const Wallgrid* G, int32_t f, int k) {
  return G->pts + 3 * static_cast<int64_t>(G->faces[3 * static_cast<int64_t>(f) + k]);
}

int32_t grid_axis_cell(double cells, int32_t n) {
  if (!(cells >= 0)) return 0;  // negative or NaN
  if (cells >= n - 1) return n - 1;
  return static_cast<int32_t>(cells);  // truncation = floor for cells >= 0
}

double wall_face_normal(const Wallgrid* G, int32_t f, double* n) {
  tri_normal3(wall_corner(G, f, 0), wall_corner(G, f, 1), wall_corner(G, f, 2), n);
  return norm3(n);
}

bool normal_usable(double length) { return length >= 1e-15 && std::isfinite(length); }

void wallgrid_build(Wallgrid* G, int32_t np, int32_t nf, const double* pts, const int32_t* faces) {
  const double t0 = omp_get_wtime();
  wallgrid_fill(G, np, nf, pts, faces);
  fprintf(stderr, "  grille paroi : %d x %d x %d cellules de %.2f mm, %.2f s\n", G->nx, G->ny,
          G->nz, G->cell, omp_get_wtime() - t0);
}

void wallgrid_fill(Wallgrid* G, int32_t np, int32_t nf, const double* pts, const int32_t* faces) {
  *G = Wallgrid{};
  G->np = np;
  G->nf = nf;
  G->pts = pts;
  G->faces = faces;
  // A build that fails part-way leaves nothing allocated.
  try {
    G->centroid =
        static_cast<double*>(alloc_or_fail(bytes_for(nf, 3 * sizeof(double)), k_oom_grid));
    double lo[3], hi[3];
    face_centroids(G, lo, hi);
    grid_shape(G, lo, hi);
    file_faces(G);
  } catch (const RunFailure&) {
    wallgrid_free(G);
    throw;
  }
}

void wallgrid_free(Wallgrid* G) {
  free(G->centroid);
  free(G->start);
  free(G->items);
  G->centroid = nullptr;
  G->start = nullptr;
  G->items = nullptr;
}

void wall_closest(const Wallgrid* G, const double* q, double* closest, int32_t* face) {
  int32_t qc[3];
  const int32_t n[3] = {G->nx, G->ny, G->nz};
  int32_t rmax = 0;
  for (int a = 0; a < 3; ++a) {
    qc[a] = grid_axis_cell((q[a] - G->origin[a]) / G->cell, n[a]);
    rmax = imax(rmax, imax(qc[a], n[a] - 1 - qc[a]));
  }

  CandidateList L;
  L.count = 0;
  for (int32_t r = 0; r <= rmax; ++r) {
    offer_ring(G, qc, r, q, &L);
    const double ring = r * G->cell;
    if (L.count == CLOSEST_K && L.at[CLOSEST_K - 1].d2 <= ring * ring) break;
  }

  // Exact distances (closest_point_tri finds the closest point by the
  // region method: which of the triangle's face, edge and corner regions
  // the point lies in), nearest centroid first; only a strictly smaller
  // distance replaces the best, so the first of equally distant faces wins.
  // A face lies within `reach` of its centroid: once a centroid is farther
  // than the best distance plus reach, by a margin far above the rounding
  // of either, neither its face nor those of the farther ones can come
  // strictly closer, and they are not measured.
  *face = -1;
  double best = INFINITY;
  const double scale = 1.0 + fabs(q[0]) + fabs(q[1]) + fabs(q[2]) + G->reach;
  for (int k = 0; k < L.count; ++k) {
    const double centroid_distance = sqrt(L.at[k].d2);
    if (centroid_distance > best + G->reach + 1e-9 * (scale + centroid_distance)) break;
    const int32_t f = L.at[k].face;
    double x[3];
    closest_point_tri(q, wall_corner(G, f, 0), wall_corner(G, f, 1), wall_corner(G, f, 2), x);
    const double d = dist3(q, x);
    if (d < best) {
      best = d;
      *face = f;
      closest[0] = x[0];
      closest[1] = x[1];
      closest[2] = x[2];
    }
  }
}
