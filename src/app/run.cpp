#include "app/run.h"

#include <omp.h>

#include <cstdio>
#include <cstdlib>

#include "drape/drape.h"
#include "mesh/fail.h"
#include "mesh/team.h"
#include "remesh/relax.h"

namespace {

// Fairing, and in drape mode draping, of a cap that still has created
// points.
void fair_and_drape(const InputMesh* in, Mode mode, ChainResult* r, ChainTimes* t) {
  double c0 = omp_get_wtime();
  r->lap = fairing_operator(&r->V, &r->T, in);
  t->operator_build = omp_get_wtime() - c0;
  c0 = omp_get_wtime();
  r->extras.faired = fairing_step(&r->lap, &r->V, &r->T, in);
  if (g_par.relax > 0) relax_positions(&r->V, &r->T, in->np, r->extras.faired);
  t->smooth = omp_get_wtime() - c0;
  if (mode == MODE_DRAPE) {
    c0 = omp_get_wtime();
    const DrapeResult d = drape(in, &r->V, &r->T, &r->B, &r->lap, r->extras.faired);
    r->extras.draped = d.draped;
    r->extras.border_distance = d.maxd;
    t->drape = omp_get_wtime() - c0;
  }
  laplacian_free(&r->lap);
}

// What one run owns: the input and what the chain made of it, released
// on every path out.
struct RunData {
  InputMesh in = {};
  ChainResult chain = {};

  ~RunData() {
    chain_free(&chain);
    input_free(&in);
  }
};

int run(int argc, char** argv) {
  if (answer_help_or_version(argc, argv)) return 0;
  const Mode mode = parse_command_line(argc, argv);
  const double t0 = omp_get_wtime();
  RunData d;
  d.in = read_input(argv[2]);
  const InputMesh& in = d.in;
  fprintf(stderr, "pellumatic %s : paroi %d pts / %d faces, contour %d pts, cap %d tris\n",
          mode_name(mode), in.np, in.nf, in.n, in.m);
  run_phases(&in, mode, &d.chain, nullptr);
  const ChainResult& r = d.chain;
  write_output(argv[3], in.np, &r.V, &r.T, &d.chain.extras);
  fprintf(stderr, "pellumatic : %d points crees, %d triangles, total %.2f s\n",
          static_cast<int>(r.V.count - in.np), static_cast<int>(r.T.count), omp_get_wtime() - t0);
  return 0;
}

}  // namespace

void run_phases(const InputMesh* in, Mode mode, ChainResult* out, ChainTimes* times) {
  ChainTimes spent = {};
  // Checked before the run allocates anything big, so that a lack of room
  // for the threads is reported as such; the loop that first starts the
  // team checks again (team_worth_starting).
  require_room_for_team();
  set_up_run_memory();
  double c0 = omp_get_wtime();
  stores_setup(&out->V, &out->T, in->np, in->pts, in->m, in->cap, g_par.rim);
  out->K = keyset_build(in->contour, in->n);
  out->B = border_setup(in, &out->V);
  spent.setup = omp_get_wtime() - c0;
  c0 = omp_get_wtime();
  remesh(&out->V, &out->T, &out->B, &out->K, in->np, &spent.remesh_phases);
  if (g_par.relax > 0) relax(&out->V, &out->T, &out->K, in->np);
  spent.remesh = omp_get_wtime() - c0;
  if (mode != MODE_REMESH && out->V.count > in->np) fair_and_drape(in, mode, out, &spent);
  if (times) *times = spent;
}

void chain_free(ChainResult* r) {
  free(r->extras.faired);
  free(r->extras.draped);
  laplacian_free(&r->lap);
  border_free(&r->B);
  keyset_free(&r->K);
  tris_free(&r->T);
  verts_free(&r->V);
  *r = ChainResult{};
}

int pellumatic_run(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const RunFailure& f) {
    return f.status;
  }
}
