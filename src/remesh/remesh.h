#pragma once
// The remesher: split, flip and collapse passes, compaction and report.
#include <cstdint>

#include "mesh/stores.h"
#include "remesh/edges.h"
#include "sizing/border.h"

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

// Euclidean distance between vertices a and b of a position array.
double vertex_distance(const double* pos, int64_t a, int64_t b);

// Seconds spent in each phase of a remesh, summed over its passes; the
// benchmark reads them.
struct RemeshPhaseTimes {
  double split;     // split passes, their target fills included
  double flip;      // both flip loops of every pass
  double collapse;  // collapse phases, their target fills included
  double compact;   // compaction and report
};

// Remeshes V and T in place; when times is given, it receives the time
// spent in each phase.
void remesh(Verts* V, Tris* T, const Border* B, const Keyset* K, int32_t np,
            RemeshPhaseTimes* times = nullptr);

int64_t split_pass(Verts* V, Tris* T, const Border* B, const Keyset* K);

// Up to Params.collapse_passes passes, stopping after one that collapses
// nothing; returns the summed counters.
CollapseCounts collapse_phase(Verts* V, Tris* T, const Border* B, int32_t np);
// One pass; returns its collapses and adds its refusals to counts.
int64_t collapse_pass(Verts* V, Tris* T, const Border* B, int32_t np, CollapseCounts* counts);
int cmp_cand(const void* x, const void* y);
int cmp_pair(const void* x, const void* y);

int64_t flip_pass(const Verts* V, Tris* T, const Keyset* K, int32_t np, int64_t* refused);
// flip_pass on a caller's empty edge table, made for 3 x T's triangle count
// and left empty again: calls in a row on one cap (whose triangle count
// flips do not change) share one table instead of each zeroing a fresh one.
int64_t flip_pass_in(Edgetab* E, const Verts* V, Tris* T, const Keyset* K, int32_t np,
                     int64_t* refused);

void compact_mesh(Verts* V, Tris* T, int32_t np);
// Prints the target range line and the closing remesh line.
void remesh_report(const Verts* V, const Tris* T, int32_t np, double t0);
int cmp_double(const void* x, const void* y);
