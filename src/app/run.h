#pragma once
// The run driver: the phase chain of a mode, and one whole run of the
// program from its argument vector.
#include "app/params.h"
#include "fair/fair.h"
#include "io/meshio.h"
#include "mesh/stores.h"
#include "remesh/edges.h"
#include "remesh/remesh.h"
#include "sizing/border.h"

// Wall-clock seconds of each phase of the chain (the benchmark reads them);
// a phase that did not run keeps 0.
struct ChainTimes {
  double setup;  // stores, contour key set, border targets and target fill
  double remesh;
  RemeshPhaseTimes remesh_phases;
  double operator_build;
  double smooth;
  double drape;
};

// Everything the phase chain makes, for the writer. It owns its arrays;
// B borrows the contour and the wall points of the input, which must
// outlive it. Start from a zeroed record and release it with chain_free.
struct ChainResult {
  Verts V;        // wall points, then the created points after the remesh
  Tris T;         // the remeshed cap
  Keyset K;       // the contour edges
  Border B;       // border record and ceiling
  Laplacian lap;  // held only while the fairing and draping run
  OutputExtras extras;  // faired and draped positions (null when not run)
};

// Runs the phases of `mode` on the read input, in order, each printing its
// own lines: the thread team, the stores, the contour key set, the border
// targets, the remesh, and when created points remain and the mode asks for
// them the operator, the smoothing and the draping. Fills *out as it goes,
// so that after a RunFailure chain_free still releases whatever was made.
// times, when not null, receives the phase timings.
void run_phases(const InputMesh* in, Mode mode, ChainResult* out, ChainTimes* times);

// Releases every array of r and zeroes it; a zeroed record is a no-op.
void chain_free(ChainResult* r);

// Runs pellumatic and returns the exit status (0, 2, 3 or 4). Every failure
// has printed its line on standard error by then.
int pellumatic_run(int argc, char** argv);
