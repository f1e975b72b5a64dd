#pragma once
// The passes that remesh() chains, each with the record that owns its
// scratch. Every pass reads positions and targets from V and the triangles
// from T (three int32 corners each); any scratch it allocates is released
// before it returns or raises RunFailure.
#include <cstdint>

#include "mesh/stores.h"
#include "remesh/edges.h"
#include "sizing/border.h"

// Splits at its midpoint every edge of T longer than the mean target of its
// ends, contour edges (in K) excepted. Appends the midpoints to V (numbered
// from V->count in sorted edge order, targets filled from B) and replaces
// T's array by the rewritten triangles, children in parent order. Returns
// the number of edges split; T is untouched when it is 0.
int64_t split_pass(Verts* V, Tris* T, const Border* B, const Keyset* K);

// Records in the empty table E every edge of T with the first two triangles
// met on it (tri[0], tri[1], in list order), the number of triangles on it
// (ntri) and alive = 1.
void record_triangles(const Tris* T, Edgetab* E);

// The scratch of a run of flip sweeps over one cap, whose positions and
// triangle count flips do not change: the edge table (made for 3 x the
// triangle count, left empty after every sweep) and the smallest angle of
// every triangle in its stored corner order, which the sweeps keep up to
// date, so that only the triangles a flip rewrites are measured again.
struct FlipScratch {
  Edgetab E = {};
  double* angle = nullptr;  // one per triangle
  ~FlipScratch();
};

// Allocates the scratch for T and measures every triangle of it.
void flip_scratch_init(FlipScratch* s, const Verts* V, const Tris* T);

// One sweep of flips over T (rewritten in place; the triangle count stays)
// on scratch set up for T by flip_scratch_init and kept by the sweeps
// since. Reads V's positions, K and np. Returns the flips made; *refused
// receives those refused by the deviation test.
int64_t flip_pass_in(FlipScratch* s, const Verts* V, Tris* T, const Keyset* K, int32_t np,
                     int64_t* refused);

// Up to Params.flip_passes sweeps, stopping after one that flips nothing;
// adds the flips and refusals to *flips and *refused.
void flip_loop(const Verts* V, Tris* T, const Keyset* K, int32_t np, int64_t* flips,
               int64_t* refused);

struct CollapseCounts {
  int64_t collapses;
  int64_t topo;
  int64_t geo;
  int64_t len;
};

struct CollapseCand {
  double len;
  int32_t a;
  int32_t b;
};

// Up to Params.collapse_passes collapse passes, stopping after one that
// collapses nothing. Moves kept ends in V (position, base, target), leaves
// removed ends unreferenced in V and replaces T's array. Returns the summed
// counters.
CollapseCounts collapse_phase(Verts* V, Tris* T, const Border* B, int32_t np);
int cmp_cand(const void* x, const void* y);
int cmp_pair(const void* x, const void* y);

// Drops the created vertices (index >= np) that no triangle uses and
// renumbers the rest, in order, right after the wall points; moves their
// position, target and base and rewrites T's corners in place. Raises
// RunFailure with status 4 when a corner has no new index.
void compact_mesh(Verts* V, Tris* T, int32_t np);

// Prints the target range line and the closing remesh line, with the time
// since t0; reads V and T only.
void remesh_report(const Verts* V, const Tris* T, int32_t np, double t0);
int cmp_double(const void* x, const void* y);
