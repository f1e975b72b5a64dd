/*
 * Holds the run's settings and turns command-line text into them. One option table drives both
 * uses: parsing looks a name up there and writes the number through the field offset into g_par,
 * while help reads the same offset in k_default_params. The caller in the run driver tries the
 * help and version answer first, since that form has too few arguments for the parser. Parsing has
 * to finish before any phase reads g_par.
 */
#include "app/params.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mesh/fail.h"

// Values are matched to the fields of Params by position alone, so a field added or moved in the
// struct needs the same change here, or the values after it land in the wrong fields.
const Params k_default_params = {
    0.5,    // rim
    0.5,    // grad
    6.0,    // far
    0.35,   // far_ratio
    0.5,    // collapse
    0.05,   // dev_rim
    0.3,    // dev_in
    1.001,  // area_grow
    0.5,    // normal_dot
    5,      // flip_passes
    3,      // collapse_passes
    40,     // max_passes
    0.0005, // stop_frac
    400000, // max_faces
    10.0,   // radius
    0.3,    // clear
    1.5,    // clear_max
    0.5,    // dbord
    10,     // drap_passes
    1e-12,  // cg_tol
    20000,  // cg_max
    0,      // relax
    0,      // side_vote
    1,      // fair_order
};

// A separate copy: parsing overwrites it, while k_default_params keeps the values that help
// prints.
Params g_par = k_default_params;

static const char k_usage[] =
    "usage : pellumatic --remesh|--smooth|--drape entree.bin sortie.bin [options]\n";

int32_t saturate_i32(double v) {
  // NaN compares false with both limits, so without this test it would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast because converting an out-of-range double is undefined.
  // 3e9 gives 2147483647, and -2.7 passes both tests and gives -2.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; every double below it converts safely.
  if (v >= 9223372036854775808.0) return INT64_MAX;
  // -2^63 is itself a double and equals INT64_MIN, so including it in the test changes no result.
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

namespace {

enum FieldKind { F_DOUBLE, F_I32, F_I64 };

// One option: its name, the kind and place of its field in Params (the same
// place in g_par, which it sets, and in k_default_params, which --help
// shows), and the meaning --help prints.
struct OptionSpec {
  const char* name;
  // Must agree with the declared type of the field at offset: reads and writes cast to it with no
  // check, so a wrong kind would touch the wrong bytes.
  FieldKind kind;
  size_t offset;
  const char* meaning;
};

const OptionSpec k_options[] = {
    {"--rim", F_DOUBLE, offsetof(Params, rim),
     "plancher de la cible de bord, et cible des points de paroi, mm"},
    {"--grad", F_DOUBLE, offsetof(Params, grad), "croissance de la cible par mm de distance au contour"},
    {"--far", F_DOUBLE, offsetof(Params, far), "borne absolue du plafond de la cible, mm"},
    {"--far-ratio", F_DOUBLE, offsetof(Params, far_ratio),
     "part de la demi-largeur du bouchon que le plafond peut atteindre"},
    {"--collapse", F_DOUBLE, offsetof(Params, collapse),
     "fusion des aretes plus courtes que cette part de leur cible moyenne"},
    {"--dev-rim", F_DOUBLE, offsetof(Params, dev_rim),
     "ecart maximal d'une bascule touchant un point de paroi, mm"},
    {"--dev-in", F_DOUBLE, offsetof(Params, dev_in), "ecart maximal des autres bascules, mm"},
    {"--area-grow", F_DOUBLE, offsetof(Params, area_grow),
     "facteur de croissance d'aire maximal d'une bascule"},
    {"--normal-dot", F_DOUBLE, offsetof(Params, normal_dot),
     "plus petit cosinus entre les normales avant et apres une fusion"},
    {"--flip-passes", F_I32, offsetof(Params, flip_passes), "passes de bascule au plus a la suite"},
    {"--collapse-passes", F_I32, offsetof(Params, collapse_passes),
     "passes de fusion au plus par passe de remaillage"},
    {"--max-passes", F_I32, offsetof(Params, max_passes), "passes de remaillage au plus"},
    {"--stop-frac", F_DOUBLE, offsetof(Params, stop_frac),
     "arret quand coupes + fusions <= max(5, cette part des triangles)"},
    {"--max-faces", F_I64, offsetof(Params, max_faces),
     "nombre de triangles au-dela duquel le remaillage s'arrete"},
    {"--radius", F_DOUBLE, offsetof(Params, radius), "rayon de lissage, mm"},
    {"--clear", F_DOUBLE, offsetof(Params, clear), "pas de la garde de drapage, mm"},
    {"--clear-max", F_DOUBLE, offsetof(Params, clear_max), "plus grande garde de drapage, mm"},
    {"--dbord", F_DOUBLE, offsetof(Params, dbord),
     "les traversees plus loin du contour sont repoussees, mm"},
    {"--drap-passes", F_I32, offsetof(Params, drap_passes), "passes de drapage"},
    {"--cg-tol", F_DOUBLE, offsetof(Params, cg_tol),
     "tolerance relative du residu du gradient conjugue"},
    {"--cg-max", F_I64, offsetof(Params, cg_max),
     "iterations au plus du gradient conjugue par coordonnee"},
    {"--relax", F_I32, offsetof(Params, relax),
     "tours de nettoyage des triangles effiles apres le remaillage (0 : aucun)"},
    {"--side-vote", F_I32, offsetof(Params, side_vote),
     "1 : cote matiere vote sur la couche de paroi du contour (0 : vote ordinaire)"},
    {"--fair-order", F_I32, offsetof(Params, fair_order),
     "2 : lissage en plaque mince, 3 : a courbure continue (1 : membrane)"},
};

// Works on any Params record, because the offset is relative to its start; the const overload
// below serves the defaults.
void* field_of(Params* p, const OptionSpec& opt) { return reinterpret_cast<char*>(p) + opt.offset; }

const void* field_of(const Params* p, const OptionSpec& opt) {
  return reinterpret_cast<const char*>(p) + opt.offset;
}

// Every value arrives as a double, so "--flip-passes 2.9" stores 2, and a 64-bit option above 2^53
// may be rounded before it gets here.
void store_option(const OptionSpec& opt, double value) {
  void* field = field_of(&g_par, opt);
  switch (opt.kind) {
    case F_DOUBLE: *static_cast<double*>(field) = value; break;
    case F_I32: *static_cast<int32_t*>(field) = saturate_i32(value); break;
    case F_I64: *static_cast<int64_t*>(field) = saturate_i64(value); break;
  }
}

// The default of an option as text, in the form the option takes it.
void format_default(const OptionSpec& opt, char* buf, size_t size) {
  const void* field = field_of(&k_default_params, opt);
  switch (opt.kind) {
    // %g keeps six significant digits: 1.001 and 1e-12 print in full, but a default with more
    // digits would be shown rounded.
    case F_DOUBLE: snprintf(buf, size, "%g", *static_cast<const double*>(field)); break;
    case F_I32: snprintf(buf, size, "%d", *static_cast<const int32_t*>(field)); break;
    case F_I64:
      snprintf(buf, size, "%lld", static_cast<long long>(*static_cast<const int64_t*>(field)));
      break;
  }
}

const char k_modes_help[] =
    "modes :\n"
    "  --remesh  remaille le bouchon a la longueur cible\n"
    "  --smooth  remaille, puis lisse le bouchon\n"
    "  --drape   remaille, lisse, puis ecarte le bouchon de la paroi\n"
    "\n"
    "options (nom valeur, dans n'importe quel ordre ; defaut, sens) :\n";

void print_help(FILE* out) {
  // k_usage ends with a newline, and the eight spaces set the second form under the program name
  // of the first.
  fprintf(out, "%s        pellumatic --help | --version\n\n%s", k_usage, k_modes_help);
  for (const OptionSpec& opt : k_options) {
    char value[32];
    format_default(opt, value, sizeof value);
    fprintf(out, "  %-18s %-8s %s\n", opt.name, value, opt.meaning);
  }
}

}  // namespace

const char* mode_name(Mode mode) {
  switch (mode) {
    case MODE_SMOOTH: return "--smooth";
    case MODE_DRAPE: return "--drape";
    default: return "--remesh";
  }
}

bool answer_help_or_version(int argc, char** argv) {
  if (argc < 2) return false;
  if (strcmp(argv[1], "--help") == 0) print_help(stdout);
  else if (strcmp(argv[1], "--version") == 0) printf("pellumatic %s\n", PELLUMATIC_VERSION);
  else return false;
  // Standard output is buffered, so a write error may only show once it is flushed. Flushing here
  // turns it into a failed run; ferror also catches an error from an earlier write.
  if (fflush(stdout) != 0 || ferror(stdout))
    fail(EXIT_BAD_INPUT, "sortie inaccessible : sortie standard\n");
  return true;
}

Mode parse_command_line(int argc, char** argv) {
  // Guarantees argv[1] to argv[3]; the caller takes the input and output paths from argv[2] and
  // argv[3] itself.
  if (argc < 4) fail(EXIT_BAD_INPUT, "%s", k_usage);
  // Left unset on the usage error path, which relies on fail raising instead of returning, as does
  // the use of match below.
  Mode mode;
  if (strcmp(argv[1], "--drape") == 0) mode = MODE_DRAPE;
  else if (strcmp(argv[1], "--smooth") == 0) mode = MODE_SMOOTH;
  else if (strcmp(argv[1], "--remesh") == 0) mode = MODE_REMESH;
  else fail(EXIT_BAD_INPUT, "%s", k_usage);

  // Pairs start at argument 4; an odd trailing argument is ignored.
  const int pairs = argc / 2 - 2;
  // With argc 8 there are two pairs, argv[4] with argv[5] and argv[6] with argv[7]. Each is stored
  // as soon as it is read, so a repeated option keeps its last value, and a later bad pair leaves
  // the earlier ones in g_par.
  for (int k = 0; k < pairs; ++k) {
    const char* name = argv[4 + 2 * k];
    const char* text = argv[5 + 2 * k];
    char* end;
    const double value = strtod(text, &end);
    const OptionSpec* match = nullptr;
    for (const OptionSpec& opt : k_options)
      if (strcmp(name, opt.name) == 0) match = &opt;
    if (!match) fail(EXIT_BAD_INPUT, "option inconnue : %s\n", name);
    // A value with no number in it at all is a slip, not a zero; one that
    // starts with a number ("2mm") still reads as that number.
    if (end == text) fail(EXIT_BAD_INPUT, "valeur illisible : %s %s\n", name, text);
    store_option(*match, value);
  }
  return mode;
}
