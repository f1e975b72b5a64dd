// The uniform grid over the wall faces, filed by centroid, and the
// closest-point query that walks it ring by ring.
#include <omp.h>

#include <algorithm>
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

// Room for the offers kept between two cuts.
enum { CANDIDATE_ROOM = 8 * CLOSEST_K };

// The offers of one query that may still be among its CLOSEST_K nearest
// centroids, in the order they were made, which breaks ties in distance:
// the earlier offer is the nearer. Offers go in unsorted; a cut keeps the
// CLOSEST_K nearest, and from then on an offer no nearer than the last of
// those (`bar`) cannot be among the CLOSEST_K nearest and stays out. So
// the CLOSEST_K nearest of the kept offers are always those of all the
// offers made. The distances are never NaN (see wall_closest).
struct CandidateList {
  Candidate at[CANDIDATE_ROOM];
  int count;
  bool cut;    // cut at least once: bar is set
  double bar;  // distance of the CLOSEST_K-th nearest at the last cut
};

// Keeps the CLOSEST_K nearest offers, in their order, and sets the bar to
// the distance of the last of them. Called when the room is full.
void cut_to_nearest(CandidateList* L) {
  double d2[CANDIDATE_ROOM];
  for (int k = 0; k < CANDIDATE_ROOM; ++k) d2[k] = L->at[k].d2;
  std::nth_element(d2, d2 + CLOSEST_K - 1, d2 + CANDIDATE_ROOM);
  const double bar = d2[CLOSEST_K - 1];
  int closer = 0;
  for (int k = 0; k < CANDIDATE_ROOM; ++k) closer += L->at[k].d2 < bar;
  // Of the offers at the bar itself, the earliest ones make up the count.
  int at_bar = CLOSEST_K - closer;
  int kept = 0;
  for (int k = 0; k < CANDIDATE_ROOM; ++k) {
    const Candidate c = L->at[k];
    if (c.d2 < bar || (c.d2 == bar && at_bar-- > 0)) L->at[kept++] = c;
  }
  L->count = kept;
  L->cut = true;
  L->bar = bar;
}

void offer(CandidateList* L, int32_t face, double d2) {
  if (L->cut && !(d2 < L->bar)) return;
  L->at[L->count++] = Candidate{face, d2};
  if (L->count == CANDIDATE_ROOM) cut_to_nearest(L);
}

// Whether the CLOSEST_K-th nearest centroid offered so far lies within
// sqrt(limit2), that is, whether CLOSEST_K offers do. The kept offers
// answer for all of them, since they hold the CLOSEST_K nearest.
bool kth_within(const CandidateList* L, double limit2) {
  if (L->count < CLOSEST_K) return false;
  int within = 0;
  for (int k = 0; k < L->count; ++k) within += L->at[k].d2 <= limit2;
  return within >= CLOSEST_K;
}

// Moves the nearest of entries k.. (the earliest of equally near ones) to
// place k, keeping the others in order: a step of a selection sort that
// leaves entries 0..k the k + 1 nearest, nearest first.
void bring_nearest_to(CandidateList* L, int k) {
  int best = k;
  for (int j = k + 1; j < L->count; ++j)
    if (L->at[j].d2 < L->at[best].d2) best = j;
  const Candidate c = L->at[best];
  for (int j = best; j > k; --j) L->at[j] = L->at[j - 1];
  L->at[k] = c;
}

// Drops, in order, the entries from k on whose centroid lies farther than
// `bound` from the query, with a margin of a few 1e-9 of it: the stop test
// of the exact distances, which bound leaves out of its right-hand side the
// term in the centroid's own distance, would refuse them and every farther
// one, and a smaller best distance only lowers the bound.
void drop_beyond(CandidateList* L, int k, double bound) {
  const double r = bound * (1 + 3e-9);
  const double limit2 = r * r;
  int kept = k;
  for (int j = k; j < L->count; ++j)
    if (!(L->at[j].d2 > limit2)) L->at[kept++] = L->at[j];
  L->count = kept;
}

// Offers the faces of cells x0..x1 of a row: their faces lie side by side
// in items, in that order.
inline void offer_cells(const Wallgrid* G, int32_t row, int32_t x0, int32_t x1, const double* q,
                        CandidateList* L) {
  for (int32_t k = G->start[row + x0]; k < G->start[row + x1 + 1]; ++k) {
    const int32_t f = G->items[k];
    offer(L, f, dist2_3(q, G->centroid + 3 * static_cast<int64_t>(f)));
  }
}

int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t iabs(int32_t a) { return a < 0 ? -a : a; }

// Offers the faces of every cell at Chebyshev offset exactly r from the
// query cell (ix, iy, iz) that lies inside the grid; z outermost, then y,
// then x, each ascending. Rows strictly inside the shell in z and y hold
// only their two cells at x offset r, and nothing when both lie outside
// the grid.
void offer_ring(const Wallgrid* G, const int32_t* qc, int32_t r, const double* q,
                CandidateList* L) {
  const int32_t ix = qc[0], iy = qc[1], iz = qc[2];
  const int32_t x0 = imax(ix - r, 0), x1 = imin(ix + r, G->nx - 1);
  const int32_t y0 = imax(iy - r, 0), y1 = imin(iy + r, G->ny - 1);
  const bool low_x = ix - r >= 0, high_x = ix + r < G->nx;
  for (int32_t z = imax(iz - r, 0); z <= imin(iz + r, G->nz - 1); ++z) {
    const int32_t plane = z * G->ny;
    for (int32_t y = y0; y <= y1; ++y) {
      const int32_t row = (plane + y) * G->nx;
      if (iabs(z - iz) == r || iabs(y - iy) == r) {
        offer_cells(G, row, x0, x1, q, L);
        continue;
      }
      if (!low_x && !high_x) {
        y = iy + r - 1;  // on to the shell's far row in y
        continue;
      }
      if (low_x) offer_cells(G, row, ix - r, ix - r, q, L);
      if (high_x) offer_cells(G, row, ix + r, ix + r, q, L);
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
  *face = -1;
  // A query with a coordinate that is not finite lies at an infinite or
  // NaN distance from every point of every face, and no distance is
  // smaller than infinity: no face. Past this test no centroid distance is
  // NaN (the centroids are finite or infinite, never NaN).
  if (!(std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]))) return;
  int32_t qc[3];
  const int32_t n[3] = {G->nx, G->ny, G->nz};
  int32_t rmax = 0;
  for (int a = 0; a < 3; ++a) {
    qc[a] = grid_axis_cell((q[a] - G->origin[a]) / G->cell, n[a]);
    rmax = imax(rmax, imax(qc[a], n[a] - 1 - qc[a]));
  }

  CandidateList L;
  L.count = 0;
  L.cut = false;
  for (int32_t r = 0; r <= rmax; ++r) {
    offer_ring(G, qc, r, q, &L);
    const double ring = r * G->cell;
    // The offers beyond the ring stay in the list: the CLOSEST_K nearest
    // lie within it, and every offer beyond it is farther than all of
    // those, so it is never taken before them nor ties with them (nor
    // outlives them in drop_beyond). Passing over them costs less than
    // sorting them out, whose branch is as good as random.
    if (kth_within(&L, ring * ring)) break;
  }
  // Exact distances (closest_point_tri finds the closest point by the
  // region method: which of the triangle's face, edge and corner regions
  // the point lies in) of the CLOSEST_K nearest centroids, nearest first,
  // taken in order as they are needed; only a strictly smaller distance
  // replaces the best, so the first of equally distant faces wins. A face
  // lies within `reach` of its centroid: once a centroid is farther than
  // the best distance plus reach, by a margin far above the rounding of
  // either, neither its face nor those of the farther ones can come
  // strictly closer, and they are not measured; each new best drops them
  // from the entries still to be taken.
  double best = INFINITY;
  const double scale = 1.0 + fabs(q[0]) + fabs(q[1]) + fabs(q[2]) + G->reach;
  for (int k = 0; k < CLOSEST_K && k < L.count; ++k) {
    bring_nearest_to(&L, k);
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
      drop_beyond(&L, k + 1, best + G->reach + 1e-9 * scale);
    }
  }
}
