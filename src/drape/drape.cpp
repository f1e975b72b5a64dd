#include "drape/drape.h"

#include "mesh/fail.h"
// Placeholder until the draping lands.
DrapeResult drape(int32_t, int32_t, const double*, const int32_t*, const Verts*, const Tris*,
                  const Border*, const Laplacian*, const double*) {
  fail(EXIT_BAD_INPUT, "mode non disponible : drapage\n");
}
