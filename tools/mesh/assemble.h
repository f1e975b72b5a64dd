#pragma once
// Joining the wall of an input file and the cap of a run into one mesh.
#include <cstdint>
#include <vector>

#include "io/meshio.h"
#include "mesharrays.h"

// The np wall points followed by the created points (3 doubles each), so
// that the cap's indices apply unchanged.
std::vector<double> all_points(const InputMesh& in, const std::vector<double>& created);

// The wall faces followed by the cap triangles, over all_points. The cap's
// border is the contour, made of wall points, so where the wall had the
// opening the result is closed.
MeshArrays assemble_full(const InputMesh& in, const std::vector<double>& created,
                         const std::vector<int32_t>& cap);

// The cap alone, over the points it uses, renumbered densely in the order
// of their indices (its wall points, then the created points).
MeshArrays assemble_cap_only(const InputMesh& in, const std::vector<double>& created,
                             const std::vector<int32_t>& cap);
