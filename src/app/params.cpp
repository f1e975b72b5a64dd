#include "app/params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mesh/fail.h"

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
};

Params g_par = k_default_params;

static const char k_usage[] =
    "usage : pellumatic --remesh|--smooth|--drape entree.bin sortie.bin [options]\n";

int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; every double below it converts safely.
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

namespace {

enum FieldKind { F_DOUBLE, F_I32, F_I64 };

struct OptionSpec {
  const char* name;
  FieldKind kind;
  void* field;
};

const OptionSpec k_options[] = {
    {"--rim", F_DOUBLE, &g_par.rim},
    {"--grad", F_DOUBLE, &g_par.grad},
    {"--far", F_DOUBLE, &g_par.far},
    {"--far-ratio", F_DOUBLE, &g_par.far_ratio},
    {"--collapse", F_DOUBLE, &g_par.collapse},
    {"--dev-rim", F_DOUBLE, &g_par.dev_rim},
    {"--dev-in", F_DOUBLE, &g_par.dev_in},
    {"--area-grow", F_DOUBLE, &g_par.area_grow},
    {"--normal-dot", F_DOUBLE, &g_par.normal_dot},
    {"--flip-passes", F_I32, &g_par.flip_passes},
    {"--collapse-passes", F_I32, &g_par.collapse_passes},
    {"--max-passes", F_I32, &g_par.max_passes},
    {"--stop-frac", F_DOUBLE, &g_par.stop_frac},
    {"--max-faces", F_I64, &g_par.max_faces},
    {"--radius", F_DOUBLE, &g_par.radius},
    {"--clear", F_DOUBLE, &g_par.clear},
    {"--clear-max", F_DOUBLE, &g_par.clear_max},
    {"--dbord", F_DOUBLE, &g_par.dbord},
    {"--drap-passes", F_I32, &g_par.drap_passes},
    {"--cg-tol", F_DOUBLE, &g_par.cg_tol},
    {"--cg-max", F_I64, &g_par.cg_max},
    {"--relax", F_I32, &g_par.relax},
    {"--side-vote", F_I32, &g_par.side_vote},
};

void store_option(const OptionSpec& opt, double value) {
  switch (opt.kind) {
    case F_DOUBLE: *static_cast<double*>(opt.field) = value; break;
    case F_I32: *static_cast<int32_t*>(opt.field) = saturate_i32(value); break;
    case F_I64: *static_cast<int64_t*>(opt.field) = saturate_i64(value); break;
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

Mode parse_command_line(int argc, char** argv) {
  if (argc < 4) fail(EXIT_BAD_INPUT, "%s", k_usage);
  Mode mode;
  if (strcmp(argv[1], "--drape") == 0) mode = MODE_DRAPE;
  else if (strcmp(argv[1], "--smooth") == 0) mode = MODE_SMOOTH;
  else if (strcmp(argv[1], "--remesh") == 0) mode = MODE_REMESH;
  else fail(EXIT_BAD_INPUT, "%s", k_usage);

  // Pairs start at argument 4; an odd trailing argument is ignored.
  const int pairs = argc / 2 - 2;
  for (int k = 0; k < pairs; ++k) {
    const char* name = argv[4 + 2 * k];
    const double value = strtod(argv[5 + 2 * k], nullptr);
    const OptionSpec* match = nullptr;
    for (const OptionSpec& opt : k_options)
      if (strcmp(name, opt.name) == 0) match = &opt;
    if (!match) fail(EXIT_BAD_INPUT, "option inconnue : %s\n", name);
    store_option(*match, value);
  }
  return mode;
}
