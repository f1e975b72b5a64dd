// Benchmark of pellumatic's phases on scaling series of generated caps.
//
//   pellumatic-bench [--sizes 1e3,1e4,1e5,4e5] [--mode remesh|smooth|drape]
//                    [--cases NAME|GROUP,...] (groups: coarse, contour, all)
//                    [--threads team|one|both] [--load N]
//                    [--check FILE | --record FILE]
//
// Cases (every one with a uniform 1 mm target, about `size` output
// triangles):
//   disc          flat wall, a coarse cap of rings of inner points, a
//                 pyramid piercing it so that every phase has work to do;
//   fan-flat, ear-flat, fan-saddle, ear-saddle
//                 ("coarse") a cap of the contour points only, fanned from
//                 the first or ear-clipped, in a flat wall or a saddle;
//   fan-dense, ear-dense
//                 ("contour") flat, with eight times as many contour points
//                 for the same area.
// Each size runs in its own child process, so that the peak resident memory
// reported is that size's alone; with --threads both, once on one thread
// and once with the default team. CPU seconds are the child's (all
// threads); wall seconds come from the OpenMP timer. --load N keeps N
// busy-looping processes of the bench's own running meanwhile, to show
// what a loaded machine does to the thread team. --record writes the
// FNV-1a hash of every output (and of the remesh and smooth outputs it
// holds as prefixes) to FILE; --check compares them with FILE and fails on
// any difference. pellumatic's own log lines are kept from the terminal;
// this program prints a table on standard output.
#include <omp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/params.h"
#include "app/run.h"
#ifdef PELLUMATIC_BENCH_PREPARED
#include "loops.h"
#include "prepare.h"
#include "topology.h"
#endif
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

// A cap of the contour points only, as a mesh-file conversion makes: the
// hole of sized_input without its inner rings and obstacle, fanned from the
// first contour point, with `density` contour points per target length.
FixtureMesh coarse_fan_input(double tris, double t, int density) {
  FlatHoleOptions o;
  const double area = tris * 0.433 * (0.66 * t) * (0.66 * t);
  o.hole_radius = sqrt(area / kPi);
  o.contour_points = static_cast<int>(2 * kPi * o.hole_radius / t) * density;
  o.ring_step = t;
  o.rings = 3;
  o.fan_from_contour = true;
  return flat_wall_with_hole(o);
}

// The same contour ear-clipped the way a cyclic clipper does it: each round
// cuts off every other corner, so the cap halves its loop round after
// round instead of fanning from one point.
void ear_clip_cap(FixtureMesh* m) {
  std::vector<int32_t> loop = m->contour;
  m->cap.clear();
  while (loop.size() > 3) {
    const size_t n = loop.size();
    std::vector<int32_t> next;
    for (size_t i = 0; i + 1 < n; i += 2) {
      m->cap.insert(m->cap.end(), {loop[i], loop[i + 1], loop[(i + 2) % n]});
      next.push_back(loop[i]);
    }
    if (n % 2) next.push_back(loop[n - 1]);
    loop = next;
  }
  m->cap.insert(m->cap.end(), {loop[0], loop[1], loop[2]});
}

#ifdef PELLUMATIC_BENCH_PREPARED
// The cap pellumatic-mesh prepare makes for the hole: its least-weight
// triangulation of the contour points, over the contour as prepare lists
// it (from its smallest index, the way the wall does not run along it).
void prepared_cap(FixtureMesh* m) {
  const MeshArrays wall = {m->pts, m->faces};
  for (const Loop& loop : find_loops(wall, halfedges_of(wall))) {
    if (std::find(loop.verts.begin(), loop.verts.end(), m->contour[0]) == loop.verts.end())
      continue;
    InputMesh in = prepared_input(wall, loop);
    m->contour.assign(in.contour, in.contour + in.n);
    m->cap.assign(in.cap, in.cap + 3 * static_cast<int64_t>(in.m));
    input_free(&in);
    return;
  }
  abort();
}
#endif

// Bends the whole wall into the saddle z = (x^2 - y^2) / (5 R): the
// contour rises and falls by a fifth of the hole's radius R.
void bend_to_saddle(FixtureMesh* m) {
  const double* p = &m->pts[3 * static_cast<size_t>(m->contour[0])];
  const double scale = 1.0 / (5 * sqrt(p[0] * p[0] + p[1] * p[1]));
  for (size_t i = 0; i < m->pts.size(); i += 3)
    m->pts[i + 2] = (m->pts[i] * m->pts[i] - m->pts[i + 1] * m->pts[i + 1]) * scale;
}

enum CapKind { CAP_FAN, CAP_EAR, CAP_PREPARED };

struct BenchCase {
  const char* name;
  CapKind kind;  // of a coarse cap
  bool saddle;  // wall bent to a saddle
  int density;  // contour points per target length; 0 for the disc case
};

const BenchCase kCases[] = {
    {"disc", CAP_FAN, false, 0},         {"fan-flat", CAP_FAN, false, 1},
    {"ear-flat", CAP_EAR, false, 1},     {"fan-saddle", CAP_FAN, true, 1},
    {"ear-saddle", CAP_EAR, true, 1},    {"fan-dense", CAP_FAN, false, 8},
    {"ear-dense", CAP_EAR, false, 8},
#ifdef PELLUMATIC_BENCH_PREPARED
    {"prep-flat", CAP_PREPARED, false, 1}, {"prep-saddle", CAP_PREPARED, true, 1},
    {"prep-dense", CAP_PREPARED, false, 8},
#endif
};

FixtureMesh case_input(const BenchCase& c, double tris, double t) {
  if (c.density == 0) return sized_input(tris, t);
  FixtureMesh m = coarse_fan_input(tris, t, c.density);
  if (c.kind == CAP_EAR) ear_clip_cap(&m);
  if (c.saddle) bend_to_saddle(&m);
#ifdef PELLUMATIC_BENCH_PREPARED
  // After the bending, so that the triangulation sees the curved opening.
  if (c.kind == CAP_PREPARED) prepared_cap(&m);
#endif
  return m;
}

// The cases a name of the list stands for: a group's, or its own.
std::string cases_of(const std::string& name) {
  if (name == "coarse") return "fan-flat,ear-flat,fan-saddle,ear-saddle";
  if (name == "contour") return "fan-dense,ear-dense";
  if (name == "all") return "disc,fan-flat,ear-flat,fan-saddle,ear-saddle,fan-dense,ear-dense";
  if (name == "prepared") return "prep-flat,prep-saddle,prep-dense";
  return name;
}

std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = text.find(',', at) == std::string::npos ? text.size() : text.find(',', at);
    v.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return v;
}

// The cases of a list of names and groups, in the order given.
std::vector<const BenchCase*> parse_cases(const char* text) {
  std::vector<const BenchCase*> v;
  for (const std::string& item : comma_list(text))
    for (const std::string& name : comma_list(cases_of(item))) {
      bool found = false;
      for (const BenchCase& c : kCases)
        if (name == c.name) v.push_back(&c), found = true;
      if (!found) {
        fprintf(stderr, "unknown case %s\n", name.c_str());
        exit(2);
      }
    }
  return v;
}

// FNV-1a, 64 bits, as the golden-output test uses.
uint64_t fnv1a64(const std::vector<uint8_t>& bytes, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The hash lines of one output: the run's own mode, and the remesh and
// smooth outputs that a longer mode's file begins with (the created points
// and triangles, then the faired block).
std::string output_hashes(const std::string& key, const char* mode,
                          const std::vector<uint8_t>& out, int64_t created, int64_t tris) {
  const size_t remesh_bytes = 8 + 24 * created + 12 * tris;
  std::string lines;
  auto line = [&](const char* m, size_t n) {
    char buf[160];
    snprintf(buf, sizeof buf, "%s %s %zu %016" PRIx64 "\n", key.c_str(), m, n,
             fnv1a64(out, n < out.size() ? n : out.size()));
    lines += buf;
  };
  if (strcmp(mode, "remesh") == 0 || created == 0) {
    line(mode, out.size());
    return lines;
  }
  line("remesh", remesh_bytes);
  line("smooth", remesh_bytes + 24 * created);
  if (strcmp(mode, "drape") == 0) line("drape", out.size());
  return lines;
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

double cpu_seconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + 1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

double phase_sum(const PhaseSeconds& p) { return p.split + p.flip + p.collapse + p.compact; }

// One run of a case at one size, in the child process: prints its table
// rows and writes its hash lines to hash_path.
void run_size(const BenchCase& bc, double size, const char* mode, const char* threads_label,
              const std::string& hash_path) {
  const double t = 1.0;
  const std::string dir = "/tmp";
  const std::string in_path = dir + "/pellumatic-bench-" + std::to_string(getpid()) + ".bin";
  const std::string out_path = in_path + ".out";
  if (!write_input_file(in_path, case_input(bc, size, t))) abort();
  FILE* log = tmpfile();
  if (!log || dup2(fileno(log), 2) < 0) abort();

  g_par = k_default_params;
  g_par.rim = t;
  g_par.grad = 0.0;
  g_par.far = t;
  g_par.max_faces = 100000000;
  PhaseTimes pt;
  const double cpu0 = cpu_seconds();
  double c0 = omp_get_wtime();
  InputMesh in = read_input(in_path.c_str());
  pt.read = omp_get_wtime() - c0;

  ChainResult run = {};
  run_phases(&in, mode_named(mode), &run, &pt.chain);
  pt.tris = run.T.count;
  pt.created = run.V.count - in.np;
  c0 = omp_get_wtime();
  write_output(out_path.c_str(), in.np, &run.V, &run.T, &run.extras);
  pt.write = omp_get_wtime() - c0;
  const double cpu_run = cpu_seconds() - cpu0;
  const long rss_kib = peak_rss_kib();
  const std::vector<uint8_t> out = file_bytes(out_path);
  unlink(in_path.c_str());
  unlink(out_path.c_str());
  char key[96];
  snprintf(key, sizeof key, "%s %.0f", bc.name, size);
  std::ofstream(hash_path) << output_hashes(key, mode, out, pt.created, pt.tris);
  if (run.extras.faired) {
    pt.entries_free_rows = operator_entries_of_created_points(&run.V, &run.T, in.np);
    if (run.extras.draped) time_detection(in, &run.T, &run.B, run.extras.faired, &pt);
  }

  fflush(stderr);
  const long long iterations = smoothing_iterations(log);
  const ChainTimes& c = pt.chain;
  const RemeshPhaseTimes& r = c.remesh_phases;
  const double per_tri = pt.tris > 0 ? 1e6 / static_cast<double>(pt.tris) : 0;
  const double cpu_remesh = phase_sum(r.cpu);
  const double rss = rss_kib * 1024.0;
  printf("%-10s %4s %8lld | %7.2f %6.1f %7.2f %6.1f | %6.2f %6.2f %6.2f %6.2f | %6.2f %6.2f "
         "%6.2f | %7.2f %7.2f | %7.1f %5.0f\n",
         bc.name, threads_label, static_cast<long long>(pt.tris), cpu_remesh,
         cpu_remesh * per_tri, c.remesh, c.remesh * per_tri, r.cpu.split, r.cpu.flip,
         r.cpu.collapse, r.cpu.compact, c.operator_build, c.smooth, c.drape, cpu_run,
         pt.read + c.setup + c.remesh + c.operator_build + c.smooth + c.drape + pt.write,
         rss / 1048576.0, rss * per_tri / 1e6);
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

// Busy-looping child processes that load the machine while the sizes run;
// each ends with the bench (or after an hour at the latest).
std::vector<pid_t> start_load(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      alarm(3600);
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void stop_load(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

// Runs one case at one size in a child process; returns its hash lines, or
// an empty string when the child failed.
std::string run_child(const BenchCase& c, double size, const char* mode, bool one_thread) {
  const std::string hash_path = "/tmp/pellumatic-bench-" + std::to_string(getpid()) + ".hash";
  unlink(hash_path.c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    if (one_thread) omp_set_num_threads(1);
    try {
      run_size(c, size, mode, one_thread ? "1" : "team", hash_path);
    } catch (const RunFailure& f) {
      _exit(f.status);
    }
    _exit(0);
  }
  int st;
  waitpid(pid, &st, 0);
  std::ifstream f(hash_path);
  std::string lines((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  unlink(hash_path.c_str());
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    fprintf(stderr, "%s %g failed\n", c.name, size);
    return "";
  }
  return lines;
}

// The hash file: one line per output, "CASE SIZE MODE BYTES HASH" (the
// first three fields name it); lines beginning with # are comments.
std::map<std::string, std::string> read_hashes(const char* path) {
  std::map<std::string, std::string> h;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string name, size, mode, rest;
    if (in >> name >> size >> mode && std::getline(in, rest)) h[name + " " + size + " " + mode] = rest;
  }
  return h;
}

// Compares every line of `lines` with the frozen ones; prints and counts
// the differences and the outputs that the file does not know.
int check_hashes(const std::map<std::string, std::string>& frozen, const std::string& lines) {
  int bad = 0;
  std::istringstream in(lines);
  std::string name, size, mode, rest;
  while (in >> name >> size >> mode && std::getline(in, rest)) {
    const std::string key = name + " " + size + " " + mode;
    const auto it = frozen.find(key);
    if (it == frozen.end()) {
      printf("check: %s not frozen\n", key.c_str());
      ++bad;
    } else if (it->second != rest) {
      printf("check: %s MOVED (%s, frozen %s)\n", key.c_str(), rest.c_str(), it->second.c_str());
      ++bad;
    }
  }
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes = {1e3, 1e4, 1e5, 4e5};
  const char* mode = "drape";
  std::vector<const BenchCase*> cases = {&kCases[0]};
  const char* threads = "team";
  const char* check = nullptr;
  const char* record = nullptr;
  int load = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--sizes") == 0) sizes = parse_sizes(argv[i + 1]);
    else if (strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
    else if (strcmp(argv[i], "--cases") == 0) cases = parse_cases(argv[i + 1]);
    else if (strcmp(argv[i], "--threads") == 0) threads = argv[i + 1];
    else if (strcmp(argv[i], "--check") == 0) check = argv[i + 1];
    else if (strcmp(argv[i], "--record") == 0) record = argv[i + 1];
    else if (strcmp(argv[i], "--load") == 0) load = atoi(argv[i + 1]);
  }
  const bool one = strcmp(threads, "team") != 0, team = strcmp(threads, "one") != 0;
  printf("threads %d, triad bandwidth %.1f GB/s, background load %d processes\n",
         omp_get_max_threads(), triad_bandwidth_gbs(), load);
  printf("%-10s %4s %8s | %-28s | %-27s | %-20s | %-15s | %s\n", "", "", "",
         "remesh: CPU s, wall s", "remesh phases, CPU s", "other phases, wall s", "whole run",
         "peak memory");
  printf("%-10s %4s %8s | %7s %6s %7s %6s | %6s %6s %6s %6s | %6s %6s %6s | %7s %7s | %7s %5s\n",
         "case", "thr", "tris", "cpu s", "us/tri", "wall s", "us/tri", "split", "flip", "coll",
         "compct", "oper", "smooth", "drape", "cpu s", "wall s", "MiB", "B/tri");
  fflush(stdout);
  const std::vector<pid_t> loaders = start_load(load);
  std::string hashes;
  int failed = 0;
  for (const BenchCase* c : cases)
    for (double size : sizes) {
      std::string lines;
      if (one) lines = run_child(*c, size, mode, true);
      if (team) {
        const std::string again = run_child(*c, size, mode, false);
        if (one && again != lines) {
          printf("%s %g: outputs differ between one thread and the team\n", c->name, size);
          ++failed;
        }
        lines = again;
      }
      if (lines.empty()) ++failed;
      hashes += lines;
    }
  stop_load(loaders);
  if (record) std::ofstream(record, std::ios::app) << hashes;
  if (check) {
    const int bad = check_hashes(read_hashes(check), hashes);
    printf("check against %s: %s\n", check, bad ? "FAILED" : "all outputs as frozen");
    failed += bad;
  }
  return failed ? 1 : 0;
}
