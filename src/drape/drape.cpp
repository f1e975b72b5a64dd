// The draping phase: detection and push passes alternate; pushed points are
// frozen at a growing clearance on the material side of the wall and the
// free points are faired again around them.
#include "drape/drape.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/params.h"
#include "mesh/vec3.h"
#include "mesh/fail.h"

namespace {

const char k_oom_drape[] = "memoire insuffisante (drapage)\n";

// Highest bucket of the final histogram of pushes per vertex ("7+").
const int k_top_bucket = 7;

// Everything the phase allocates, released on every way out, a failure in
// the re-fairing included; `draped` goes to the caller on success.
struct DrapeState {
  Wallgrid grid = {};
  double* draped = nullptr;
  uint8_t* is_free = nullptr;
  int32_t* pushes = nullptr;
  uint8_t* far_tri = nullptr;
  int32_t* candidates = nullptr;  // one block holding every thread's buffer
  int32_t** buffers = nullptr;
  uint8_t* marked = nullptr;
  FairScratch fair = {};  // shared by the re-fairings, made at the first

  ~DrapeState() {
    fair_scratch_free(&fair);
    free(marked);
    free(buffers);
    free(candidates);
    free(far_tri);
    free(pushes);
    free(is_free);
    free(draped);
    wallgrid_free(&grid);
  }
};

void* drape_alloc(int64_t count, size_t size) {
  return alloc_or_fail(bytes_for(count, size), k_oom_drape);
}

void* drape_zalloc(int64_t count, size_t size) {
  return zalloc_or_fail(bytes_for(count, size), k_oom_drape);
}

// One candidate buffer of nf faces for each thread the detection may run.
void candidate_buffers(DrapeState* st, int32_t nf) {
  const int64_t nthreads = omp_get_max_threads();
  st->candidates = static_cast<int32_t*>(drape_alloc(nthreads * nf, sizeof(int32_t)));
  st->buffers = static_cast<int32_t**>(drape_alloc(nthreads, sizeof(int32_t*)));
  for (int64_t t = 0; t < nthreads; ++t) st->buffers[t] = st->candidates + t * nf;
}

// Steps before the first detection: grid, copy of the faired positions,
// side vote, and the per-vertex and per-triangle state.
double drape_setup(DrapeState* st, const InputMesh* in, const Verts* V, const Tris* T,
                   const Border* B, const double* faired) {
  const int64_t nverts = V->count;
  const int32_t np = in->np;
  wallgrid_build(&st->grid, np, in->nf, in->pts, in->faces);
  st->draped = static_cast<double*>(drape_alloc(nverts, 3 * sizeof(double)));
  memcpy(st->draped, faired, bytes_for(nverts, 3 * sizeof(double)));
  const double side = g_par.side_vote != 0 ? material_side_on_layer(&st->grid, B, V, np)
                                            : material_side(&st->grid, V, np);
  st->is_free = static_cast<uint8_t*>(drape_zalloc(nverts, 1));
  for (int64_t v = np; v < nverts; ++v) st->is_free[v] = 1;
  st->pushes = static_cast<int32_t*>(drape_zalloc(nverts, sizeof(int32_t)));
  candidate_buffers(st, in->nf);
  st->far_tri = static_cast<uint8_t*>(drape_zalloc(T->count, 1));
  return side;
}

Detection logged_detection(DrapeState* st, const Border* B, const Tris* T, int32_t number) {
  const double t0 = omp_get_wtime();
  const Detection d = drape_detect(&st->grid, B, T, st->draped, st->buffers, st->far_tri);
  fprintf(stderr,
          "  drap : detection %d : %lld triangle(s) traversant(s), %lld avec un point de percement "
          "a plus de %g mm du bord (%.1f s)\n",
          number, static_cast<long long>(d.ncross), static_cast<long long>(d.nfar), g_par.dbord,
          omp_get_wtime() - t0);
  return d;
}

// Marks the created corners of the far crossing triangles into st->marked
// (allocated zeroed here) and returns how many were marked.
int64_t mark_far_corners(DrapeState* st, const Tris* T, int64_t nverts, int32_t np) {
  st->marked = static_cast<uint8_t*>(drape_zalloc(nverts, 1));
  int64_t count = 0;
  for (int64_t i = 0; i < T->count; ++i) {
    if (!st->far_tri[i]) continue;
    for (int k = 0; k < 3; ++k) {
      const int32_t v = T->tris[3 * i + k];
      if (v < np || st->marked[v]) continue;
      st->marked[v] = 1;
      count += 1;
    }
  }
  return count;
}

struct PassTally {
  int64_t marked, attempted, failed, opposite, repushed;
  double largest;  // largest clearance used, mm
};

enum PushOutcome { PUSH_SKIPPED, PUSH_FAILED, PUSH_DONE };

// Moves vertex v to the clearance of its next push on the material side of
// its closest wall face, counting it into the tally; freezes it.
PushOutcome push_vertex(DrapeState* st, const Verts* V, int64_t v, double side, int64_t* frozen,
                        PassTally* tally) {
  const int32_t k = st->pushes[v];
  const double g = g_par.clear * (k + 1);
  if (g > g_par.clear_max + 1e-9) return PUSH_SKIPPED;
  tally->attempted += 1;
  // A clearance that is not a finite number (from a NaN or infinite
  // option) cannot place the point: it fails rather than becoming NaN or
  // infinite coordinates in the output.
  const double clearance = g_par.clear_max < g ? g_par.clear_max : g;
  if (!std::isfinite(clearance)) return PUSH_FAILED;
  double* p = st->draped + 3 * v;
  double c[3];
  int32_t f;
  wall_closest(&st->grid, p, c, &f);
  if (f < 0) return PUSH_FAILED;
  double n[3];
  const double len = wall_face_normal(&st->grid, f, n);
  if (!normal_usable(len)) return PUSH_FAILED;
  double nhat[3];
  for (int a = 0; a < 3; ++a) nhat[a] = n[a] / len;

  double rel[3];
  sub3(V->pos + 3 * v, c, rel);
  const double own_side = dot3(rel, nhat) >= 0 ? 1.0 : -1.0;
  if (own_side != side) tally->opposite += 1;
  st->pushes[v] = k + 1;
  if (k >= 1) tally->repushed += 1;
  if (clearance > tally->largest) tally->largest = clearance;
  for (int a = 0; a < 3; ++a) p[a] = c[a] + nhat[a] * (clearance * side);
  if (st->is_free[v]) {
    st->is_free[v] = 0;
    *frozen += 1;
  }
  return PUSH_DONE;
}

PassTally push_marked(DrapeState* st, const Verts* V, int32_t np, double side, int64_t marked,
                      int64_t* frozen) {
  PassTally tally = {marked, 0, 0, 0, 0, 0.0};
  for (int64_t v = np; v < V->count; ++v) {
    if (!st->marked[v]) continue;
    if (push_vertex(st, V, v, side, frozen, &tally) == PUSH_FAILED) tally.failed += 1;
  }
  free(st->marked);
  st->marked = nullptr;
  return tally;
}

void log_pass(int32_t pass, const PassTally& t) {
  const int64_t pushed = t.attempted - t.failed;
  fprintf(stderr,
          "  drap passe %d : %lld sommet(s) repousse(s) cote matiere (%lld nouveaux a %g mm, %lld "
          "re-repousses, garde max %.1f mm), dont %lld a l'oppose de la regle du squelette\n",
          pass, static_cast<long long>(pushed), static_cast<long long>(pushed - t.repushed),
          g_par.clear, static_cast<long long>(t.repushed), t.largest,
          static_cast<long long>(t.opposite));
}

void refair(DrapeState* st, const Verts* V, const Laplacian* lap, int32_t np, int64_t frozen,
            int32_t pass) {
  const int64_t nfree = (V->count - np) - frozen;
  if (nfree <= 0) return;
  // Frozen points only leave the free set, so the first re-fairing's room
  // serves every later one.
  if (!st->fair.x) fair_scratch_init(&st->fair, V->count, nfree);
  char label[64];
  snprintf(label, sizeof label, "relissage %d", pass);
  fair_solve(&st->fair, lap, st->is_free, V->pos, st->draped, nfree, label,
             g_par.radius * g_par.radius);
}

void final_report(const DrapeState* st, int64_t nverts, int64_t frozen, const Detection& last) {
  int64_t bucket[k_top_bucket + 1] = {};
  for (int64_t v = 0; v < nverts; ++v) {
    const int32_t k = st->pushes[v];
    if (k > 0) bucket[k < k_top_bucket ? k : k_top_bucket] += 1;
  }
  fprintf(stderr, "drap : %lld sommet(s) fige(s) au total (repoussages par sommet :",
          static_cast<long long>(frozen));
  for (int b = 1; b <= k_top_bucket; ++b)
    if (bucket[b] != 0)
      fprintf(stderr, " %lld x%d%s", static_cast<long long>(bucket[b]), b,
              b == k_top_bucket ? "+" : "");
  fprintf(stderr,
          "), traversants restants = %lld, distance max au bord des points de percement = %.2f "
          "mm\n",
          static_cast<long long>(last.ncross), last.maxd);
}

}  // namespace

DrapeResult drape(const InputMesh* in, const Verts* V, const Tris* T, const Border* B,
                  const Laplacian* lap, const double* faired) {
  const int32_t np = in->np;
  DrapeState st;
  const double side = drape_setup(&st, in, V, T, B, faired);
  // An undecided side (0) pushes nothing: the crossings are only detected
  // and reported, as with no push pass.
  const int32_t passes = side == 0 && g_par.drap_passes > 0 ? 0 : g_par.drap_passes;
  int32_t pass = 0;
  int64_t frozen = 0;
  Detection last = {0, 0, 0.0};
  while (pass <= passes) {
    last = logged_detection(&st, B, T, pass);
    if (last.ncross == 0 || pass == passes) break;
    if (last.nfar == 0) {
      fprintf(stderr, "  drap : %lld frolement(s) au ras du bord laisses tels quels, rien a repousser\n",
              static_cast<long long>(last.ncross));
      break;
    }
    const int64_t marked = mark_far_corners(&st, T, V->count, np);
    const PassTally tally = push_marked(&st, V, np, side, marked, &frozen);
    if (tally.attempted == 0) {
      fprintf(stderr, "  drap : %lld sommet(s) cree(s) deja a la garde maximale %g mm, arret\n",
              static_cast<long long>(tally.marked), g_par.clear_max);
      break;
    }
    pass += 1;
    log_pass(pass, tally);
    refair(&st, V, lap, np, frozen, pass);
  }
  final_report(&st, V->count, frozen, last);
  DrapeResult result = {st.draped, last.maxd};
  st.draped = nullptr;
  return result;
}
