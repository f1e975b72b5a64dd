// Which side of the wall the material lies on: the created points, at their
// remeshed positions, vote with the sign of their offset from the closest
// wall face along its normal.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "drape/drape.h"
#include "mesh/vec3.h"

namespace {

// The signed offset of q from its closest wall face along the face's unit
// normal, or NaN when q has no closest face or the face has no usable
// normal.
double offset_from_wall(const Wallgrid* G, const double* q) {
  double c[3];
  int32_t f;
  wall_closest(G, q, c, &f);
  if (f < 0) return NAN;
  double n[3];
  const double len = wall_face_normal(G, f, n);
  if (!normal_usable(len)) return NAN;
  double qc[3];
  sub3(q, c, qc);
  return dot3(qc, n) / len;
}

}  // namespace

double material_side(const Wallgrid* G, const Verts* V, int32_t np) {
  int64_t sum = 0, voters = 0;
  for (int64_t v = np; v < V->count; ++v) {
    const double s = offset_from_wall(G, V->pos + 3 * v);
    // Points on the wall abstain; so does a NaN offset, which has no sign
    // and must not count as a voter.
    if (!(fabs(s) >= 1e-9)) continue;
    sum += s > 0 ? 1 : -1;
    voters += 1;
  }
  const double side = sum >= 0 ? 1.0 : -1.0;
  const int64_t winners = voters + (sum < 0 ? -sum : sum);
  const double agreement =
      voters ? 100.0 * static_cast<double>(winners) / (2.0 * static_cast<double>(voters)) : 0.0;
  fprintf(stderr, "  cote matiere : signe %+.0f x normale, vote de %lld points remailles, %.1f%% d'accord\n",
          side, static_cast<long long>(voters), agreement);
  return side;
}
