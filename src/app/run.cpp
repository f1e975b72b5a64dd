#include "app/run.h"

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/params.h"
#include "drape/drape.h"
#include "fair/fair.h"
#include "io/meshio.h"
#include "mesh/fail.h"
#include "mesh/stores.h"
#include "remesh/edges.h"
#include "remesh/remesh.h"
#include "sizing/border.h"

namespace {

// Everything the driver owns for the whole run, released on every path out.
struct RunData {
  InputMesh in = {};
  Verts V = {};
  Tris T = {};
  Keyset K = {};
  Laplacian lap = {};
  OutputExtras extras = {};

  ~RunData() {
    free(extras.faired);
    free(extras.draped);
    laplacian_free(&lap);
    keyset_free(&K);
    tris_free(&T);
    verts_free(&V);
    input_free(&in);
  }
};

// Steps 9.1 to 9.4: fairing, and in drape mode draping, of a cap that still
// has created points.
void fair_and_drape(Mode mode, RunData* d, const Border* B) {
  d->lap = laplacian_build(&d->V, &d->T);
  d->extras.faired = smoothing_step(&d->lap, &d->V, d->in.np);
  if (mode == MODE_DRAPE) {
    const DrapeResult r = drape(d->in.np, d->in.nf, d->in.pts, d->in.faces, &d->V, &d->T, B,
                                &d->lap, d->extras.faired);
    d->extras.draped = r.draped;
    d->extras.border_distance = r.maxd;
  }
  laplacian_free(&d->lap);
}

int run(int argc, char** argv) {
  const Mode mode = parse_command_line(argc, argv);
  const double t0 = omp_get_wtime();
  RunData d;
  d.in = read_input(argv[2]);
  const InputMesh& in = d.in;
  fprintf(stderr, "pellumatic %s : paroi %d pts / %d faces, contour %d pts, cap %d tris\n",
          mode_name(mode), in.np, in.nf, in.n, in.m);

  stores_setup(&d.V, &d.T, in.np, in.pts, in.m, in.cap, g_par.rim);
  d.K = keyset_build(in.contour, in.n);
  const Border B =
      border_setup(in.np, in.pts, in.nf, in.faces, in.n, in.contour, in.m, in.cap, &d.V);
  remesh(&d.V, &d.T, &B, &d.K, in.np);

  if (mode != MODE_REMESH && d.V.count > in.np) fair_and_drape(mode, &d, &B);

  write_output(argv[3], in.np, &d.V, &d.T, &d.extras);
  fprintf(stderr, "pellumatic : %d points crees, %d triangles, total %.2f s\n",
          static_cast<int>(d.V.count - in.np), static_cast<int>(d.T.count), omp_get_wtime() - t0);
  return 0;
}

}  // namespace

int pellumatic_run(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const RunFailure& f) {
    return f.status;
  } catch (const std::bad_alloc&) {
    // The writer's path strings are the only allocations that throw.
    fprintf(stderr, "memoire insuffisante (sortie)\n");
    return EXIT_NO_MEMORY;
  }
}
