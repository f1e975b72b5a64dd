#pragma once
// Small draping inputs for the tests of the wall grid, the detection and the
// push passes: a wall, a contour, and a cap whose own points come after the
// wall points as the remesher's created points would.
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "io/meshio.h"
#include "mesh/fail.h"
#include "mesh/stores.h"
#include "sizing/border.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves terabytes of address space and aborts on a failed
// allocation: address-space limits are no way to test memory exhaustion.
const bool kUnderAsan = true;
#else
const bool kUnderAsan = false;
#endif

// For death tests: runs body under an address space limit of `headroom`
// bytes more than this process uses, and exits with the status of the
// RunFailure it raises (0 when it raises none).
[[noreturn]] inline void exit_under_memory_limit(uint64_t headroom,
                                                 const std::function<void()>& body) {
  unsigned long long pages = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%llu", &pages) != 1) pages = 0;
    fclose(f);
  }
  const rlim_t limit = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + headroom;
  struct rlimit rl = {limit, limit};
  setrlimit(RLIMIT_AS, &rl);
  try {
    body();
  } catch (const RunFailure& e) {
    _exit(e.status);
  }
  _exit(0);
}

struct DrapeCase {
  std::vector<double> pts;        // the np wall points
  std::vector<int32_t> faces;     // wall faces
  std::vector<int32_t> contour;   // wall point indices
  std::vector<double> pos;        // wall points, then the created points
  std::vector<int32_t> tris;      // cap triangles over pos

  int32_t np() const { return static_cast<int32_t>(pts.size() / 3); }
  int32_t nf() const { return static_cast<int32_t>(faces.size() / 3); }
  int64_t nverts() const { return static_cast<int64_t>(pos.size() / 3); }

  // Views for the library calls; valid while the vectors are not resized.
  Verts verts() { return Verts{pos.data(), nullptr, nullptr, nverts(), nverts()}; }
  Tris cap() {
    const int64_t n = static_cast<int64_t>(tris.size() / 3);
    return Tris{tris.data(), n, n};
  }
  // The input record of the wall and contour; the cap is not part of it.
  InputMesh input() {
    return InputMesh{np(), nf(), static_cast<int32_t>(contour.size()), 0, pts.data(), faces.data(),
                     contour.data(), nullptr};
  }
  Border border() const {
    return Border{static_cast<int32_t>(contour.size()), contour.data(), pts.data(), 0.0};
  }
  double* at(int64_t v) { return pos.data() + 3 * v; }
};

// The fixture's wall and contour; the points that no wall face uses (the
// fan's apex of flat_wall_with_hole) become created points, renumbered
// after the wall points, unless keep_as_wall is set.
inline DrapeCase from_fixture(const FixtureMesh& m, bool keep_as_wall = false) {
  const int32_t n = static_cast<int32_t>(m.pts.size() / 3);
  std::vector<char> used(n, keep_as_wall ? 1 : 0);
  for (int32_t v : m.faces) used[v] = 1;
  for (int32_t v : m.contour) used[v] = 1;
  std::vector<int32_t> remap(n);
  DrapeCase c;
  int32_t next = 0;
  for (int32_t v = 0; v < n; ++v)
    if (used[v]) {
      remap[v] = next++;
      c.pts.insert(c.pts.end(), m.pts.begin() + 3 * v, m.pts.begin() + 3 * v + 3);
    }
  c.pos = c.pts;
  for (int32_t v = 0; v < n; ++v)
    if (!used[v]) {
      remap[v] = next++;
      c.pos.insert(c.pos.end(), m.pts.begin() + 3 * v, m.pts.begin() + 3 * v + 3);
    }
  for (int32_t v : m.faces) c.faces.push_back(remap[v]);
  for (int32_t v : m.contour) c.contour.push_back(remap[v]);
  for (int32_t v : m.cap) c.tris.push_back(remap[v]);
  return c;
}

// Replaces the cap of a flat_wall_with_hole case by rings of created points
// over the hole: ring j of `rings` at radius R (1 - j / rings), one point per
// contour point and at the same angles, and a centre point; the height of a
// point at radius rho is height(rho). Triangles keep +z orientation.
inline void ring_cap(DrapeCase* c, int rings, const std::function<double(double)>& height) {
  const int32_t n = static_cast<int32_t>(c->contour.size());
  const double* p0 = c->pts.data() + 3 * c->contour[0];
  const double R = sqrt(p0[0] * p0[0] + p0[1] * p0[1]);
  c->pos = c->pts;
  c->tris.clear();
  std::vector<int32_t> prev = c->contour;
  for (int j = 1; j < rings; ++j) {
    std::vector<int32_t> ring;
    const double rho = R * (1.0 - static_cast<double>(j) / rings);
    for (int32_t i = 0; i < n; ++i) {
      const double* q = c->pts.data() + 3 * c->contour[i];
      const double s = rho / R;
      ring.push_back(static_cast<int32_t>(c->pos.size() / 3));
      c->pos.insert(c->pos.end(), {q[0] * s, q[1] * s, height(rho)});
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t a = prev[i], b = prev[(i + 1) % n], d = ring[i], e = ring[(i + 1) % n];
      c->tris.insert(c->tris.end(), {a, b, e});
      c->tris.insert(c->tris.end(), {a, e, d});
    }
    prev = ring;
  }
  const int32_t centre = static_cast<int32_t>(c->pos.size() / 3);
  c->pos.insert(c->pos.end(), {0.0, 0.0, height(0.0)});
  for (int32_t i = 0; i < n; ++i) c->tris.insert(c->tris.end(), {centre, prev[i], prev[(i + 1) % n]});
}
