// Which side of the wall the material lies on: the created points, at their
// remeshed positions, vote with the sign of their offset from the closest
// wall face along its normal.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "drape/drape.h"
#include "mesh/fail.h"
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

struct VoteTally {
  int64_t sum;     // +1 per voter on the positive side, -1 per voter on the other
  int64_t voters;
};

VoteTally tally_votes(const Wallgrid* G, const Verts* V, int32_t np) {
  VoteTally t = {0, 0};
  for (int64_t v = np; v < V->count; ++v) {
    const double s = offset_from_wall(G, V->pos + 3 * v);
    // Points on the wall abstain; so does a NaN offset, which has no sign
    // and must not count as a voter.
    if (!(fabs(s) >= 1e-9)) continue;
    t.sum += s > 0 ? 1 : -1;
    t.voters += 1;
  }
  return t;
}

double side_of(const VoteTally& t) { return t.sum >= 0 ? 1.0 : -1.0; }

// The share of voters on the winning side, in percent; 0 without voters.
double agreement_of(const VoteTally& t) {
  const int64_t winners = t.voters + (t.sum < 0 ? -t.sum : t.sum);
  return t.voters ? 100.0 * static_cast<double>(winners) / (2.0 * static_cast<double>(t.voters))
                  : 0.0;
}

const char k_oom_layer[] = "memoire insuffisante (couche du contour)\n";

void* layer_alloc(int64_t count, size_t size) {
  return alloc_or_fail(bytes_for(count, size), k_oom_layer);
}

// What the layer vote holds, released on every way out.
struct LayerState {
  int64_t* first = nullptr;   // per wall point, plus one: its faces in `around`
  int32_t* around = nullptr;  // faces around each wall point
  double* reach = nullptr;    // per wall point: distance to the contour, NaN until needed
  uint8_t* taken = nullptr;   // per face: in the layer
  int32_t* queue = nullptr;   // the layer's faces, in the order they were reached
  int32_t* faces = nullptr;   // their corners, 3 per face
  Wallgrid grid = {};
  ~LayerState() {
    wallgrid_free(&grid);
    free(faces);
    free(queue);
    free(taken);
    free(reach);
    free(around);
    free(first);
  }
};

// The faces around each wall point, in face order.
void faces_around_points(LayerState* L, const Wallgrid* G) {
  L->first = static_cast<int64_t*>(layer_alloc(static_cast<int64_t>(G->np) + 1, sizeof(int64_t)));
  L->around = static_cast<int32_t*>(layer_alloc(3 * static_cast<int64_t>(G->nf), sizeof(int32_t)));
  for (int64_t v = 0; v <= G->np; ++v) L->first[v] = 0;
  const int64_t corners = 3 * static_cast<int64_t>(G->nf);
  for (int64_t k = 0; k < corners; ++k) L->first[G->faces[k] + 1] += 1;
  for (int64_t v = 0; v < G->np; ++v) L->first[v + 1] += L->first[v];
  // Filled backwards from each group's end, so that a group ends up in
  // ascending face order.
  for (int64_t k = corners - 1; k >= 0; --k)
    L->around[--L->first[G->faces[k] + 1]] = static_cast<int32_t>(k / 3);
}

double point_reach(LayerState* L, const Wallgrid* G, const Border* B, int32_t p) {
  if (std::isnan(L->reach[p])) L->reach[p] = border_nearest(B, G->pts + 3 * static_cast<int64_t>(p));
  return L->reach[p];
}

// Whether every corner of face f lies within `limit` of the contour.
bool face_within(LayerState* L, const Wallgrid* G, const Border* B, int32_t f, double limit) {
  for (int k = 0; k < 3; ++k)
    if (!(point_reach(L, G, B, G->faces[3 * static_cast<int64_t>(f) + k]) <= limit)) return false;
  return true;
}

// The farthest that a created point lies from the contour. A point lies no
// farther from the contour than the last point measured plus its distance
// to it; when that sum, raised by far more than the rounding of the three
// distances, stays within the farthest so far, the point cannot raise it
// and is not measured. (Past 1e-280 mm, the farthest so far also dwarfs
// the absolute rounding of subnormal distances.)
double cap_reach(const Border* B, const Verts* V, int32_t np) {
  double most = 0;
  const double* last = nullptr;
  double last_reach = 0;
  for (int64_t v = np; v < V->count; ++v) {
    const double* p = V->pos + 3 * v;
    if (last && most > 1e-280 && (last_reach + dist3(p, last)) * (1 + 1e-12) <= most) continue;
    const double d = border_nearest(B, p);
    last = p;
    last_reach = d;
    if (d > most) most = d;
  }
  return most;
}

// Floods the wall from the faces at the contour's points through shared
// corners, keeping to faces within the cap's reach of the contour, into
// L->queue; returns how many faces it took.
int32_t flood_layer(LayerState* L, const Wallgrid* G, const Border* B, double limit) {
  L->reach = static_cast<double*>(layer_alloc(G->np, sizeof(double)));
  for (int32_t p = 0; p < G->np; ++p) L->reach[p] = NAN;
  L->taken = static_cast<uint8_t*>(zalloc_or_fail(bytes_for(G->nf, 1), k_oom_layer));
  L->queue = static_cast<int32_t*>(layer_alloc(G->nf, sizeof(int32_t)));
  int32_t count = 0;
  auto take_faces_at = [&](int32_t p, bool any) {
    for (int64_t k = L->first[p]; k < L->first[p + 1]; ++k) {
      const int32_t f = L->around[k];
      if (L->taken[f] || !(any || face_within(L, G, B, f, limit))) continue;
      L->taken[f] = 1;
      L->queue[count++] = f;
    }
  };
  for (int32_t j = 0; j < B->n; ++j) take_faces_at(B->contour[j], true);
  for (int32_t head = 0; head < count; ++head)
    for (int k = 0; k < 3; ++k) take_faces_at(G->faces[3 * static_cast<int64_t>(L->queue[head]) + k], false);
  return count;
}

}  // namespace

double material_side(const Wallgrid* G, const Verts* V, int32_t np) {
  const VoteTally t = tally_votes(G, V, np);
  const double side = side_of(t);
  fprintf(stderr, "  cote matiere : signe %+.0f x normale, vote de %lld points remailles, %.1f%% d'accord\n",
          side, static_cast<long long>(t.voters), agreement_of(t));
  return side;
}

double material_side_on_layer(const Wallgrid* G, const Border* B, const Verts* V, int32_t np) {
  LayerState L;
  faces_around_points(&L, G);
  const int32_t nl = flood_layer(&L, G, B, cap_reach(B, V, np));
  L.faces = static_cast<int32_t*>(layer_alloc(3 * static_cast<int64_t>(nl), sizeof(int32_t)));
  for (int64_t i = 0; i < nl; ++i)
    for (int k = 0; k < 3; ++k) L.faces[3 * i + k] = G->faces[3 * static_cast<int64_t>(L.queue[i]) + k];
  wallgrid_fill(&L.grid, G->np, nl, G->pts, L.faces);
  const VoteTally t = tally_votes(&L.grid, V, np);
  const double agreement = agreement_of(t);
  fprintf(stderr,
          "  cote matiere : signe %+.0f x normale, vote de %lld points remailles sur la couche du "
          "contour (%d faces), %.1f%% d'accord\n",
          side_of(t), static_cast<long long>(t.voters), nl, agreement);
  if (agreement >= k_side_agreement_floor) return side_of(t);
  fprintf(stderr, "  cote matiere : accord sous %.0f%%, cote indecis, aucun point ne sera repousse\n",
          k_side_agreement_floor);
  return 0.0;
}
