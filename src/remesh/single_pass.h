#pragma once
// Single passes on scratch of their own, for the tests. The pipeline runs
// the same passes through the phases of remesh/passes.h, which share their
// scratch between passes.
#include <cstdint>

#include "remesh/passes.h"

// One flip sweep, as flip_pass_in on fresh scratch.
int64_t flip_pass(const Verts* V, Tris* T, const Keyset* K, int32_t np, int64_t* refused);

// One collapse pass, as one pass of collapse_phase; returns its collapses
// and adds its refusals to counts.
int64_t collapse_pass(Verts* V, Tris* T, const Border* B, int32_t np, CollapseCounts* counts);
