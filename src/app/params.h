#pragma once
// The run's tunable parameters: one global record, set only from the command
// line and read by every phase.
#include <cstdint>

struct Params {
  double rim;         // --rim: floor of the border target, mm
  double grad;        // --grad: target growth per mm from the contour
  double far;         // --far: absolute bound of the target ceiling, mm
  double far_ratio;   // --far-ratio: share of the cap half-width for the ceiling
  double collapse;    // --collapse: collapse below this share of the mean target
  double dev_rim;     // --dev-rim: flip deviation limit near wall points, mm
  double dev_in;      // --dev-in: flip deviation limit elsewhere, mm
  double area_grow;   // --area-grow: largest area growth factor of a flip
  double normal_dot;  // --normal-dot: smallest normal cosine across a collapse
  int32_t flip_passes;      // --flip-passes
  int32_t collapse_passes;  // --collapse-passes
  int32_t max_passes;       // --max-passes
  double stop_frac;   // --stop-frac
  int64_t max_faces;  // --max-faces: face ceiling of the split pass
  double radius;      // --radius: fairing radius, mm
  double clear;       // --clear: draping clearance step, mm
  double clear_max;   // --clear-max: largest draping clearance, mm
  double dbord;       // --dbord: piercing distance from the border counted as far, mm
  int32_t drap_passes;  // --drap-passes
  double cg_tol;      // --cg-tol
  int64_t cg_max;     // --cg-max
  // Opt-in capabilities, off at 0.
  int32_t relax;      // --relax: rounds of the sliver clean-up after the remesh
  int32_t side_vote;  // --side-vote: 1 = material side voted on the contour's own layer
  int32_t fair_order;  // --fair-order: 1 membrane fairing, 2 thin plate
};

extern const Params k_default_params;
extern Params g_par;

enum Mode { MODE_REMESH, MODE_SMOOTH, MODE_DRAPE };

// When argument 1 is "--help" or "--version", prints the usage with the
// option table and defaults, or the version, on standard output and
// returns true (a failed print raises RunFailure with status 2); otherwise
// returns false and prints nothing.
bool answer_help_or_version(int argc, char** argv);

// Parses "pellumatic MODE INPUT OUTPUT [name value]..." into g_par (starting
// from its current contents) and returns the mode. Usage errors, unknown
// options and values in which no number can be read print their line and
// raise RunFailure with status 2. Reads only argv.
Mode parse_command_line(int argc, char** argv);

// The text of a mode as typed on the command line (a static string).
const char* mode_name(Mode mode);

// Value conversions of the integer options: truncation toward zero,
// saturating at the type's limits, NaN giving 0. Pure.
int32_t saturate_i32(double v);
int64_t saturate_i64(double v);
