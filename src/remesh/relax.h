#pragma once
// The opt-in sliver clean-up that follows the remesh (--relax N).
#include <cstdint>

#include "mesh/stores.h"
#include "remesh/edges.h"

// Splits the chords between wall points that border tooth slivers, where a
// created point makes the triangles rounder, then runs Params.relax rounds
// of a tangential relaxation of the created points and flip sweeps, fewer
// when a round moves and flips nothing. Never moves a wall point or touches
// a contour edge (in K), never lowers the cap's smallest angle; appends any
// new point to V and triangle to T. Prints its line.
void relax(Verts* V, Tris* T, const Keyset* K, int32_t np);
