#pragma once
// pellumatic's input for one opening of a wall mesh.
#include "io/meshio.h"
#include "loops.h"

// The wall (every point and triangle of the mesh, in the mesh's order),
// the loop as the contour, and the coarse cap of triangulate_loop over the
// contour points. The arrays are allocated like read_input's, for
// input_free.
InputMesh prepared_input(const MeshArrays& mesh, const Loop& loop);

// The same with the coarse cap given (triangles over mesh's points).
InputMesh prepared_input(const MeshArrays& mesh, const Loop& loop, const std::vector<int32_t>& cap);

// The coarse caps over a loop, triangles over mesh's points: of
// triangulate_loop, triangulate_loop_flat (empty where there is none) or
// triangulate_loop_roundest.
enum CoarseCap { CAP_LEAST_WEIGHT, CAP_FLAT, CAP_ROUNDEST };
std::vector<int32_t> coarse_cap(const MeshArrays& mesh, const Loop& loop, CoarseCap shape);

// The longest border the coarse cap is made for. Its triangulation costs
// about 0.1 ms of one core a point (a border of 1e5 points, 8 s): beyond
// this size a border is refused rather than left to run for minutes.
const size_t kCapMaxPoints = 100000;

// Fails with "bord %d trop long : %s, %zu points (au plus 100000)\n" and
// status 2 when the border is longer than kCapMaxPoints.
void require_cap_size(const char* wall, int32_t index, const Loop& loop);
