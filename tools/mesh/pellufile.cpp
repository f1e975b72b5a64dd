/*
 * Writes the input mesh as counted binary sections and loads the result file back into a
 * RunOutput. The result carries no mark saying which blocks it holds, so load_output works that
 * out from its two counts and its exact length, and refuses lengths that fit no layout. Blocks
 * that are absent stay empty vectors, and chosen_positions relies on that to pick one or to fail.
 */
#include "pellufile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fileout.h"
#include "mesh/fail.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "pellumatic's files are little-endian and are read and written natively");

namespace {

bool put(FILE* f, const void* p, size_t bytes) { return bytes == 0 || fwrite(p, 1, bytes, f) == bytes; }

bool put_section(FILE* f, int32_t count, const void* items, size_t item_bytes) {
  return put(f, &count, 4) && put(f, items, bytes_for(count, item_bytes));
}

// fread gives 0 both at the end of the file and on an error, so ferror has to be asked before
// fclose; otherwise a half-read file would pass for a short one.
std::vector<uint8_t> slurp(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) fail(EXIT_BAD_INPUT, "sortie pellumatic illisible : %s\n", path);
  std::vector<uint8_t> bytes;
  uint8_t buf[1 << 16];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) fail(EXIT_BAD_INPUT, "sortie pellumatic illisible : %s\n", path);
  return bytes;
}

[[noreturn]] void inconsistent(const char* path, const std::string& why) {
  fail(EXIT_BAD_INPUT, "sortie pellumatic incoherente : %s (%s)\n", path, why.c_str());
}

// The caller must have checked that four bytes exist at this offset. memcpy is used because the
// offset need not be aligned.
int32_t i32_at(const std::vector<uint8_t>& b, int64_t at) {
  int32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Copies count doubles without checking the range, which load_output has settled from the file's
// size. The first block starts at byte 4, so the doubles cannot be read in place. One infinite or
// NaN value refuses the whole file.
std::vector<double> doubles_at(const std::vector<uint8_t>& b, int64_t at, int64_t count,
                               const char* path) {
  std::vector<double> v(static_cast<size_t>(count));
  if (count > 0) memcpy(v.data(), b.data() + at, static_cast<size_t>(count) * sizeof(double));
  for (const double x : v)
    if (!std::isfinite(x)) inconsistent(path, "coordonnee non finie");
  return v;
}

std::string layout_text(int64_t size, int32_t c, int32_t t) {
  const int64_t base = 8 + 24 * static_cast<int64_t>(c) + 12 * static_cast<int64_t>(t);
  char text[200];
  if (c == 0)
    snprintf(text, sizeof text, "%lld octets pour c = 0, t = %d ; attendu %lld", static_cast<long long>(size), t,
             static_cast<long long>(base));
  else
    snprintf(text, sizeof text, "%lld octets pour c = %d, t = %d ; attendu %lld, %lld ou %lld",
             static_cast<long long>(size), c, t, static_cast<long long>(base),
             static_cast<long long>(base + 24 * static_cast<int64_t>(c)),
             static_cast<long long>(base + 8 + 48 * static_cast<int64_t>(c)));
  return text;
}

}  // namespace

void save_input(const char* path, const InputMesh& in) {
  write_file_or_fail(path, [&in](FILE* f) {
    return put_section(f, in.np, in.pts, 3 * sizeof(double)) && put_section(f, in.nf, in.faces, 3 * sizeof(int32_t)) &&
           put_section(f, in.n, in.contour, sizeof(int32_t)) && put_section(f, in.m, in.cap, 3 * sizeof(int32_t));
  });
}

RunOutput load_output(const char* path, int32_t np) {
  const std::vector<uint8_t> b = slurp(path);
  const int64_t size = static_cast<int64_t>(b.size());
  RunOutput out = {};
  if (size < 4) inconsistent(path, std::to_string(size) + " octets");
  out.c = i32_at(b, 0);
  const int64_t c = out.c;
  // Guarantees that the second count, at byte 4 + 24c, lies inside the file before it is read. The
  // products are 64-bit, so a huge c cannot wrap.
  if (c < 0 || size < 8 + 24 * c)
    inconsistent(path, "c = " + std::to_string(c) + " pour " + std::to_string(size) + " octets");
  out.t = i32_at(b, 4 + 24 * c);
  const int64_t t = out.t;
  // With c = 2 and t = 1 the short form takes 8 + 48 + 12 = 68 bytes, the smooth form 116 and the
  // drape form 172. For c > 0 the three lengths always differ.
  const int64_t remesh_size = 8 + 24 * c + 12 * t;
  const bool short_form = size == remesh_size;
  const bool smooth_form = c > 0 && size == remesh_size + 24 * c;
  const bool drape_form = c > 0 && size == remesh_size + 8 + 48 * c;
  // The sign of t needs its own test: c = 10 with t = -20 in a 248-byte file would match the
  // smooth length.
  if (t < 0 || !(short_form || smooth_form || drape_form)) inconsistent(path, layout_text(size, out.c, out.t));

  out.remeshed = doubles_at(b, 4, 3 * c, path);
  out.tris.resize(static_cast<size_t>(3 * t));
  if (t > 0) memcpy(out.tris.data(), b.data() + 8 + 24 * c, static_cast<size_t>(12 * t));
  // Triangles may name the np input points as well as the c new ones: np = 100 and c = 2 allow 0
  // to 101.
  const int64_t limit = static_cast<int64_t>(np) + c;
  for (const int32_t v : out.tris)
    if (v < 0 || v >= limit)
      fail(EXIT_BAD_INPUT, "sortie pellumatic etrangere a l'entree : %s (indice %d hors de 0 .. %lld)\n",
           path, v, static_cast<long long>(limit - 1));
  if (smooth_form || drape_form) out.faired = doubles_at(b, remesh_size, 3 * c, path);
  // The drape layout ends with the border distance, which nothing here uses.
  if (drape_form) out.draped = doubles_at(b, remesh_size + 24 * c, 3 * c, path);
  return out;
}

// "last" is not accepted here, and *out is left untouched when the text matches nothing.
bool parse_positions(const char* text, Positions* out) {
  for (const Positions p : {POS_REMESHED, POS_FAIRED, POS_DRAPED})
    if (strcmp(text, positions_name(p)) == 0) {
      *out = p;
      return true;
    }
  return false;
}

const char* positions_name(Positions which) {
  switch (which) {
    case POS_REMESHED: return "remeshed";
    case POS_FAIRED: return "faired";
    case POS_DRAPED: return "draped";
    default: return "last";
  }
}

// Returns a reference into out, which must outlive its use. *resolved receives the block actually
// meant, the furthest stage present when the last written was asked for.
const std::vector<double>& chosen_positions(const RunOutput& out, Positions which,
                                            const char* path, Positions* resolved) {
  if (which == POS_LAST_WRITTEN)
    which = !out.draped.empty() ? POS_DRAPED : !out.faired.empty() ? POS_FAIRED : POS_REMESHED;
  *resolved = which;
  // With c = 0 every block is empty, which must not be taken for a missing one.
  if (which == POS_REMESHED || out.c == 0) return out.remeshed;
  const std::vector<double>& block = which == POS_FAIRED ? out.faired : out.draped;
  if (block.empty()) fail(EXIT_BAD_INPUT, "positions %s absentes de %s\n", positions_name(which), path);
  return block;
}
