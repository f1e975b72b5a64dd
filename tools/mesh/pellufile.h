#pragma once
// pellumatic's own files as the tool meets them: it writes the input file
// (read back with pellumatic's reader, read_input) and reads the output
// file of a run on that input.
#include <cstdint>
#include <vector>

#include "io/meshio.h"

// An input record released on every path out.
struct InputGuard {
  InputMesh in = {};
  ~InputGuard() { input_free(&in); }
};

// Writes the input file of the record. Failure prints
// "sortie inaccessible : %s\n" and raises RunFailure with status 2.
void save_input(const char* path, const InputMesh& in);

// The output of a run: c created points (numbered np + k) and t cap
// triangles, with the position blocks that the run's mode wrote.
struct RunOutput {
  int32_t c;
  int32_t t;
  std::vector<double> remeshed;  // 3 per created point
  std::vector<double> faired;    // empty unless written (smooth and drape modes)
  std::vector<double> draped;    // empty unless written (drape mode)
  std::vector<int32_t> tris;     // 3 per cap triangle, indices below np + c
};

// Reads the output of a run on an input of np wall points. Its size must be
// exactly one of the three layouts for its c and t (remesh, smooth, drape;
// when c is 0 every mode writes the short one) and its triangles must only
// use indices below np + c. Failures print their line and raise RunFailure
// with status 2.
RunOutput load_output(const char* path, int32_t np);

enum Positions { POS_LAST_WRITTEN, POS_REMESHED, POS_FAIRED, POS_DRAPED };

// "remeshed", "faired" or "draped"; false for any other text.
bool parse_positions(const char* text, Positions* out);

const char* positions_name(Positions which);

// The block of created positions asked for; POS_LAST_WRITTEN takes the one
// the run ended with (draped, else faired, else remeshed). With no created
// point every block is empty and any request is met. A block the file does
// not hold fails with "positions %s absentes de %s\n" and status 2.
// *resolved receives the block taken.
const std::vector<double>& chosen_positions(const RunOutput& out, Positions which,
                                            const char* path, Positions* resolved);
