#pragma once
// Soundness of an output file, as a user could check it with the input in
// hand: its size matches its counts and the mode, every triangle index
// names a wall point or a created point, every created point is used, and
// no coordinate or distance is NaN or infinite. Shared by the fuzz target
// and the hostile-input tests. Header-only so that the fuzz build needs
// nothing from the test tree.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace output_check {

enum class Blocks { remesh, smooth, drape };

inline int32_t i32_at(const std::vector<uint8_t>& b, size_t off) {
  int32_t v;
  memcpy(&v, b.data() + off, 4);
  return v;
}

inline bool finite_from(const std::vector<uint8_t>& b, size_t off, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    double v;
    memcpy(&v, b.data() + off + 8 * i, 8);
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The first fault found, or "" when the output is sound.
inline std::string fault(const std::vector<uint8_t>& b, int32_t np, Blocks mode) {
  if (b.size() < 8) return "output shorter than its two counts";
  const int32_t c = i32_at(b, 0);
  if (c < 0 || b.size() < 8 + 24 * static_cast<size_t>(c)) return "bad created point count";
  const size_t tris_at = 8 + 24 * static_cast<size_t>(c);
  const int32_t t = i32_at(b, tris_at - 4);
  if (t < 1) return "output without triangles";
  const size_t tris_end = tris_at + 12 * static_cast<size_t>(t);
  int blocks = 1;
  if (c > 0 && mode == Blocks::smooth) blocks = 2;
  if (c > 0 && mode == Blocks::drape) blocks = 3;
  const size_t extra = 3 * static_cast<size_t>(c) * (blocks - 1) + (blocks == 3 ? 1 : 0);
  if (b.size() != tris_end + 8 * extra) return "size does not match the counts and the mode";
  if (!finite_from(b, 4, 3 * static_cast<size_t>(c))) return "non-finite remeshed point";
  if (!finite_from(b, tris_end, extra)) return "non-finite faired or draped value";
  const int64_t nv = static_cast<int64_t>(np) + c;
  std::vector<uint8_t> used(static_cast<size_t>(c), 0);
  for (size_t i = 0; i < 3 * static_cast<size_t>(t); ++i) {
    const int32_t v = i32_at(b, tris_at + 4 * i);
    if (v < 0 || v >= nv) return "triangle index out of range";
    if (v >= np) used[v - np] = 1;
  }
  for (uint8_t u : used)
    if (!u) return "created point used by no triangle";
  return "";
}

}  // namespace output_check
