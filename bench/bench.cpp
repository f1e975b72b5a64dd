// Benchmark of pellumatic's phases on a scaling series of generated caps.
//
//   pellumatic-bench [--sizes 1e3,1e4,1e5,4e5] [--mode remesh|smooth|drape]
//
// For each size a flat wall with a round hole is generated, with a floor
// sheet under the hole that the cap's apex pierces, so that every phase has
// work to do. Each size runs in its own child process, so that the peak
// resident memory reported is that size's alone. Times are wall-clock
// seconds from the OpenMP timer. The program's own log lines go to
// /dev/null; this program prints a table on standard output.
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/params.h"
#include "app/run.h"
#include "drape/drape.h"
#include "fixtures.h"
#include "mesh/fail.h"

namespace {

const double kPi = 3.141592653589793;

// Stream triad a = b + s * c over arrays far larger than the caches: the
// memory bandwidth that the sparse product is compared with.
double triad_bandwidth_gbs() {
  const size_t n = 32u << 20;  // 3 x 256 MiB
  std::vector<double> a(n), b(n, 1.0), c(n, 2.0);
  double best = 0;
  for (int rep = 0; rep < 3; ++rep) {
    const double t0 = omp_get_wtime();
    for (size_t i = 0; i < n; ++i) a[i] = b[i] + 3.0 * c[i];
    const double dt = omp_get_wtime() - t0;
    const double gbs = 3.0 * n * sizeof(double) / dt / 1e9;
    if (gbs > best) best = gbs;
  }
  if (a[n / 2] != 7.0) abort();
  return best;
}

// A cap whose remesh gives about `tris` triangles at a uniform target t:
// target t on the contour and inside (grad 0), hole of radius R with
// contour spacing t.
FixtureMesh sized_input(double tris, double t) {
  FlatHoleOptions o;
  // The remeshed edges average about 0.66 t, and an equilateral mesh of
  // edge e has 1 / (0.433 e^2)
  // triangles per unit area.
  const double area = tris * 0.433 * (0.66 * t) * (0.66 * t);
  o.hole_radius = sqrt(area / kPi);
  o.contour_points = static_cast<int>(2 * kPi * o.hole_radius / t);
  o.ring_step = t;
  o.rings = 3;
  // A coarse disc cap, rings about 8 targets apart.
  o.cap_rings = static_cast<int>(o.hole_radius / (8 * t));
  // A pyramid standing in the opening pierces the flat cap; the cap's centre
  // point (a wall point, never moved) lies inside it, so a few crossings
  // stay and the draping runs all its passes.
  o.obstacle_half = 0.5 * o.hole_radius;
  o.obstacle_base_z = -0.2 * o.hole_radius;
  o.obstacle_peak_z = 0.2 * o.hole_radius;
  o.obstacle_cells = 2 * static_cast<int>(o.obstacle_half / (2 * t));
  o.apex_z = 0.1 * o.hole_radius;
  return flat_wall_with_hole(o);
}

struct PhaseTimes {
  double read = 0, write = 0;
  ChainTimes chain = {};
  int64_t tris = 0, created = 0;
  int64_t entries_free_rows = 0;  // operator entries in the rows of created points
  double detect_1 = 0, detect_all = 0;
};

// Iterations of the smoothing solve, read back from its report line.
long long smoothing_iterations(FILE* log) {
  rewind(log);
  char line[1024];
  long long free_vertices, iterations;
  while (fgets(line, sizeof line, log)) {
    const char* at = strstr(line, "sommets libres, CG ");
    if (strncmp(line, "  lissage", 9) == 0 && at &&
        sscanf(strstr(line, " : ") + 3, "%lld sommets libres, CG %lld", &free_vertices,
               &iterations) == 2)
      return iterations;
  }
  return 0;
}

// One crossing detection over the faired cap, timed with one thread and
// with all of them; both must find the same crossings.
void time_detection(const InputMesh& in, const Tris* T, const Border* B, const double* positions,
                    PhaseTimes* pt) {
  Wallgrid G;
  wallgrid_build(&G, in.np, in.nf, in.pts, in.faces);
  const int threads = omp_get_max_threads();
  std::vector<std::vector<int32_t>> buffers(threads, std::vector<int32_t>(in.nf));
  std::vector<int32_t*> bufptr;
  for (auto& b : buffers) bufptr.push_back(b.data());
  std::vector<uint8_t> far_tri(T->count);
  omp_set_num_threads(1);
  double c0 = omp_get_wtime();
  const Detection one = drape_detect(&G, B, T, positions, bufptr.data(), far_tri.data());
  pt->detect_1 = omp_get_wtime() - c0;
  omp_set_num_threads(threads);
  c0 = omp_get_wtime();
  const Detection all = drape_detect(&G, B, T, positions, bufptr.data(), far_tri.data());
  pt->detect_all = omp_get_wtime() - c0;
  if (one.ncross != all.ncross || one.nfar != all.nfar || one.maxd != all.maxd) abort();
  wallgrid_free(&G);
}

// Operator entries in the rows of the created points, from an operator
// built again after the run (the run releases its own).
int64_t operator_entries_of_created_points(const Verts* V, const Tris* T, int32_t np) {
  Laplacian lap = laplacian_build(V, T);
  const int64_t entries = lap.row_start[lap.n] - lap.row_start[np];
  laplacian_free(&lap);
  return entries;
}

Mode mode_named(const char* mode) {
  if (strcmp(mode, "remesh") == 0) return MODE_REMESH;
  return strcmp(mode, "smooth") == 0 ? MODE_SMOOTH : MODE_DRAPE;
}

long peak_rss_kib() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// One size, in the child process; prints its table rows.
void run_size(double size, const char* mode) {
  const double t = 1.0;
  const std::string dir = "/tmp";
  const std::string in_path = dir + "/pellumatic-bench-" + std::to_string(getpid()) + ".bin";
  const std::string out_path = in_path + ".out";
  if (!write_input_file(in_path, sized_input(size, t))) abort();
  FILE* log = tmpfile();
  if (!log || dup2(fileno(log), 2) < 0) abort();

  g_par = k_default_params;
  g_par.rim = t;
  g_par.grad = 0.0;
  g_par.far = t;
  g_par.max_faces = 100000000;
  PhaseTimes pt;
  double c0 = omp_get_wtime();
  InputMesh in = read_input(in_path.c_str());
  pt.read = omp_get_wtime() - c0;

  ChainResult run = {};
  run_phases(&in, mode_named(mode), &run, &pt.chain);
  pt.tris = run.T.count;
  pt.created = run.V.count - in.np;
  if (run.extras.faired) {
    pt.entries_free_rows = operator_entries_of_created_points(&run.V, &run.T, in.np);
    if (run.extras.draped) time_detection(in, &run.T, &run.B, run.extras.faired, &pt);
  }
  c0 = omp_get_wtime();
  write_output(out_path.c_str(), in.np, &run.V, &run.T, &run.extras);
  pt.write = omp_get_wtime() - c0;
  unlink(in_path.c_str());
  unlink(out_path.c_str());

  fflush(stderr);
  const long long iterations = smoothing_iterations(log);
  const ChainTimes& c = pt.chain;
  const RemeshPhaseTimes& r = c.remesh_phases;
  printf("%9lld %9lld | %6.3f %6.3f | %7.3f (split %6.3f flip %6.3f collapse %6.3f "
         "compact+report %6.3f) | %6.3f %7.3f %7.3f | %6.3f | %7.1f MiB\n",
         static_cast<long long>(pt.tris), static_cast<long long>(pt.created), pt.read, c.setup,
         c.remesh, r.split, r.flip, r.collapse, r.compact, c.operator_build, c.smooth, c.drape,
         pt.write, peak_rss_kib() / 1024.0);
  if (iterations > 0) {
    // Bytes one iteration moves at the least: per operator entry of a free
    // row its column, weight, free flag and x entry (21 bytes); per free
    // vertex the row bounds, diagonal, area, x and y of the product and the
    // four vector passes over x, r, z, p, q and M (about 192 bytes).
    const double per_iter = c.smooth / static_cast<double>(iterations);
    const double bytes = 21.0 * pt.entries_free_rows + 192.0 * pt.created;
    printf("          CG: %lld iterations, %.3f ms per iteration, ~%.1f MB per iteration, %.2f GB/s\n",
           iterations, per_iter * 1e3, bytes / 1e6, bytes / per_iter / 1e9);
  }
  if (pt.detect_1 > 0)
    printf("          detection: %.3f s on 1 thread, %.3f s on %d, speed-up %.1f\n", pt.detect_1,
           pt.detect_all, omp_get_max_threads(), pt.detect_1 / pt.detect_all);
  fflush(stdout);
  chain_free(&run);
  input_free(&in);
}

std::vector<double> parse_sizes(const char* text) {
  std::vector<double> v;
  const char* p = text;
  while (*p) {
    char* end;
    v.push_back(strtod(p, &end));
    if (end == p) break;
    p = *end == ',' ? end + 1 : end;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes = {1e3, 1e4, 1e5, 4e5};
  const char* mode = "drape";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--sizes") == 0) sizes = parse_sizes(argv[i + 1]);
    else if (strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
  }
  printf("threads %d, triad bandwidth %.1f GB/s\n", omp_get_max_threads(), triad_bandwidth_gbs());
  printf("%9s %9s | %6s %6s | %-88s | %6s %7s %7s | %6s | %s\n", "tris", "created", "read",
         "setup", "remesh", "oper", "smooth", "drape", "write", "peak RSS");
  fflush(stdout);
  for (double size : sizes) {
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        run_size(size, mode);
      } catch (const RunFailure& f) {
        _exit(f.status);
      }
      _exit(0);
    }
    int st;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) fprintf(stderr, "size %g failed\n", size);
  }
  return 0;
}
