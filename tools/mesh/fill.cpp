#include "fill.h"

#include <omp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/params.h"
#include "childrun.h"
#include "fileout.h"
#include "holejoin.h"
#include "holewall.h"
#include "interrupt.h"
#include "loops.h"
#include "mesh/fail.h"
#include "mesh/team.h"
#include "meshfile.h"
#include "pellufile.h"
#include "prepare.h"
#include "topology.h"
#include "verdict.h"

const char kUsageFill[] =
    "usage : pellumatic-mesh fill maillage.(stl|obj|ply|off) resultat.(stl|obj|ply|off) "
    "[--holes all|K,K...] [--max-size MM] [--mode remesh|smooth|drape] [--jobs N] [--scale S] "
    "[--keep DIR] [--fallback 0|1] [options de pellumatic]\n";

namespace {

// The pellumatic options that fill gives every run ahead of the user's own
// (which, coming later, win): the settings that suit filling holes in
// scanned parts best. Three rounds of the sliver clean-up bring the
// smallest angles of patches on contours that zigzag above 20 degrees, and
// the vote on the contour's own layer keeps the drape out of the cavity of
// a thin hollow part. The third-order fairing continues the wall's
// curvature across the hole and meets it with the wall's own curvature,
// where the membrane pulls the patch flat and the thin plate still bends
// it at the contour.
const std::vector<std::string> kFillDefaults = {"--relax", "3", "--side-vote", "1",
                                                 "--fair-order", "3"};

// pellumatic's options that are lengths: scaling all of them by one factor
// makes a run on a mesh scaled by that factor do what the unscaled run
// does.
struct LengthOption {
  const char* name;
  double Params::*field;
};
const LengthOption kLengthOptions[] = {
    {"--rim", &Params::rim},
    {"--far", &Params::far},
    {"--dev-rim", &Params::dev_rim},
    {"--dev-in", &Params::dev_in},
    {"--radius", &Params::radius},
    {"--clear", &Params::clear},
    {"--clear-max", &Params::clear_max},
    {"--dbord", &Params::dbord},
};

struct FillArgs {
  const char* mesh = nullptr;
  const char* result = nullptr;
  bool all_holes = true;
  std::vector<int32_t> holes;  // ascending, when not all_holes
  double max_size = INFINITY;  // largest box side of a hole filled by default
  Mode mode = MODE_DRAPE;
  int jobs = 0;        // 0: one per processor
  double scale = 0.0;  // 0: chosen per hole from its wall edges
  const char* keep = nullptr;
  bool fallback = true;  // failed caps run again with gentler fairings
  std::vector<std::string> passed;  // pellumatic option pairs: fill's defaults, then the user's
};

// How a hole is run: the first time in fill's mode with the options
// passed; again, when its cap failed in a way its fairing or its coarse
// cap may have caused (run_fallbacks), with a lower fairing order, without
// fairing and drape at all, or from another coarse cap. A faired patch
// that folds over itself round a long, winding CAD contour folds with
// every order; its remesh, lying on the coarse cap, does not.
struct RunSettings {
  Mode mode;
  int32_t fair_order;      // 0: the one passed
  CoarseCap cap = CAP_LEAST_WEIGHT;  // the coarse cap it starts from
};

[[noreturn]] void bad_value(const char* option, const char* value) {
  fail(EXIT_BAD_INPUT, "valeur invalide pour %s : %s\n", option, value);
}

double positive_number(const char* option, const char* text) {
  char* end;
  const double v = strtod(text, &end);
  if (end == text || *end != '\0' || !(v > 0) || !std::isfinite(v)) bad_value(option, text);
  return v;
}

// Decimal digits only, at most `most`.
long small_integer(const char* option, const char* text, long most) {
  char* end;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || v > most) bad_value(option, text);
  return v;
}

// "all", or hole indices separated by commas; kept ascending, each once.
void parse_holes(const char* text, FillArgs* a) {
  a->all_holes = strcmp(text, "all") == 0;
  a->holes.clear();
  if (a->all_holes) return;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ','))
    a->holes.push_back(static_cast<int32_t>(small_integer("--holes", item.c_str(), INT32_MAX)));
  if (a->holes.empty() || text[strlen(text) - 1] == ',') bad_value("--holes", text);
  std::sort(a->holes.begin(), a->holes.end());
  a->holes.erase(std::unique(a->holes.begin(), a->holes.end()), a->holes.end());
}

int jobs_count(const char* text) {
  const long v = small_integer("--jobs", text, 4096);
  if (v < 1) bad_value("--jobs", text);
  return static_cast<int>(v);
}

Mode parse_mode(const char* text) {
  if (strcmp(text, "remesh") == 0) return MODE_REMESH;
  if (strcmp(text, "smooth") == 0) return MODE_SMOOTH;
  if (strcmp(text, "drape") == 0) return MODE_DRAPE;
  bad_value("--mode", text);
}

// Checks the pellumatic options as pellumatic itself would, and leaves
// their values in this process's g_par, where fill reads the lengths it
// scales and the solver tolerance of the verdict.
void check_pellumatic_options(const FillArgs& a) {
  std::vector<std::string> words = {"pellumatic", mode_name(a.mode), "-", "-"};
  words.insert(words.end(), a.passed.begin(), a.passed.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  g_par = k_default_params;
  parse_command_line(static_cast<int>(argv.size()), argv.data());
}

FillArgs parse_fill_args(int argc, char** argv) {
  FillArgs a;
  a.passed = kFillDefaults;
  std::vector<const char*> positional;
  for (int i = 2; i < argc; ++i) {
    const char* word = argv[i];
    if (strncmp(word, "--", 2) != 0) {
      positional.push_back(word);
      continue;
    }
    // Every option of fill and of pellumatic takes a value.
    if (i + 1 >= argc) fail(EXIT_BAD_INPUT, "%s", kUsageFill);
    const char* value = argv[++i];
    if (strcmp(word, "--holes") == 0)
      parse_holes(value, &a);
    else if (strcmp(word, "--max-size") == 0)
      a.max_size = positive_number(word, value);
    else if (strcmp(word, "--mode") == 0)
      a.mode = parse_mode(value);
    else if (strcmp(word, "--jobs") == 0)
      a.jobs = jobs_count(value);
    else if (strcmp(word, "--scale") == 0)
      a.scale = positive_number(word, value);
    else if (strcmp(word, "--keep") == 0)
      a.keep = value;
    else if (strcmp(word, "--fallback") == 0)
      a.fallback = small_integer(word, value, 1) == 1;
    else
      a.passed.insert(a.passed.end(), {word, value});
  }
  if (positional.size() != 2) fail(EXIT_BAD_INPUT, "%s", kUsageFill);
  a.mesh = positional[0];
  a.result = positional[1];
  require_mesh_format(a.result);
  check_pellumatic_options(a);
  if (a.jobs == 0) a.jobs = omp_get_num_procs();
  return a;
}

// The directory that holds each hole's files: the --keep directory, made
// when missing, or a fresh temporary one, removed with everything in it
// when the command ends.
struct WorkDir {
  std::string path;
  bool kept = false;
  std::vector<std::string> files;
  ~WorkDir() {
    if (kept || path.empty()) return;
    for (const std::string& f : files) unlink(f.c_str());
    rmdir(path.c_str());
    unguard_work();
  }
};

void open_work_dir(const char* keep, WorkDir* w) {
  if (keep) {
    struct stat st;
    if (mkdir(keep, 0777) != 0 && !(stat(keep, &st) == 0 && S_ISDIR(st.st_mode)))
      fail(EXIT_BAD_INPUT, "repertoire inaccessible : %s\n", keep);
    w->path = keep;
    w->kept = true;
    guard_work("");
    return;
  }
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/pellumatic-fill-XXXXXX";
  if (!mkdtemp(&pattern[0])) fail(EXIT_BAD_INPUT, "repertoire de travail inaccessible : %s\n", pattern.c_str());
  w->path = pattern;
  guard_work(w->path);
}

std::string exact_text(double v) {
  char text[40];
  snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::vector<std::string> pellumatic_argv(const std::string& exe, const FillArgs& a, const RunSettings& how,
                                         const HoleRun& r) {
  std::vector<std::string> argv = {exe, mode_name(how.mode), r.in, r.out};
  argv.insert(argv.end(), a.passed.begin(), a.passed.end());
  if (how.fair_order > 0) argv.insert(argv.end(), {"--fair-order", std::to_string(how.fair_order)});
  const double factor = std::ldexp(r.scale, r.points_exponent);
  if (factor != 1.0)
    for (const LengthOption& o : kLengthOptions)
      argv.insert(argv.end(), {o.name, exact_text(g_par.*o.field * factor)});
  return argv;
}

// The triangles of the input's coarse cap that cross its wall or lie on
// it, when they say that the wall itself spans the border; else 0. Every
// cap of a run starts on its coarse cap: the remesh keeps to it, and a
// fairing moves the created points only, with the contour held. A sheet's
// outer rim has a cap over the whole sheet: it lies in a wavy sheet and
// crosses it (a fifth to a quarter of its triangles on scan-like sheets of
// 20k to 2e6 faces) or lies on a flat one and closes it into a two-faced
// pillow that every check passes, and a run would spend most of fill's
// time on it (the rim of a 2e6-face sheet: minutes of remesh, fairing and
// drape). The coarse cap of a hole in a closed part can cross the wall
// too, in a few triangles where its contour winds over the part's edges
// (2 to 6 % of them on a CAD part with balls cut out): such a hole runs,
// and its verdict says how it went. The faces at the contour count only
// when half the cap lies on them: a coarse wall of a few long faces, each
// with a corner on a flat sheet's rim, lies wholly under the rim's cap,
// while a triangle or two of a CAD opening's coarse cap can lie on a flat
// face beside its contour before the remesh draws them off.
int64_t coarse_cap_in_wall(const InputMesh& in) {
  const std::vector<double> pts(in.pts, in.pts + 3 * static_cast<size_t>(in.np));
  const std::vector<int32_t> cap(in.cap, in.cap + 3 * static_cast<size_t>(in.m));
  const CapOnWall on = cap_tris_in_wall(pts, in.faces, in.nf, in.contour, in.n, cap);
  if (10 * on.away >= in.m && on.away > 0) return on.away;
  return 2 * on.at_contour >= in.m ? on.at_contour : 0;
}

// The hole's wall at the scale it runs at. The coarse cap is made at that
// scale too: its triangulation weighs lengths and areas against bounds of
// its own.
MeshArrays wall_at_run_scale(const HoleRun& r) {
  MeshArrays scaled = r.wall.mesh;
  scale_points(scaled.pts.data(), scaled.pts.size(), r.points_exponent);
  return scaled;
}

// The hole's wall, its length scale and its input file, unless its coarse
// cap lies in the wall: such a border is set aside, not run. (So is one
// round a piece with every point on it, before this.)
void prepare_hole(const MeshArrays& mesh, const Halfedges& h, const FaceBins& bins, const Loop& loop,
                  const LoopStats& box, const FillArgs& a, std::vector<int32_t>* numbering, HoleRun* r) {
  const EdgeSizes sizes = edge_sizes_at_loop(mesh, h, loop);
  r->scale = a.scale > 0 ? a.scale : length_scale_for(sizes.median, g_par.rim, g_par.far);
  if (a.scale == 0 && r->scale != 1.0)
    fprintf(stderr, "  bord %d : aretes de paroi de %.3g mm (mediane), hors de %g .. %g : options de longueur x%g\n",
            r->index, sizes.median, g_par.rim, g_par.far, r->scale);
  r->points_exponent = points_exponent_for(r->scale);
  r->wall = hole_wall(mesh, bins, loop, box, hole_reach(box, sizes, g_par.clear_max * r->scale), numbering);
  InputGuard g;
  g.in = prepared_input(wall_at_run_scale(*r), r->wall.loop);
  if (a.all_holes) r->coarse_in_wall = coarse_cap_in_wall(g.in);
  if (r->coarse_in_wall == 0) save_input(r->in.c_str(), g.in);
}

void save_args(const std::string& path, const std::vector<std::string>& argv) {
  write_file_or_fail(path.c_str(), [&argv](FILE* f) {
    bool ok = true;
    for (size_t i = 1; i < argv.size() && ok; ++i) ok = fprintf(f, "%s\n", argv[i].c_str()) > 0;
    return ok;
  });
}

// The children still running, waited for on every way out, so that none
// outlives the files it works on.
struct Children {
  std::map<pid_t, HoleRun*> by_pid;  // a scan has thousands of holes
  int running = 0;
  void started(HoleRun* r) {
    guard_child(r->pid);
    by_pid[r->pid] = r;
    ++running;
  }
  void reap_one() {
    int status;
    const pid_t pid = wait_any_child(&status);
    if (pid < 0) {
      running = 0;
      return;
    }
    forget_child(pid);
    const auto it = by_pid.find(pid);
    if (it != by_pid.end()) {
      it->second->status = status;
      by_pid.erase(it);
    }
    --running;
  }
  ~Children() {
    while (running > 0) reap_one();
  }
};

// Runs pellumatic on each hole in `which`, up to a.jobs at a time, with
// the arguments argv_of gives it (called just before its start, so that a
// hole's input can be written while the runs before it go; none for a
// hole not to run), and waits for them all.
template <class ArgvOf>
void run_each(std::vector<HoleRun>* runs, const std::vector<size_t>& which, int jobs, ArgvOf argv_of) {
  if (which.empty()) return;
  // One thread per run when the holes outnumber the jobs, which is what
  // runs them side by side; fewer holes share the processors out. The
  // output of pellumatic is the same for any thread count.
  const int threads = std::max(1, jobs / static_cast<int>(which.size()));
  Children kids;
  for (const size_t k : which) {
    HoleRun& r = (*runs)[k];
    const std::vector<std::string> argv = argv_of(r);
    if (argv.empty()) continue;
    while (kids.running >= jobs) kids.reap_one();
    r.status = -1;
    r.pid = spawn_with_threads(argv, r.log, threads);
    if (r.pid < 0)
      r.status = 127;
    else
      kids.started(&r);
  }
}

// Where hole `index`'s files go: "hole-K" and what follows.
std::string hole_stem(const WorkDir& dir, int32_t index) { return dir.path + "/hole-" + std::to_string(index); }

// Names the output, log and (kept) argument files of a run of hole r:
// "hole-K-out.bin" for its first run, "hole-K-<how>-out.bin" for another.
std::vector<std::string> name_run_files(const FillArgs& a, const std::string& exe, const RunSettings& how,
                                        const std::string& tag, WorkDir* dir, HoleRun* r) {
  const std::string stem = hole_stem(*dir, r->index) + tag;
  r->out = stem + "-out.bin";
  r->log = stem + "-log.txt";
  dir->files.insert(dir->files.end(), {r->out, r->log});
  const std::vector<std::string> argv = pellumatic_argv(exe, a, how, *r);
  if (a.keep) save_args(stem + "-args.txt", argv);
  return argv;
}

std::vector<HoleResult> run_holes(const MeshArrays& mesh, const Halfedges& h, const std::vector<Loop>& loops,
                                  const std::vector<LoopStats>& stats, const FillArgs& a, const std::string& exe,
                                  WorkDir* dir, std::vector<HoleRun>* runs) {
  const FaceBins bins = face_bins(mesh);
  std::vector<int32_t> numbering(mesh.pts.size() / 3, -1);
  std::vector<size_t> all(runs->size());
  for (size_t k = 0; k < all.size(); ++k) all[k] = k;
  // A border named by --holes is run whatever its piece or its coarse
  // cap: the user asked for it.
  if (a.all_holes) {
    const std::vector<int64_t> wholly = pieces_wholly_on_loops(mesh, loops);
    for (HoleRun& r : *runs) r.piece_on_border = wholly[r.index];
  }
  run_each(runs, all, a.jobs, [&](HoleRun& r) {
    if (r.piece_on_border > 0) return std::vector<std::string>();
    r.in = hole_stem(*dir, r.index) + "-in.bin";
    dir->files.push_back(r.in);
    prepare_hole(mesh, h, bins, loops[r.index], stats[r.index], a, &numbering, &r);
    return r.coarse_in_wall > 0 ? std::vector<std::string>() : name_run_files(a, exe, RunSettings{a.mode, 0}, "", dir, &r);
  });
  std::vector<HoleResult> results;
  for (const HoleRun& r : *runs) results.push_back(collect_hole(r));
  return results;
}

std::string fallback_text(const RunSettings& f) {
  if (f.cap == CAP_FLAT) return "cap grossier a plat";
  if (f.cap == CAP_ROUNDEST) return "cap grossier aux angles les plus ouverts";
  return f.mode == MODE_REMESH ? "cap remaille seul, non lisse" : "--fair-order " + std::to_string(f.fair_order);
}

std::string fallback_tag(const RunSettings& f) {
  if (f.cap == CAP_FLAT) return "-flat";
  if (f.cap == CAP_ROUNDEST) return "-round";
  return f.mode == MODE_REMESH ? "-remesh" : "-order" + std::to_string(f.fair_order);
}

// Points hole r's input at another coarse cap, written beside its first
// one; false, the input untouched, when there is no such cap or it is the
// first run's own.
bool use_coarse_cap(const RunSettings& how, WorkDir* dir, HoleRun* r) {
  const MeshArrays wall = wall_at_run_scale(*r);
  const std::vector<int32_t> cap = coarse_cap(wall, r->wall.loop, how.cap);
  if (cap.empty() || cap == coarse_cap(wall, r->wall.loop, CAP_LEAST_WEIGHT)) return false;
  r->in = hole_stem(*dir, r->index) + fallback_tag(how) + "-in.bin";
  dir->files.push_back(r->in);
  InputGuard g;
  g.in = prepared_input(wall, r->wall.loop, cap);
  save_input(r->in.c_str(), g.in);
  return true;
}

// How good a result is for the mesh: a cap that passes, then one that is
// written (crossing nothing, failing on its angles or its solve), then a
// hole left open.
int rank_of(const HoleResult& r) { return passed_alone(r) ? 2 : r.filled && !cap_crosses(r.verdict) ? 1 : 0; }

// One fallback's result for a hole.
struct Tried {
  RunSettings how;
  HoleResult result;
};

// What each hole tried: its remeshed cap first, then the other runs in
// the order they ran.
typedef std::vector<std::vector<Tried>> TriedRuns;

// One fallback's run for each hole in `which`; each result goes into its
// hole's list of what was tried.
void run_fallback(const FillArgs& a, const std::string& exe, const RunSettings& how, const std::vector<size_t>& which,
                  WorkDir* dir, std::vector<HoleRun>* runs, TriedRuns* tried) {
  run_each(runs, which, a.jobs, [&](HoleRun& r) { return name_run_files(a, exe, how, fallback_tag(how), dir, &r); });
  for (const size_t k : which) (*tried)[k].push_back(Tried{how, collect_hole((*runs)[k])});
}

// What a hole tried, for its line: "--fair-order 2, cap remaille seul, ...".
std::string names_of(const std::vector<Tried>& t) {
  std::string names;
  for (const Tried& r : t) names += (names.empty() ? "" : ", ") + fallback_text(r.how);
  return names;
}

bool any_passed(const std::vector<Tried>& t) {
  return std::any_of(t.begin(), t.end(), [](const Tried& r) { return passed_alone(r.result); });
}

// Each lower fairing order, from the highest, for each hole in `pending`
// until one passes.
void run_lower_orders(const FillArgs& a, const std::string& exe, std::vector<size_t> pending, WorkDir* dir,
                      std::vector<HoleRun>* runs, TriedRuns* tried) {
  for (int32_t order = g_par.fair_order - 1; order >= 1 && !pending.empty(); --order) {
    run_fallback(a, exe, RunSettings{a.mode, order}, pending, dir, runs, tried);
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [tried](size_t k) { return passed_alone((*tried)[k].back().result); }),
                  pending.end());
  }
}

// One run on another coarse cap, with the first run's settings, for the
// holes in `which` that have such a cap; their later runs start from their
// first input again.
void run_on_coarse_cap(const FillArgs& a, const std::string& exe, CoarseCap cap, const std::vector<size_t>& which,
                       WorkDir* dir, std::vector<HoleRun>* runs, TriedRuns* tried) {
  const RunSettings how{a.mode, 0, cap};
  std::vector<size_t> have;
  std::vector<std::string> first_inputs;
  for (const size_t k : which) {
    const std::string first = (*runs)[k].in;
    if (!use_coarse_cap(how, dir, &(*runs)[k])) continue;
    have.push_back(k);
    first_inputs.push_back(first);
  }
  run_fallback(a, exe, how, have, dir, runs, tried);
  for (size_t i = 0; i < have.size(); ++i) (*runs)[have[i]].in = first_inputs[i];
}

// The hole keeps the best of what it tried (rank_of), the gentlest change
// on a tie: the first run, the orders from the highest, the other coarse
// caps, the remeshed cap last; its note says which, or what was tried in
// vain.
void keep_best(std::vector<Tried>* t, HoleResult* result) {
  std::rotate(t->begin(), t->begin() + 1, t->end());
  const Tried* best = nullptr;
  for (const Tried& r : *t)
    if (rank_of(r.result) > rank_of(best ? best->result : *result)) best = &r;
  if (best) {
    HoleResult first = std::move(*result);
    *result = best->result;
    result->first_run.push_back(std::move(first));
  }
  result->note = best ? " (repli : " + fallback_text(best->how) + ")" : " (replis essayes en vain : " + names_of(*t) + ")";
}

// Runs each hole whose cap failed in a way its fairing may have caused
// again. The remeshed cap alone goes first: it is the cheapest run and
// the surface every fairing starts from. When it crosses nothing, each
// lower order follows until one passes. When it crosses the wall or
// itself, it has it from its coarse cap, which the remesh keeps to (a cap
// folded over itself along a winding contour; the cap over a sheet's outer
// rim lies in the sheet), and no lower order is tried, which would cost
// that hole's whole run once more for each: the hole runs on its coarse
// cap laid flat along the contour's vector area instead, which cannot
// cross itself, where the contour seen so is a simple polygon. A hole
// still failing runs once more on the coarse cap whose smallest angle is
// largest, when it failed with a triangle under 5 degrees (a sliver of
// its coarse cap between wall points, which no remesh, flip or fairing
// touches: CAD openings whose contour runs nearly straight past a notch)
// or with a remeshed cap that crossed (a contour winding over a limb or a
// part's edges, seldom simple seen along its area: the least-weight cap's
// sharp folds there are what the remesh and the fairings cut through).
// Last, a hole whose remeshed cap crossed and that nothing closed yet runs
// at each lower order all the same: a gentler fairing can draw such a cap
// out of itself (a hole wrapping a limb, whose third-order cap swells
// through itself where the second-order one does not). Each hole then
// keeps the best of what it tried (keep_best).
void run_fallbacks(const FillArgs& a, const std::string& exe, WorkDir* dir, std::vector<HoleRun>* runs,
                   std::vector<HoleResult>* results) {
  if (!a.fallback || a.mode == MODE_REMESH) return;
  std::vector<size_t> mendable;
  for (size_t k = 0; k < results->size(); ++k)
    if (fairing_may_mend((*results)[k])) mendable.push_back(k);
  TriedRuns tried(results->size());
  run_fallback(a, exe, RunSettings{MODE_REMESH, 0}, mendable, dir, runs, &tried);
  std::vector<size_t> smooth_again;  // the remeshed cap crosses nothing
  for (const size_t k : mendable)
    if (rank_of(tried[k][0].result) > 0) smooth_again.push_back(k);
  run_lower_orders(a, exe, smooth_again, dir, runs, &tried);
  std::vector<size_t> folded, still_failing;
  for (const size_t k : mendable)
    if (rank_of(tried[k][0].result) == 0 && tried[k][0].result.filled) folded.push_back(k);
  run_on_coarse_cap(a, exe, CAP_FLAT, folded, dir, runs, &tried);
  for (const size_t k : mendable)
    if (!any_passed(tried[k]) && ((*results)[k].verdict.below5 > 0 || rank_of(tried[k][0].result) == 0))
      still_failing.push_back(k);
  run_on_coarse_cap(a, exe, CAP_ROUNDEST, still_failing, dir, runs, &tried);
  std::vector<size_t> last_resort;
  for (const size_t k : folded)
    if (!any_passed(tried[k])) last_resort.push_back(k);
  run_lower_orders(a, exe, last_resort, dir, runs, &tried);
  for (const size_t k : mendable) keep_best(&tried[k], &(*results)[k]);
}

// Two caps that each passed alone and cross each other leave both holes
// open; a lower fairing order bulges less (openings side by side across a
// CAD part's edge, whose caps swell into each other). Each such hole that
// kept its first run runs again at each lower order until its cap passes
// alone, and takes that cap; its line says so, or what it tried in vain.
// Returns whether any took another cap: the caps must then be judged again.
bool run_crossing_caps_again(const FillArgs& a, const std::string& exe, WorkDir* dir, std::vector<HoleRun>* runs,
                             std::vector<HoleResult>* results) {
  if (!a.fallback || a.mode == MODE_REMESH) return false;
  const std::vector<size_t> crossing = first_caps_crossing_others(*results);
  TriedRuns tried(results->size());
  run_lower_orders(a, exe, crossing, dir, runs, &tried);
  bool any = false;
  for (const size_t k : crossing) {
    if (tried[k].empty()) continue;  // no lower order to try
    if (!passed_alone(tried[k].back().result)) {
      (*results)[k].note = " (replis essayes en vain : " + names_of(tried[k]) + ")";
      continue;
    }
    (*results)[k] = tried[k].back().result;
    (*results)[k].note = " (repli : " + fallback_text(tried[k].back().how) + ", son premier cap croisait celui d'un autre bord)";
    any = true;
  }
  return any;
}

std::vector<int32_t> chosen_holes(const FillArgs& a, const std::vector<LoopStats>& stats) {
  const int32_t count = static_cast<int32_t>(stats.size());
  if (!a.all_holes) {
    if (a.holes.back() >= count)
      fail(EXIT_BAD_INPUT, "bord %d inexistant : %s a %d bords (0 a %d)\n", a.holes.back(), a.mesh, count, count - 1);
    return a.holes;
  }
  std::vector<int32_t> chosen;
  for (int32_t i = 0; i < count; ++i) {
    const Vec3 side = stats[i].hi - stats[i].lo;
    if (std::max(side[0], std::max(side[1], side[2])) <= a.max_size) chosen.push_back(i);
  }
  if (chosen.empty())
    fail(EXIT_BAD_INPUT, "aucun bord a boucher : %s (tous plus grands que --max-size %g)\n", a.mesh, a.max_size);
  return chosen;
}

// Ascending border indices, three or more in a row as a range ("3-302"):
// a scan's debris can set hundreds aside.
std::string index_list(const std::vector<int32_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
    s += (s.empty() ? "" : ", ") + std::to_string(v[i]);
    if (j >= i + 2) {
      s += "-" + std::to_string(v[j]);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return s;
}

// The banner and the border listing, with the chosen borders marked.
void print_listing(const FillArgs& a, const MeshArrays& mesh, const ScanReading& reading,
                   const std::vector<Loop>& loops, const std::vector<LoopStats>& stats,
                   const std::vector<int32_t>& chosen) {
  fprintf(stderr, "pellumatic-mesh fill : %s, %d pts / %d faces, %d bords, %d a boucher (%s, %d a la fois)\n", a.mesh,
          static_cast<int>(mesh.pts.size() / 3), static_cast<int>(mesh.tris.size() / 3), static_cast<int>(loops.size()),
          static_cast<int>(chosen.size()), mode_name(a.mode), a.jobs);
  print_scan_reading(reading);
  std::vector<uint8_t> is_chosen(loops.size(), 0);
  for (const int32_t i : chosen) is_chosen[i] = 1;
  for (size_t i = 0; i < loops.size(); ++i)
    print_loop_line(static_cast<int32_t>(i), loops[i], stats[i], is_chosen[i] != 0);
  if (a.scale > 0) fprintf(stderr, "  options de longueur x%g (--scale)\n", a.scale);
}

}  // namespace

int run_fill(int argc, char** argv) {
  const FillArgs a = parse_fill_args(argc, argv);
  const std::string exe = sibling_executable("pellumatic");
  if (exe.empty() || access(exe.c_str(), X_OK) != 0)
    fail(EXIT_BAD_INPUT, "pellumatic introuvable : %s\n",
         exe.empty() ? "(chemin du programme illisible)" : exe.c_str());

  require_room_for_team();
  const double t0 = omp_get_wtime();
  Halfedges h;
  ScanReading reading;
  const MeshArrays mesh = read_scanned_mesh(a.mesh, &h, &reading);
  const std::vector<Loop> loops = find_loops(mesh, h);
  if (loops.empty()) fail(EXIT_BAD_INPUT, "aucun bord ouvert : %s (maillage ferme)\n", a.mesh);
  std::vector<LoopStats> stats;
  for (const Loop& l : loops) stats.push_back(loop_stats(mesh, l));
  const std::vector<int32_t> chosen = chosen_holes(a, stats);
  // A border too long for the coarse cap is refused before any run, as
  // prepare refuses it; --max-size or --holes leaves it out.
  for (const int32_t k : chosen) require_cap_size(a.mesh, k, loops[k]);
  print_listing(a, mesh, reading, loops, stats, chosen);
  // The whole run's work would be lost at the write.
  require_precision_kept(a.result, mesh);

  WorkDir dir;
  open_work_dir(a.keep, &dir);
  std::vector<HoleRun> runs(chosen.size());
  for (size_t k = 0; k < chosen.size(); ++k) runs[k].index = chosen[k];
  std::vector<HoleResult> results = run_holes(mesh, h, loops, stats, a, exe, &dir, &runs);
  run_fallbacks(a, exe, &dir, &runs, &results);

  MeshArrays result = judge_caps(mesh, runs, &results);
  if (run_crossing_caps_again(a, exe, &dir, &runs, &results)) result = judge_caps(mesh, runs, &results);
  const Tally tally = tally_holes(runs, results);
  const size_t open = find_loops(result, halfedges_of(result)).size();
  const std::string failures = tally.failed.empty() ? "" : " (bords " + index_list(tally.failed) + ")";
  const std::string set_aside = tally.set_aside.empty() ? ""
                                                        : ", " + std::to_string(tally.set_aside.size()) +
                                                              " laisses de cote (bords " + index_list(tally.set_aside) + ")";
  write_mesh_file(a.result, result);
  fprintf(stderr, "pellumatic-mesh fill : %d bords bouches sur %d, %d en echec%s%s -> %s, %d bords ouverts (%.2f s)\n",
          tally.filled, static_cast<int>(runs.size() - tally.set_aside.size()), static_cast<int>(tally.failed.size()),
          failures.c_str(), set_aside.c_str(), a.result, static_cast<int>(open), omp_get_wtime() - t0);
  return tally.failed.empty() ? 0 : kExitHolesFailed;
}
