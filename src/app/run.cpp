#include "app/run.h"

#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>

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

// Fairing, and in drape mode draping, of a cap that still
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

// The OpenMP run time ends the process with its own message and status 1
// when it cannot create its threads, which a lowered address-space limit
// causes (each thread takes a full stack of address space). So the team is
// started here, before the run allocates anything big, once address space
// for its stacks has been found: a shortage then hits the run's own
// allocations, which fail cleanly, and never the run time's.
void start_thread_team() {
  const int extra = omp_get_max_threads() - 1;
  if (extra <= 0) return;
  size_t stack = 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  // A stack per thread, with room for its guard page, its thread-local
  // storage and the run time's own records of it.
  const size_t bytes = bytes_for(extra, stack + 65536);
  void* room = bytes == SIZE_MAX ? MAP_FAILED
                                 : mmap(nullptr, bytes, PROT_NONE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) fail(EXIT_NO_MEMORY, "memoire insuffisante (fils d'execution)\n");
  munmap(room, bytes);
#pragma omp parallel
  {
  }
}

int run(int argc, char** argv) {
  const Mode mode = parse_command_line(argc, argv);
  const double t0 = omp_get_wtime();
  RunData d;
  d.in = read_input(argv[2]);
  const InputMesh& in = d.in;
  fprintf(stderr, "pellumatic %s : paroi %d pts / %d faces, contour %d pts, cap %d tris\n",
          mode_name(mode), in.np, in.nf, in.n, in.m);

  start_thread_team();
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
