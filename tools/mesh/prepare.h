#pragma once
// pellumatic's input for one opening of a wall mesh.
#include "io/meshio.h"
#include "loops.h"

// The wall (every point and triangle of the mesh, in the mesh's order),
// the loop as the contour, and the coarse cap of triangulate_loop over the
// contour points. The arrays are allocated like read_input's, for
// input_free.
InputMesh prepared_input(const MeshArrays& mesh, const Loop& loop);
