/*
 * Refuses a fairing request as an unavailable mode when the operator is asked for, while still
 * letting callers release a Laplacian record.
 */
#include "fair/fair.h"

#include <cstdlib>

#include "mesh/fail.h"
// Placeholder until the fairing lands.
Laplacian laplacian_build(const Verts*, const Tris*) {
  fail(EXIT_BAD_INPUT, "mode non disponible : lissage\n");
}
void laplacian_free(Laplacian* L) {
  // Null members are fine, since free ignores them; the reset below clears the dangling pointers,
  // so freeing twice does nothing.
  free(L->row_start); free(L->col); free(L->val); free(L->diag); free(L->area);
  *L = Laplacian{};
}
double* smoothing_step(const Laplacian*, const Verts*, int32_t) { return nullptr; }
void fair_spring_cg(const Laplacian*, const uint8_t*, const double*, double*, int64_t, const char*, double) {}
