/*
 * Runs the command named by the first argument and turns its outcome into an exit status. Each
 * command splits its words into positionals and options, checks them before reading any mesh, then
 * reads, computes, writes its file and logs to standard error. Errors leave from any depth through
 * fail, whose RunFailure is caught in mesh_tool_run, so the code after a check can rely on it.
 * prepare writes the input file that assemble and render read back, along with the output of a
 * pellumatic run on it.
 */
#include "commands.h"

#include <omp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "assemble.h"
#include "draw.h"
#include "fill.h"
#include "io/meshio.h"
#include "loops.h"
#include "mesh/fail.h"
#include "mesh/team.h"
#include "meshfile.h"
#include "pellufile.h"
#include "prepare.h"
#include "scene.h"
#include "topology.h"
#include "verdict.h"

namespace {

// The usage texts each end with a newline, because the help and the unknown-command error print
// them one after another.
const char kUsagePrepare[] =
    "usage : pellumatic-mesh prepare paroi.(stl|obj|ply|off) entree.bin [--hole K | --largest]\n";
const char kUsageAssemble[] =
    "usage : pellumatic-mesh assemble entree.bin sortie.bin resultat.(stl|obj|ply|off) "
    "[--positions remeshed|faired|draped] [--cap-only]\n";
const char kUsageRender[] =
    "usage : pellumatic-mesh render entree.bin [sortie.bin] image.(svg|png) "
    "[--view auto|AZIMUT,ELEVATION] [--positions remeshed|faired|draped]\n"
    "usage : pellumatic-mesh render maillage.(stl|obj|ply|off) image.(svg|png) [--view auto|AZIMUT,ELEVATION]\n";

// --help: the usages and every option with its default, on standard output.
const char kOptionTable[] =
    "\n"
    "commande  option         defaut                 sens\n"
    "prepare   --hole K       le bord le plus long   le bord K, numerote comme dans la liste de prepare\n"
    "prepare   --largest      (choix par defaut)     le bord le plus long ; de --hole et --largest, le dernier l'emporte\n"
    "assemble  --positions P  le dernier bloc ecrit  remeshed, faired ou draped : les positions du cap\n"
    "assemble  --cap-only     non                    le cap seul, sans la paroi\n"
    "render    --view V       auto                   auto : face a l'ouverture (ou au maillage), un peu au-dessus ;\n"
    "                                                AZIMUT,ELEVATION en degres : direction de la scene vers l'oeil,\n"
    "                                                azimut autour de z depuis +x vers +y, elevation au-dessus du\n"
    "                                                plan xy ; z vers le haut de l'image (y si l'on regarde selon z)\n"
    "render    --positions P  le dernier bloc ecrit  comme pour assemble (fichiers de pellumatic seulement)\n"
    "fill      --holes H      all                    all, ou les bords K,K... a boucher\n"
    "fill      --max-size MM  aucune                 laisse ouverts les bords dont la boite a un cote plus long\n"
    "fill      --mode M       drape                  remesh, smooth ou drape : le mode de pellumatic\n"
    "fill      --jobs N       un par processeur      trous bouches a la fois\n"
    "fill      --scale S      mesure a chaque trou   facteur des huit options de longueur\n"
    "fill      --keep DIR     aucun                  garde dans DIR les fichiers de chaque trou\n"
    "fill      --fallback F   1                      1 : un cap en echec est refait plus doucement (cap remaille\n"
    "                                                seul, ordres de lissage plus bas, cap grossier a plat ou aux\n"
    "                                                angles les plus ouverts) ; 0 : non\n"
    "fill      --NOM valeur   celles de pellumatic   toute option de pellumatic, donnee a chaque trou\n"
    "\n"
    "Messages sur la sortie d'erreur ; statut 0, 2 (usage ou entree invalide), 3 (memoire insuffisante),\n"
    "5 (fill : des bords en echec ; assemble : un cap qui traverse la paroi ou lui-meme, ecrit quand meme).\n";

// An option that a command accepts; takes_value tells split_args whether the next word belongs to
// it.
struct OptionSpec {
  const char* name;
  bool takes_value;
};

// The pointers go into argv and nothing is copied, so an Args is good for as long as argv is.
struct Args {
  std::vector<const char*> positional;
  std::vector<std::pair<const char*, const char*>> options;  // name, value (null without)
};

// Words after the command: options start with "--"; an option given twice
// keeps its last value, like pellumatic's.
Args split_args(int argc, char** argv, const std::vector<OptionSpec>& specs, const char* usage) {
  // Words 0 and 1 are the program and the command, so the scan starts at 2.
  Args a;
  for (int i = 2; i < argc; ++i) {
    if (strncmp(argv[i], "--", 2) != 0) {
      a.positional.push_back(argv[i]);
      continue;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs)
      if (strcmp(argv[i], s.name) == 0) spec = &s;
    if (!spec) fail(EXIT_BAD_INPUT, "option inconnue : %s\n", argv[i]);
    // The next word is taken as the value whatever it looks like, so "--view -30,20" works with
    // its leading minus; only a missing word is refused here.
    if (spec->takes_value && i + 1 >= argc) fail(EXIT_BAD_INPUT, "%s", usage);
    const char* value = spec->takes_value ? argv[i + 1] : nullptr;
    // Repeated options are all kept in order. The last one wins because the commands walk the list
    // and overwrite what they stored before.
    a.options.push_back({argv[i], value});
    if (value) ++i;
  }
  return a;
}

[[noreturn]] void bad_value(const char* option, const char* value) {
  fail(EXIT_BAD_INPUT, "valeur invalide pour %s : %s\n", option, value);
}

Positions positions_option(const char* value) {
  Positions p;
  if (!parse_positions(value, &p)) bad_value("--positions", value);
  return p;
}

// A loop index: decimal digits only, within int32.
int32_t loop_index(const char* value) {
  // strtol by itself would accept leading blanks and a sign, hence the test of the first
  // character, which also refuses an empty word. "12x" stops at the x and fails on *end. A number
  // too large for long sets errno, which is cleared first because strtol leaves it alone on
  // success, and 2147483648 fails against INT32_MAX where long is wider.
  char* end;
  errno = 0;
  const long v = strtol(value, &end, 10);
  if (value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || v > INT32_MAX)
    bad_value("--hole", value);
  return static_cast<int32_t>(v);
}

// loops and stats run in parallel, and the index printed is the number that --hole expects. A
// chosen index outside the list simply marks no line.
void list_loops(const std::vector<Loop>& loops, const std::vector<LoopStats>& stats, int32_t chosen) {
  for (size_t i = 0; i < loops.size(); ++i)
    print_loop_line(static_cast<int32_t>(i), loops[i], stats[i], static_cast<int32_t>(i) == chosen);
}

// Reads the wall, lists its open loops and saves the input file for one of them. The choice is
// either the index asked for or the longest loop, which is known only once the statistics of all
// loops are made.
int run_prepare(int argc, char** argv) {
  const Args a = split_args(argc, argv, {{"--hole", true}, {"--largest", false}}, kUsagePrepare);
  if (a.positional.size() != 2) fail(EXIT_BAD_INPUT, "%s", kUsagePrepare);
  const char* wall = a.positional[0];
  const char* input = a.positional[1];
  int32_t asked = -1;  // -1: the longest loop
  // The last of the two options decides: "--hole 3 --largest" ends at -1 and "--largest --hole 3"
  // at 3. loop_index returns no negative number, so -1 cannot be mistaken for a request.
  for (const auto& o : a.options) asked = strcmp(o.first, "--hole") == 0 ? loop_index(o.second) : -1;

  require_room_for_team();
  const double t0 = omp_get_wtime();
  Halfedges h;
  ScanReading reading;
  const MeshArrays mesh = read_scanned_mesh(wall, &h, &reading);
  const std::vector<Loop> loops = find_loops(mesh, h);
  // This must precede the choice of a loop, since a closed mesh offers none to choose.
  if (loops.empty()) fail(EXIT_BAD_INPUT, "aucun bord ouvert : %s (maillage ferme)\n", wall);
  std::vector<LoopStats> stats;
  for (const Loop& l : loops) stats.push_back(loop_stats(mesh, l));
  const int32_t count = static_cast<int32_t>(loops.size());
  const int32_t chosen = asked < 0 ? longest_loop(stats) : asked;
  fprintf(stderr, "pellumatic-mesh prepare : %s, %d pts / %d faces, %d bords\n", wall,
          static_cast<int>(mesh.pts.size() / 3), static_cast<int>(mesh.tris.size() / 3), count);
  print_scan_reading(reading);
  // The list comes before the range check on purpose: someone who asked for a loop that does not
  // exist still sees the valid numbers.
  list_loops(loops, stats, chosen);
  if (chosen >= count)
    fail(EXIT_BAD_INPUT, "bord %d inexistant : %s a %d bords (0 a %d)\n", chosen, wall, count, count - 1);

  // loops[chosen] is valid from here on, the index being neither negative nor past the end.
  require_cap_size(wall, chosen, loops[chosen]);
  InputGuard g;
  g.in = prepared_input(mesh, loops[chosen]);
  save_input(input, g.in);
  fprintf(stderr, "pellumatic-mesh prepare : bord %d (%s), contour %d pts, cap %d tris -> %s (%.2f s)\n",
          chosen, asked < 0 ? "le plus long" : "--hole", g.in.n, g.in.m, input, omp_get_wtime() - t0);
  return 0;
}

// Joins the cap of a run to its wall, or takes the cap alone, and judges it. The order is check,
// judge, write, log: a non-manifold result stops before the write, while a cap that crosses
// something is written and reported through the status.
int run_assemble(int argc, char** argv) {
  const Args a = split_args(argc, argv, {{"--positions", true}, {"--cap-only", false}}, kUsageAssemble);
  if (a.positional.size() != 3) fail(EXIT_BAD_INPUT, "%s", kUsageAssemble);
  const char* input = a.positional[0];
  const char* output = a.positional[1];
  const char* result = a.positional[2];
  Positions which = POS_LAST_WRITTEN;
  bool cap_only = false;
  for (const auto& o : a.options) {
    if (strcmp(o.first, "--positions") == 0) which = positions_option(o.second);
    else cap_only = true;
  }
  // The result's name is examined before the input files are read, so a bad one costs no work.
  require_mesh_format(result);

  require_room_for_team();
  const double t0 = omp_get_wtime();
  InputGuard g;
  g.in = read_input(input);
  // The input has to be read first, as its point count np is handed to the reading of the output.
  const RunOutput out = load_output(output, g.in.np);
  Positions taken;
  // created is held by reference, so out has to stay in scope until its last use. taken receives
  // the block actually used, which the log names even when the choice was left to the default.
  const std::vector<double>& created = chosen_positions(out, which, output, &taken);
  MeshArrays joined =
      cap_only ? assemble_cap_only(g.in, created, out.tris) : assemble_full(g.in, created, out.tris);
  const Halfedges h = halfedges_of(joined);
  const ManifoldFaults faults = manifold_faults(joined, h);
  // The first two are counts, but pinched_vertex is an index: 0 is a real vertex and a negative
  // value means none.
  if (faults.repeated_corners > 0 || faults.doubled_edges > 0 || faults.pinched_vertex >= 0)
    fail(EXIT_BAD_INPUT, "assemblage non manifold : le cap de %s ne se raccorde pas a la paroi de %s\n",
         output, input);
  // Other openings of the wall still count here, and with --cap-only so does the cap's own border.
  const size_t open = find_loops(joined, h).size();
  // The verdict takes the wall from the input and not from joined, so the cap is tested against
  // the wall under --cap-only too.
  const CapVerdict verdict =
      cap_verdict(all_points(g.in, created), g.in.faces, g.in.nf, g.in.contour, g.in.n, out.tris);
  // Nothing may fail once the result has replaced the old file, so every
  // text of the log is made before the write.
  const std::string verdict_line = verdict_text(verdict);
  // choose_precision receives joined by pointer and may alter it, so it runs after the topology
  // and the verdict and right before the write.
  const PointPrecision precision = choose_precision(&joined);
  // Stays empty for a cap alone, so the log line starts at the cap's count. The longest int takes
  // 11 characters and the text around it 18, well within 48.
  char wall_part[48] = "";
  if (!cap_only) snprintf(wall_part, sizeof wall_part, "%d faces de paroi + ", g.in.nf);
  write_mesh_file(result, joined);
  fprintf(stderr,
          "pellumatic-mesh assemble : %s%d tris de cap (%d points crees, positions %s) -> %s, "
          "%d bords ouverts (%.2f s)\n",
          wall_part, out.t, out.c, positions_name(taken), result, static_cast<int>(open), omp_get_wtime() - t0);
  print_precision(precision);
  fprintf(stderr, "  verdict : %s\n", verdict_line.c_str());
  // Written as asked either way. A cap that cuts through the wall or
  // through itself gives fill's status for a hole that failed, so that a
  // script does not take it for a finished mesh; one that fails on its
  // angles alone is a closed surface still, and its line says so.
  return cap_crosses(verdict) ? kExitHolesFailed : 0;
}

// Whatever is not SVG is drawn as PNG, so callers must have refused PICTURE_NONE already, as
// run_render does.
void draw_picture(const Scene& s, PictureFormat format, const char* picture) {
  if (format == PICTURE_SVG) draw_svg(s, picture);
  else draw_png(s, picture);
}

// pellumatic's files: the wall around the opening, and the cap of the run
// or, without its output, the coarse cap of the input.
void render_run(const char* input, const char* output, Positions which, const View& view, PictureFormat format,
                const char* picture) {
  const double t0 = omp_get_wtime();
  InputGuard g;
  g.in = read_input(input);
  std::vector<double> pts;
  std::vector<int32_t> cap;
  if (output) {
    const RunOutput out = load_output(output, g.in.np);
    Positions taken;
    pts = all_points(g.in, chosen_positions(out, which, output, &taken));
    cap = out.tris;
  } else {
    // The coarse cap uses the loop's own points only, so the list of created points is empty.
    pts = all_points(g.in, {});
    // m counts triangles of three corners each; it is widened before the product so that 3 * m is
    // not computed in 32 bits.
    cap.assign(g.in.cap, g.in.cap + 3 * static_cast<size_t>(g.in.m));
  }
  const Scene s = build_scene(g.in, pts, cap, view);
  draw_picture(s, format, picture);
  fprintf(stderr, "pellumatic-mesh render : %lld faces de paroi, %d tris de cap -> %s (%.2f s)\n",
          static_cast<long long>(s.wall_shown), static_cast<int>(cap.size() / 3), picture,
          omp_get_wtime() - t0);
}

// A mesh file, whole.
void render_mesh(const char* path, const View& view, PictureFormat format, const char* picture) {
  const double t0 = omp_get_wtime();
  // Read as fill reads, so that what fill writes (a point where sheets
  // touch stays so beside a hole left open) can always be drawn.
  Halfedges h;
  ScanReading reading;
  const MeshArrays mesh = read_scanned_mesh(path, &h, &reading);
  draw_picture(build_mesh_scene(mesh, view), format, picture);
  fprintf(stderr, "pellumatic-mesh render : %s, %lld faces -> %s (%.2f s)\n", path,
          static_cast<long long>(mesh.tris.size() / 3), picture, omp_get_wtime() - t0);
  print_precision(reading.precision);
}

// Serves two forms told apart by the first word: a mesh file drawn alone, or pellumatic's input
// with an optional output. All words are checked before anything is read.
int run_render(int argc, char** argv) {
  const Args a = split_args(argc, argv, {{"--view", true}, {"--positions", true}}, kUsageRender);
  if (a.positional.size() != 2 && a.positional.size() != 3) fail(EXIT_BAD_INPUT, "%s", kUsageRender);
  // A mesh file is drawn alone, and has no position blocks to choose from.
  const bool mesh = mesh_format(a.positional[0]) != FORMAT_NONE;
  // The picture is the last word in both forms, so with three words the middle one is the run's
  // output, and with two there is none.
  const char* output = a.positional.size() == 3 ? a.positional[1] : nullptr;
  const char* picture = a.positional.back();
  // The starting values stand for "--view auto", the documented default, until an option replaces
  // them.
  View view = {true, 0.0, 0.0};
  Positions which = POS_LAST_WRITTEN;
  for (const auto& o : a.options) {
    if (strcmp(o.first, "--view") == 0) {
      if (!parse_view(o.second, &view)) bad_value("--view", o.second);
    } else {
      if (mesh) fail(EXIT_BAD_INPUT, "%s", kUsageRender);
      which = positions_option(o.second);
    }
  }
  // Three words pass the count above because pellumatic's files allow them; a mesh file does not.
  if (mesh && output) fail(EXIT_BAD_INPUT, "%s", kUsageRender);
  const PictureFormat format = picture_format(picture);
  if (format == PICTURE_NONE) fail(EXIT_BAD_INPUT, "format d'image inconnu : %s (svg ou png)\n", picture);

  require_room_for_team();
  if (mesh) render_mesh(a.positional[0], view, format, picture);
  else render_run(a.positional[0], output, which, view, format, picture);
  return 0;
}

// Help that was asked for goes to standard output with status 0, whereas the usage shown after a
// mistake goes through fail with status 2.
int print_help() {
  printf("pellumatic-mesh %s : fichiers de maillage (stl, obj, ply, off) autour de pellumatic\n\n%s%s%s%s%s",
         PELLUMATIC_VERSION,
         kUsagePrepare, kUsageAssemble, kUsageRender, kUsageFill, kOptionTable);
  return 0;
}

int dispatch(int argc, char** argv) {
  // With no command the name is empty and matches nothing below, so the call ends in the usage
  // error.
  const char* command = argc >= 2 ? argv[1] : "";
  if (strcmp(command, "--help") == 0) return print_help();
  if (strcmp(command, "--version") == 0) {
    printf("pellumatic-mesh %s\n", PELLUMATIC_VERSION);
    return 0;
  }
  if (strcmp(command, "prepare") == 0) return run_prepare(argc, argv);
  if (strcmp(command, "assemble") == 0) return run_assemble(argc, argv);
  if (strcmp(command, "render") == 0) return run_render(argc, argv);
  if (strcmp(command, "fill") == 0) return run_fill(argc, argv);
  // Reached only when no command matched; fail does not return, so no status follows it.
  fail(EXIT_BAD_INPUT, "%s%s%s%s", kUsagePrepare, kUsageAssemble, kUsageRender, kUsageFill);
}

}  // namespace

// The one place where failures become exit statuses. Raising instead of exiting lets the
// destructors on the way run. A RunFailure has already printed its message, so only its status is
// passed on, whereas an exhausted allocation has said nothing yet and gets its line here.
int mesh_tool_run(int argc, char** argv) {
  try {
    return dispatch(argc, argv);
  } catch (const RunFailure& f) {
    return f.status;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "memoire insuffisante\n");
    return EXIT_NO_MEMORY;
  }
}
