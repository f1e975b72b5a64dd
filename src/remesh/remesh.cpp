#include "remesh/remesh.h"
// Placeholder until the remesher lands.
void remesh(Verts*, Tris*, const Border*, const Keyset*, int32_t) {}
