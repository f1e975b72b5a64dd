#pragma once
// The remesher's entry point: what the run driver and the benchmark call.
// The passes it chains are declared in remesh/passes.h.
#include <cstdint>

#include "mesh/stores.h"
#include "remesh/edges.h"
#include "sizing/border.h"

// Time spent in each phase of a remesh, summed over its passes, as
// wall-clock seconds and as the process's processor seconds (all threads);
// the benchmark reads them.
struct PhaseSeconds {
  double split;     // split passes, their target fills included
  double flip;      // both flip loops of every pass
  double collapse;  // collapse phases, their target fills included
  double compact;   // compaction and report
};
struct RemeshPhaseTimes {
  PhaseSeconds wall;
  PhaseSeconds cpu;
};

// Remeshes the cap in place: pass after pass of splits, flips and
// collapses against the targets of V, then compaction and the report lines
// on standard error. Reads B and K (the contour edges) and np, the number
// of wall points (indices below np are never moved or removed). Rewrites
// V (created vertices appended, then compacted to follow the wall points)
// and T (replaced by the new triangle list); the caller still owns and
// frees both. When times is given, it receives the seconds of each phase.
// A failure raises RunFailure with nothing of the remesher's own left
// allocated.
void remesh(Verts* V, Tris* T, const Border* B, const Keyset* K, int32_t np,
            RemeshPhaseTimes* times = nullptr);
