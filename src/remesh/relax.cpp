// Sliver clean-up after the remesh (--relax N, off by default). The remesh
// leaves thin triangles where the contour zigzags: a triangle whose three
// corners are wall points, with a chord between two of them, cannot be
// flipped or smoothed, since wall points never move and no flip joins two
// wall points. So the chords of such slivers are split first, which gives
// the tooth a created point, and then N rounds of a tangential relaxation of
// the created points followed by flips toward the max-min angle move every
// created point to where its triangles are roundest. Wall points keep their
// places and contour edges stay as they are. A move is kept only when it
// lowers no angle of the moved point's triangles below the smallest one
// they had and turns none of them over, so the cap's smallest angle never
// falls and no triangle loses its area or folds. Everything runs in index
// order on one thread: the result does not depend on the thread count.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "app/params.h"
#include "mesh/fail.h"
#include "mesh/vec3.h"
#include "remesh/measures.h"
#include "remesh/passes.h"
#include "remesh/relax.h"

namespace {

const double k_pi = 3.141592653589793;
// A triangle on a chord between two wall points whose smallest angle is
// below this (radians, 30 degrees) is a tooth sliver: its chord is split.
const double k_tooth_angle = k_pi / 6;
// Steps tried toward the relaxed position, as shares of the whole step.
const double k_steps[] = {1.0, 0.5, 0.25};
// A step shorter than this (mm) is not taken: the relaxation has settled
// there, and a round without any longer step nor any flip ends the rounds,
// however many were asked for.
const double k_settled = 1e-9;

const double* corner_pos(const Verts* V, const int32_t* t, int k) {
  return V->pos + 3 * static_cast<int64_t>(t[k]);
}

double triangle_min_angle(const Verts* V, const int32_t* t) {
  return tri_min_angle(corner_pos(V, t, 0), corner_pos(V, t, 1), corner_pos(V, t, 2));
}

// Inlined: a sweep sums each triangle's normal as soon as it is made, and
// from the registers it is made in, where a call would leave it in memory
// to be read back in pairs, which the processor cannot hand over from the
// single stores that wrote it until they are done.
__attribute__((always_inline)) inline void triangle_normal(const Verts* V, const int32_t* t,
                                                           double* n) {
  tri_normal3(corner_pos(V, t, 0), corner_pos(V, t, 1), corner_pos(V, t, 2), n);
}

// Angle at corner k of t, radians.
double corner_angle(const Verts* V, const int32_t* t, int k) {
  double u[3], w[3], c[3];
  sub3(corner_pos(V, t, (k + 1) % 3), corner_pos(V, t, k), u);
  sub3(corner_pos(V, t, (k + 2) % 3), corner_pos(V, t, k), w);
  cross3(u, w, c);
  return atan2(norm3(c), dot3(u, w));
}

// Position k (0, 1, 2) of the corner of t where its edge x -> y starts,
// read cyclically; -1 when t does not run from x to y.
int edge_start(const int32_t* t, int32_t x, int32_t y) {
  for (int k = 0; k < 3; ++k)
    if (t[k] == x && t[(k + 1) % 3] == y) return k;
  return -1;
}

// Splits edge x-y of triangle t at the created point m: t keeps the half
// from x and a new triangle takes the half toward y, both in t's corner
// order. The edge must run x -> y or y -> x in t.
void split_triangle_at(Tris* T, int64_t t, int32_t x, int32_t y, int32_t m) {
  int32_t* c = T->tris + 3 * t;
  int k = edge_start(c, x, y);
  if (k < 0) k = edge_start(c, y, x);
  const int32_t to = c[(k + 1) % 3], apex = c[(k + 2) % 3];
  c[(k + 1) % 3] = m;
  tris_push(T, m, to, apex);
}

// Appends a created point between wall points a and b, at pos.
int32_t add_point(Verts* V, int32_t a, int32_t b, const double* pos) {
  const int64_t m = V->count;
  verts_reserve(V, m + 1);
  for (int k = 0; k < 3; ++k) V->pos[3 * m + k] = pos[k];
  V->base[m] = 0.5 * (V->base[a] + V->base[b]);
  V->target[m] = 0.5 * (V->target[a] + V->target[b]);
  V->count = m + 1;
  return static_cast<int32_t>(m);
}

// The triangles on a chord a-b between wall points, as they were before
// its split: the one or two recorded in its edge slot.
struct ChordTris {
  int32_t count;
  int32_t tri[2];
  int32_t corners[2][3];
  double normal[2][3];
  double least;  // smallest angle of the two, radians
};

// Whether the chord of slot s is a tooth sliver's: on one or two
// triangles, each still holding it, one thinner than the tooth angle.
// Fills *c. A triangle without area (wall points in a row, as a straight
// stretch of contour gives) takes the other's normal as the way its
// children must face; the chord of a lone one is left alone.
bool tooth_chord(const Verts* V, const Tris* T, const EdgeSlot* s, int32_t a, int32_t b,
                 ChordTris* c) {
  const int n = slot_ntri(s);
  if (n < 1 || n > 2) return false;
  c->count = n;
  c->least = INFINITY;
  bool flat[2] = {false, false};
  for (int i = 0; i < n; ++i) {
    const int32_t* t = T->tris + 3 * static_cast<int64_t>(s->tri[i]);
    if (edge_start(t, a, b) < 0 && edge_start(t, b, a) < 0) return false;
    const double angle = triangle_min_angle(V, t);
    if (angle < c->least) c->least = angle;
    c->tri[i] = s->tri[i];
    for (int k = 0; k < 3; ++k) c->corners[i][k] = t[k];
    triangle_normal(V, t, c->normal[i]);
    flat[i] = !(angle > 1e-9);
  }
  for (int i = 0; i < n; ++i) {
    if (!flat[i]) continue;
    const int other = 1 - i;
    if (n < 2 || flat[other]) return false;
    for (int x = 0; x < 3; ++x) c->normal[i][x] = c->normal[other][x];
  }
  return c->least < k_tooth_angle;
}

// Where the chord's new point is tried, best first: the mean of the
// corners of its triangles, where the relaxation would take it, then the
// chord's midpoint.
int candidate_points(const Verts* V, const ChordTris& c, int32_t a, int32_t b, double out[2][3]) {
  double sum[3] = {0, 0, 0};
  int corners = 0;
  for (int i = 0; i < c.count; ++i)
    for (int k = 0; k < 3; ++k) {
      const int32_t v = c.corners[i][k];
      if (i > 0 && (v == a || v == b)) continue;
      for (int x = 0; x < 3; ++x) sum[x] += V->pos[3 * static_cast<int64_t>(v) + x];
      corners += 1;
    }
  for (int x = 0; x < 3; ++x) out[0][x] = sum[x] / corners;
  midpoint3(V->pos + 3 * static_cast<int64_t>(a), V->pos + 3 * static_cast<int64_t>(b), out[1]);
  return 2;
}

// Whether the children of the split, the chord's triangles in place and
// the ones appended from index `appended`, all face the way their parent
// did and are all rounder than the thinner parent.
bool children_better(const Verts* V, const Tris* T, const ChordTris& c, int64_t appended) {
  for (int i = 0; i < c.count; ++i) {
    const int32_t* kids[2] = {T->tris + 3 * static_cast<int64_t>(c.tri[i]), T->tris + 3 * (appended + i)};
    for (const int32_t* t : kids) {
      double n[3];
      triangle_normal(V, t, n);
      if (!(dot3(n, c.normal[i]) > 0)) return false;
      if (!(triangle_min_angle(V, t) > c.least + 1e-9)) return false;
    }
  }
  return true;
}

// Whether half the angle of every wall point facing the chord (the corner
// of each of its triangles off the chord, when that corner is a wall
// point) is above the triangles' smallest angle. The split's two children
// at such a corner share its angle, which no move changes, so once the
// fairing has drawn the cap flat one of them has at most half of it. A
// coarse cap folded at the chord (a tooth of the contour leaving the plane
// of the triangles beside it) makes the children look rounder than they
// will be: without this test a tooth of 7 degrees is split into two of 3.5
// after the fairing, where it would have stayed whole at 7.
bool split_pays_once_flat(const Verts* V, const ChordTris& c, int32_t a, int32_t b, int32_t np) {
  for (int i = 0; i < c.count; ++i) {
    int k = 0;
    while (c.corners[i][k] == a || c.corners[i][k] == b) ++k;
    if (c.corners[i][k] >= np) continue;
    if (!(0.5 * corner_angle(V, c.corners[i], k) > c.least + 1e-9)) return false;
  }
  return true;
}

// Splits chord a-b at the first candidate point whose children are better
// than the chord's triangles; returns false, with everything as it was,
// when none is.
bool split_chord(Verts* V, Tris* T, const ChordTris& c, int32_t a, int32_t b) {
  double at[2][3];
  const int tries = candidate_points(V, c, a, b, at);
  const int64_t appended = T->count;
  for (int k = 0; k < tries; ++k) {
    const int32_t m = add_point(V, a, b, at[k]);
    for (int i = 0; i < c.count; ++i) split_triangle_at(T, c.tri[i], a, b, m);
    if (children_better(V, T, c, appended)) return true;
    V->count -= 1;
    T->count = appended;
    for (int i = 0; i < c.count; ++i)
      for (int x = 0; x < 3; ++x) T->tris[3 * static_cast<int64_t>(c.tri[i]) + x] = c.corners[i][x];
  }
  return false;
}

// Splits every chord between two wall points (contour edges excepted) that
// borders a tooth sliver, in the order the triangles first meet the
// chords, where a new point makes the triangles rounder and would still
// once the cap is flat. Returns the number of chords split. Uses the empty
// table E (the flip loops' that follow: one table faulted in once) and
// leaves it empty.
int64_t split_tooth_chords(Verts* V, Tris* T, const Keyset* K, int32_t np, Edgetab* table) {
  Edgetab& E = *table;
  edgetab_fit(&E, expected_edges(T));
  record_triangles(T, &E);
  int64_t splits = 0;
  for (int64_t i = 0; i < E.count; ++i) {
    EdgeSlot* s = edgetab_at(&E, i);
    int32_t a, b;
    edge_ends(slot_key(s), &a, &b);
    if (b >= np || keyset_has(K, slot_key(s))) continue;
    ChordTris c;
    if (!tooth_chord(V, T, s, a, b, &c) || !split_pays_once_flat(V, c, a, b, np)) continue;
    if (split_chord(V, T, c, a, b)) splits += 1;
  }
  edgetab_clear(&E);
  return splits;
}

// The smallest angle of every triangle (radians), kept as it stands: a
// sweep reads each one several times for every corner, and it changes only
// where a corner moves, when the move that is kept has just measured it
// anew, or where a flip rewrites the triangle, which `corners` (those it
// was measured with) tells. Released on every way out.
struct TriangleAngles {
  double* angle = nullptr;
  int32_t* corners = nullptr;  // 3 per triangle
  int64_t count = 0;
  ~TriangleAngles() {
    free(angle);
    free(corners);
  }
};

// What the sweeps know of each point's last visit, so that a sweep passes
// over a point that its last visit left in place and whose star has not
// changed since: the same triangles at the same positions, with the same
// kept angles, give the same steps and verdicts, so the visit would leave
// it in place again. A star changes where one of its triangles' corners
// moves or where a flip rewrites one of them (for the corners before and
// after). Times are of one clock that every visit and change advances.
// Released on every way out.
struct VisitLog {
  // per vertex: when it last moved or a triangle at it was written, 0 before any visit
  int64_t* changed = nullptr;
  int64_t* still_at = nullptr;  // per vertex: when a visit last left it in place, -1 if none
  // per vertex: the star entry whose triangle last turned a tried position
  // down, where the next visit's tries start (see star_angles_pass)
  int32_t* lead = nullptr;
  int64_t clock = 0;
  ~VisitLog() {
    free(changed);
    free(still_at);
    free(lead);
  }
};

void visit_log_init(VisitLog* L, int64_t nv) {
  L->changed = static_cast<int64_t*>(xmalloc(bytes_for(nv, sizeof(int64_t))));
  L->still_at = static_cast<int64_t*>(xmalloc(bytes_for(nv, sizeof(int64_t))));
  L->lead = static_cast<int32_t*>(xmalloc(bytes_for(nv, sizeof(int32_t))));
  for (int64_t v = 0; v < nv; ++v) {
    L->changed[v] = 0;
    L->still_at[v] = -1;
    L->lead[v] = 0;
  }
}

// Every star with a corner of c has changed.
void stars_changed_at(VisitLog* L, const int32_t* c) {
  L->clock += 1;
  for (int k = 0; k < 3; ++k)
    if (c[k] >= 0) L->changed[c[k]] = L->clock;
}

// Brings A up to date with T at V's positions, which have not moved since
// the last call but by moves that updated A: measures the triangles that
// are new or whose corners changed, and notes those in L when given.
void angles_refresh(TriangleAngles* A, const Verts* V, const Tris* T, VisitLog* L = nullptr) {
  if (T->count != A->count) {
    A->angle = static_cast<double*>(xrealloc(A->angle, bytes_for(T->count, sizeof(double))));
    A->corners =
        static_cast<int32_t*>(xrealloc(A->corners, bytes_for(T->count, 3 * sizeof(int32_t))));
    for (int64_t k = 3 * A->count; k < 3 * T->count; ++k) A->corners[k] = -1;
    A->count = T->count;
  }
  for (int64_t t = 0; t < T->count; ++t) {
    const int32_t* c = T->tris + 3 * t;
    int32_t* m = A->corners + 3 * t;
    if (m[0] == c[0] && m[1] == c[1] && m[2] == c[2]) continue;
    if (L) {
      stars_changed_at(L, m);
      stars_changed_at(L, c);
    }
    A->angle[t] = triangle_min_angle(V, c);
    for (int k = 0; k < 3; ++k) m[k] = c[k];
  }
}

// The triangles around each vertex, in compressed rows, with the room for
// the normals of the largest star, and the triangles' angles (borrowed);
// released on every way out.
struct Stars {
  int64_t* start = nullptr;  // per vertex, plus one
  int32_t* tri = nullptr;    // triangle indices, ascending within a row
  int64_t* fill = nullptr;   // per vertex, while the rows are filled
  double* before = nullptr;  // 3 per triangle of the largest star
  double* angle = nullptr;   // per triangle: its smallest angle, radians
  CornerCosines* trial = nullptr;  // per triangle of the largest star: at a tried position
  ~Stars() {
    free(start);
    free(tri);
    free(fill);
    free(before);
    free(trial);
  }
};

// The stars of T, whose triangles' angles A holds up to date; the
// triangles that changed since A was last brought up to date are noted in
// L.
void stars_build(Stars* S, const Verts* V, const Tris* T, int32_t np, TriangleAngles* A,
                 VisitLog* L) {
  const int64_t nv = V->count;
  S->start = static_cast<int64_t*>(xmalloc(bytes_for(nv + 1, sizeof(int64_t))));
  S->tri = static_cast<int32_t*>(xmalloc(bytes_for(3 * T->count, sizeof(int32_t))));
  S->fill = static_cast<int64_t*>(xmalloc(bytes_for(nv, sizeof(int64_t))));
  for (int64_t v = 0; v <= nv; ++v) S->start[v] = 0;
  for (int64_t k = 0; k < 3 * T->count; ++k) S->start[T->tris[k] + 1] += 1;
  for (int64_t v = 0; v < nv; ++v) S->start[v + 1] += S->start[v];
  for (int64_t v = 0; v < nv; ++v) S->fill[v] = S->start[v];
  for (int64_t k = 0; k < 3 * T->count; ++k)
    S->tri[S->fill[T->tris[k]]++] = static_cast<int32_t>(k / 3);
  int64_t most = 0;
  for (int64_t v = np; v < nv; ++v)
    if (S->start[v + 1] - S->start[v] > most) most = S->start[v + 1] - S->start[v];
  S->before = static_cast<double*>(xmalloc(bytes_for(3 * most, sizeof(double))));
  S->trial = static_cast<CornerCosines*>(xmalloc(bytes_for(most, sizeof(CornerCosines))));
  angles_refresh(A, V, T, L);
  S->angle = A->angle;
}

// Smallest angle of v's triangles, at the positions as they stand.
double star_min_angle(const Stars* S, int64_t v) {
  double least = INFINITY;
  for (int64_t k = S->start[v]; k < S->start[v + 1]; ++k) {
    const double a = S->angle[S->tri[k]];
    if (a < least) least = a;
  }
  return least;
}

// Whether the smallest angle of v's triangles, at v's position as it
// stands, is at least floor_angle (above it when `raise`), whose cosine is
// floor_cosine; measures their corners' cosines into S->trial, and stops
// at the first triangle that settles the answer no. Most tried positions
// fail, so the angles are taken only where the cosines cannot settle it,
// and the caller takes those of a position it keeps. The triangles are
// measured from the star's entry *lead on (then from its first): a
// triangle that failed one position mostly fails the next one tried too,
// so *lead receives the one that failed. The answer does not depend on the
// order.
bool star_angles_pass(const Verts* V, const Tris* T, const Stars* S, int64_t v, double floor_angle,
                      double floor_cosine, bool raise, int64_t* lead) {
  const int64_t first = S->start[v], size = S->start[v + 1] - first;
  double least = INFINITY;
  for (int64_t i = 0, e = *lead; i < size; ++i, e = e + 1 == size ? 0 : e + 1) {
    const int32_t* t = T->tris + 3 * static_cast<int64_t>(S->tri[first + e]);
    CornerCosines& m = S->trial[e];
    m = tri_corner_cosines(corner_pos(V, t, 0), corner_pos(V, t, 1), corner_pos(V, t, 2));
    const int side = compare_to_floor(m, floor_cosine);
    if (side > 0) continue;
    const double a = side < 0 ? 0 : min_angle_from(m);
    if (side < 0 || (raise ? a <= floor_angle : a < floor_angle)) {
      *lead = e;
      return false;
    }
    if (a < least) least = a;
  }
  // least is that of the triangles measured to the angle: the others are
  // above the floor, which is finite when any was settled by its cosine.
  return raise ? least > floor_angle : least >= floor_angle;
}

// Whether none of v's triangles has turned against its normal in `before`
// (3 per star entry) at the positions as they stand.
bool star_keeps_orientation(const Verts* V, const Tris* T, const Stars* S, int64_t v,
                            const double* before) {
  for (int64_t k = S->start[v]; k < S->start[v + 1]; ++k) {
    double n[3];
    triangle_normal(V, T->tris + 3 * static_cast<int64_t>(S->tri[k]), n);
    if (!(dot3(n, before + 3 * (k - S->start[v])) > 0)) return false;
  }
  return true;
}

// The relaxation step of v: from its position toward the mean of the other
// corners of its triangles, with the part along its normal (the sum of its
// triangles' normals, which weighs them by area) taken out, so that the
// point slides within the surface. before receives the normals of its
// triangles (3 per star entry), the point's own normal standing for that of
// a triangle without area. False when v has no triangle or no normal.
bool tangential_step(const Verts* V, const Tris* T, const Stars* S, int64_t v, double* before,
                     double* step) {
  const int64_t first = S->start[v], last = S->start[v + 1];
  if (first == last) return false;
  // The sums are kept in scalars: held in an array, they would be summed
  // in memory, each term waiting for the last one's store.
  double nx = 0, ny = 0, nz = 0, mx = 0, my = 0, mz = 0;
  for (int64_t k = first; k < last; ++k) {
    const int32_t* t = T->tris + 3 * static_cast<int64_t>(S->tri[k]);
    double* n = before + 3 * (k - first);
    triangle_normal(V, t, n);
    nx += n[0];
    ny += n[1];
    nz += n[2];
    for (int c = 0; c < 3; ++c) {
      if (t[c] == v) continue;
      const double* p = corner_pos(V, t, c);
      mx += p[0];
      my += p[1];
      mz += p[2];
    }
  }
  const double normal[3] = {nx, ny, nz}, mean[3] = {mx, my, mz};
  const double len = norm3(normal);
  if (!(len > 1e-300)) return false;
  // A triangle without area has no way it faces: its children of the move
  // must face the way the point's surface does.
  for (int64_t k = first; k < last; ++k)
    if (!(S->angle[S->tri[k]] > 1e-9))
      for (int a = 0; a < 3; ++a) before[3 * (k - first) + a] = normal[a];
  const double share = 1.0 / static_cast<double>(2 * (last - first));
  const double* p = V->pos + 3 * v;
  double d[3];
  for (int a = 0; a < 3; ++a) d[a] = mean[a] * share - p[a];
  double unit[3];
  for (int a = 0; a < 3; ++a) unit[a] = normal[a] / len;
  const double along = dot3(d, unit);
  for (int a = 0; a < 3; ++a) step[a] = d[a] - along * unit[a];
  return true;
}

// Moves v by the largest of the shares of step that keeps its triangles'
// orientation and their smallest angle at least at the one they had
// (above it when `raise`); returns whether it moved, its triangles' angles
// in S brought up to date when it did. The tries start at v's star entry
// *lead, which receives the last that turned one down.
bool try_step(Verts* V, const Tris* T, const Stars* S, int64_t v, const double* before,
              const double* step, const double* shares, int count, bool raise, int32_t* lead) {
  double* p = V->pos + 3 * v;
  const double from[3] = {p[0], p[1], p[2]};
  const double floor_angle = star_min_angle(S, v);
  const double floor_cosine = cos(floor_angle);
  // A flip may have shortened the star since the entry was kept.
  int64_t at = *lead < S->start[v + 1] - S->start[v] ? *lead : 0;
  bool kept = false;
  for (int k = 0; k < count && !kept; ++k) {
    if (!(norm3(step) * shares[k] > k_settled)) break;
    for (int a = 0; a < 3; ++a) p[a] = from[a] + shares[k] * step[a];
    // The angles first: they turn most tried positions down, at the first
    // triangle measured, where the orientation test would measure them all.
    kept = star_angles_pass(V, T, S, v, floor_angle, floor_cosine, raise, &at) &&
           star_keeps_orientation(V, T, S, v, before);
  }
  *lead = static_cast<int32_t>(at);
  if (!kept) {
    for (int a = 0; a < 3; ++a) p[a] = from[a];
    return false;
  }
  for (int64_t e = S->start[v]; e < S->start[v + 1]; ++e)
    S->angle[S->tri[e]] = min_angle_from(S->trial[e - S->start[v]]);
  return true;
}

// Where the star's smallest angle is v's own corner, under the tooth angle
// (v far from a short edge across it: the contour's short edges give
// these, and the step toward the mean of the neighbours does not open
// them), the step from v toward that edge, as far as the apex of the
// equilateral triangle on it, within the surface (normal part taken out,
// unit the point's normal). False when there is none.
bool opening_step(const Verts* V, const Tris* T, const Stars* S, int64_t v, const double* unit,
                  double* step) {
  double least = INFINITY;
  const int32_t* thin = nullptr;
  int at = -1;
  for (int64_t k = S->start[v]; k < S->start[v + 1]; ++k) {
    const int32_t* t = T->tris + 3 * static_cast<int64_t>(S->tri[k]);
    const double a = S->angle[S->tri[k]];
    if (!(a < least)) continue;
    least = a;
    thin = t;
    at = t[0] == v ? 0 : t[1] == v ? 1 : 2;
  }
  if (!thin || !(least < k_tooth_angle)) return false;
  const double own = corner_angle(V, thin, at);
  if (own > corner_angle(V, thin, (at + 1) % 3) || own > corner_angle(V, thin, (at + 2) % 3))
    return false;
  double m[3], d[3];
  midpoint3(corner_pos(V, thin, (at + 1) % 3), corner_pos(V, thin, (at + 2) % 3), m);
  const double edge = dist3(corner_pos(V, thin, (at + 1) % 3), corner_pos(V, thin, (at + 2) % 3));
  const double* p = V->pos + 3 * v;
  sub3(p, m, d);
  const double reach = norm3(d);
  if (!(reach > edge * 0.8660254037844386)) return false;
  const double keep = edge * 0.8660254037844386 / reach;  // of the way from m to v
  for (int a = 0; a < 3; ++a) step[a] = (m[a] + keep * d[a]) - p[a];
  const double along = dot3(step, unit);
  for (int a = 0; a < 3; ++a) step[a] -= along * unit[a];
  return true;
}

// Shares of the opening step tried, largest first: it can be long, and
// only a short part of it may open the thin corner without closing
// another.
const double k_opening_shares[] = {0.5, 0.25, 0.125, 0.0625};

// Moves v by the largest share of its relaxation step that keeps its
// triangles' smallest angle and orientation, then, with open_thin, where
// its own corner is still the sharpest, by the largest share of its
// opening step that raises that angle; returns whether it moved. (Before
// the fairing the opening steps would move the points near the contour
// that the fairing then places anyway, and on the benchmark they made the
// patch crease more at the contour; after it they only mend.)
bool relax_vertex(Verts* V, const Tris* T, const Stars* S, int64_t v, double* before, bool open_thin,
                  int32_t* lead) {
  double step[3];
  if (!tangential_step(V, T, S, v, before, step)) return false;
  bool moved = norm3(step) * k_steps[0] > k_settled &&
               try_step(V, T, S, v, before, step, k_steps, std::size(k_steps), false, lead);
  if (!open_thin) return moved;
  double normal[3] = {0, 0, 0};
  for (int64_t k = S->start[v]; k < S->start[v + 1]; ++k)
    for (int a = 0; a < 3; ++a) normal[a] += before[3 * (k - S->start[v]) + a];
  const double len = norm3(normal);
  double unit[3] = {normal[0] / len, normal[1] / len, normal[2] / len};
  double open[3];
  if (opening_step(V, T, S, v, unit, open))
    moved = try_step(V, T, S, v, before, open, k_opening_shares, std::size(k_opening_shares),
                     true, lead) ||
            moved;
  return moved;
}

// Whether v's last visit left it in place and its star has not changed
// since.
bool still_since_visit(const VisitLog* L, const Stars* S, const Tris* T, int64_t v) {
  const int64_t since = L->still_at[v];
  if (since < 0) return false;
  for (int64_t k = S->start[v]; k < S->start[v + 1]; ++k) {
    const int32_t* t = T->tris + 3 * static_cast<int64_t>(S->tri[k]);
    if (L->changed[t[0]] > since || L->changed[t[1]] > since || L->changed[t[2]] > since)
      return false;
  }
  return true;
}

// One Gauss-Seidel sweep over the created points in index order, with the
// opening steps when open_thin, on the stars S of T (built at V's positions
// or kept up to date since), passing over the points that L shows would
// stay; returns how many moved, and marks them in moved when given.
int64_t relax_sweep(Verts* V, const Tris* T, const Stars* S, int32_t np, bool open_thin,
                    VisitLog* L, uint8_t* moved) {
  int64_t moves = 0;
  for (int64_t v = np; v < V->count; ++v) {
    if (still_since_visit(L, S, T, v)) continue;
    L->clock += 1;
    if (relax_vertex(V, T, S, v, S->before, open_thin, L->lead + v)) {
      moves += 1;
      L->changed[v] = L->clock;
      if (moved) moved[v] = 1;
    } else {
      L->still_at[v] = L->clock;
    }
  }
  return moves;
}

struct AngleStats {
  double least;  // degrees; 0 for an empty cap
  int64_t under10;
};

// Of `count` triangles' smallest angles (radians).
AngleStats angle_stats(const double* angle, int64_t count) {
  AngleStats s = {count > 0 ? INFINITY : 0.0, 0};
  for (int64_t t = 0; t < count; ++t) {
    const double deg = angle[t] * 180 / k_pi;
    if (deg < s.least) s.least = deg;
    if (deg < 10) s.under10 += 1;
  }
  return s;
}

AngleStats current_angle_stats(TriangleAngles* A, const Verts* V, const Tris* T) {
  angles_refresh(A, V, T);
  return angle_stats(A->angle, A->count);
}

}  // namespace

void relax(Verts* V, Tris* T, const Keyset* K, int32_t np) {
  const double t0 = omp_get_wtime();
  TriangleAngles angles;
  const AngleStats before = current_angle_stats(&angles, V, T);
  PassScratch scratch;
  const int64_t teeth = split_tooth_chords(V, T, K, np, &scratch.E);
  int64_t moves = 0, flips = 0;
  int32_t rounds = 0;
  VisitLog visits;
  visit_log_init(&visits, V->count);
  while (rounds < g_par.relax) {
    rounds += 1;
    Stars S;  // the flips of the round before changed the triangles
    stars_build(&S, V, T, np, &angles, &visits);
    // The sweep only moves points: each flip loop resumes the last one
    // around those that moved (when they are few enough to pay).
    const int64_t moved =
        relax_sweep(V, T, &S, np, false, &visits, moved_marks(&scratch, V->count, V->count));
    int64_t flipped = 0, refused = 0;
    // The sweep kept every triangle's angle up to date (stars_build, try_step).
    scratch.known_angle = angles.angle;
    flip_loop(&scratch, V, T, K, np, &flipped, &refused, true);
    scratch.known_angle = nullptr;
    moves += moved;
    flips += flipped;
    if (moved == 0 && flipped == 0) break;
  }
  const AngleStats after = current_angle_stats(&angles, V, T);
  fprintf(stderr,
          "  relaxation : %d tour(s), %lld dent(s) coupee(s), %lld deplacement(s), %lld "
          "bascule(s) ; plus petit angle %.1f -> %.1f deg, tris < 10 deg %lld -> %lld (%.1f s)\n",
          rounds, static_cast<long long>(teeth), static_cast<long long>(moves),
          static_cast<long long>(flips), before.least, after.least,
          static_cast<long long>(before.under10), static_cast<long long>(after.under10),
          omp_get_wtime() - t0);
}

void relax_positions(const Verts* V, const Tris* T, int32_t np, double* pos) {
  const double t0 = omp_get_wtime();
  Verts at = *V;  // the same store, read and moved at pos
  at.pos = pos;
  TriangleAngles angles;
  const AngleStats before = current_angle_stats(&angles, &at, T);
  int64_t moves = 0;
  int32_t rounds = 0;
  Stars S;  // the triangles stay as they are: one set of stars serves every round
  VisitLog visits;
  if (g_par.relax > 0) {
    visit_log_init(&visits, at.count);
    stars_build(&S, &at, T, np, &angles, &visits);
  }
  while (rounds < g_par.relax) {
    rounds += 1;
    const int64_t moved = relax_sweep(&at, T, &S, np, true, &visits, nullptr);
    moves += moved;
    if (moved == 0) break;
  }
  const AngleStats after = current_angle_stats(&angles, &at, T);
  fprintf(stderr,
          "  relaxation du lissage : %d tour(s), %lld deplacement(s) ; plus petit angle %.1f -> "
          "%.1f deg, tris < 10 deg %lld -> %lld (%.1f s)\n",
          rounds, static_cast<long long>(moves), before.least, after.least,
          static_cast<long long>(before.under10), static_cast<long long>(after.under10),
          omp_get_wtime() - t0);
}
