// Benchmark of pellumatic-mesh against pellumatic on one large wall.
//
//   pellumatic-mesh-bench [--faces 1e6] [--repeat 3] [--dir DIR] [--fill-only 1]
//
// A flat wall with a round hole of about the given number of faces is
// written in each mesh format. The real executables then run as child
// processes: prepare from each format, pellumatic in each mode on the
// prepared input, assemble from the drape output into each format, and
// render. Then a scan-like wall of 1e5 faces with 106 small holes is
// filled in one fill command, on every processor and on one (--fill-only 1
// runs only this part). Each figure is the shortest wall-clock time of the repeats, so
// that a loaded machine disturbs it least. The programs' log lines go to
// /dev/null; this program prints a table on standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fill.h"
#include "fixtures.h"
#include "mesh/fail.h"
#include "meshfile.h"

extern char** environ;

namespace {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

// Runs the program with its output discarded; the elapsed seconds, or a
// negative number when it could not start or ended with a status other
// than 0 and `also_ok`.
double timed_run(const std::vector<std::string>& argv, int also_ok) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  const double t0 = now_seconds();
  pid_t pid;
  const int spawned = posix_spawn(&pid, args[0], &io, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  if (spawned != 0) return -1.0;
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != also_ok))
    return -1.0;
  return now_seconds() - t0;
}

double best_of(int repeat, const std::vector<std::string>& argv, int also_ok = 0) {
  double best = -1.0;
  for (int r = 0; r < repeat; ++r) {
    const double t = timed_run(argv, also_ok);
    if (t < 0) {
      fprintf(stderr, "echec : %s\n", argv[0].c_str());
      exit(1);
    }
    if (best < 0 || t < best) best = t;
  }
  return best;
}

double megabytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size / 1e6 : 0.0;
}

// An annulus of `rings` rings of 2 x 400 faces round a hole of 400 points.
MeshArrays large_wall(double faces) {
  FlatHoleOptions o;
  o.contour_points = 400;
  o.rings = static_cast<int>(std::ceil(faces / (2.0 * o.contour_points)));
  o.ring_step = 0.2;
  const FixtureMesh f = flat_wall_with_hole(o);
  return MeshArrays{f.pts, f.faces};
}

// Every hole of the scan filled by one fill command, with all processors
// and with one job. A hole that fails its verdict still counts: the mesh
// is written all the same.
void bench_fill(int repeat, const std::string& dir, const std::string& tool) {
  const FixtureMesh f = scan_with_holes();
  const std::string file = dir + "/scan.ply";
  write_mesh_file(file.c_str(), MeshArrays{f.pts, f.faces});
  printf("\nscan : %zu points, %zu faces, %d trous\n\n| fill | travaux | secondes |\n|---|---|---|\n",
         f.pts.size() / 3, f.faces.size() / 3, ScanOptions().holes);
  for (const char* jobs : {"0", "1"}) {
    std::vector<std::string> argv = {tool, "fill", file, dir + "/scan-filled.ply", "--max-size", "20"};
    if (strcmp(jobs, "1") == 0) argv.insert(argv.end(), {"--jobs", "1"});
    printf("| scan.ply | %s | %.2f |\n", strcmp(jobs, "1") == 0 ? "1" : "tous", best_of(repeat, argv, kExitHolesFailed));
  }
}

int run_bench(int argc, char** argv) {
  double faces = 1e6;
  int repeat = 3;
  bool fill_only = false;
  std::string dir = "/tmp/pellumatic-mesh-bench";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--faces") == 0) faces = atof(argv[i + 1]);
    else if (strcmp(argv[i], "--repeat") == 0) repeat = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    else if (strcmp(argv[i], "--fill-only") == 0) fill_only = atoi(argv[i + 1]) != 0;
  }
  if (!(faces >= 1e3 && faces <= 1e8) || repeat < 1) {
    fprintf(stderr, "usage : pellumatic-mesh-bench [--faces 1e6] [--repeat 3] [--dir DIR] [--fill-only 1]\n");
    return 2;
  }
  mkdir(dir.c_str(), 0755);
  const std::string tool = PELLUMATIC_MESH_BIN, run = PELLUMATIC_BIN;
  if (fill_only) {
    bench_fill(repeat, dir, tool);
    return 0;
  }
  const MeshArrays wall = large_wall(faces);
  printf("paroi : %zu points, %zu faces ; meilleur de %d essais\n\n", wall.pts.size() / 3, wall.tris.size() / 3,
         repeat);

  const char* formats[] = {"ply", "stl", "obj", "off"};
  printf("| etape | format | fichier (Mo) | secondes |\n|---|---|---|---|\n");
  for (const char* ext : formats) {
    const std::string file = dir + "/wall." + ext;
    write_mesh_file(file.c_str(), wall);
    const double t = best_of(repeat, {tool, "prepare", file, dir + "/in." + ext + ".bin", "--hole", "0"});
    printf("| prepare | %s | %.1f | %.2f |\n", ext, megabytes(file), t);
  }
  const std::string in = dir + "/in.ply.bin";
  for (const char* mode : {"--remesh", "--smooth", "--drape"}) {
    const double t = best_of(repeat, {run, mode, in, dir + "/out" + mode + ".bin"});
    printf("| pellumatic %s | | %.1f | %.2f |\n", mode, megabytes(in), t);
  }
  const std::string out = dir + "/out--drape.bin";
  for (const char* ext : formats) {
    const std::string result = dir + "/result." + ext;
    const double t = best_of(repeat, {tool, "assemble", in, out, result});
    printf("| assemble | %s | %.1f | %.2f |\n", ext, megabytes(result), t);
  }
  const double t = best_of(repeat, {tool, "render", in, out, dir + "/result.png"});
  printf("| render | png | %.1f | %.2f |\n", megabytes(dir + "/result.png"), t);
  bench_fill(repeat, dir, tool);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_bench(argc, argv);
  } catch (const RunFailure& f) {  // a wall file that could not be written
    return f.status;
  }
}
