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

// The relaxation rounds alone (no splits, no flips: the triangles stay as
// they are) on the created points' positions in pos (3 doubles per vertex
// of V, read and written; V's own positions are not read), such as the
// faired ones: the fairing moves the created points after the clean-up,
// and where it draws a point onto the line of two others it makes a sliver
// again. At most Params.relax rounds, fewer when one moves nothing. Prints
// its line.
void relax_positions(const Verts* V, const Tris* T, int32_t np, double* pos);
