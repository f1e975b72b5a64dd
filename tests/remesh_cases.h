#pragma once
// Small caps held in the real stores, for driving the remesher's passes
// directly, and the checks their tests share.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/params.h"
#include "mesh/stores.h"
#include "remesh/edges.h"
#include "sizing/border.h"

using Tri = std::array<int32_t, 3>;

// Vertices 0 .. np - 1 are wall points, the others count as created. Every
// vertex starts with the given target and base; the border is the contour
// loop over the wall points and grades nothing while g_par.grad is 0, so a
// recomputed target is min(base, ceiling).
struct TestCap {
  Verts V = {};
  Tris T = {};
  Keyset K = {};
  Border B = {};
  std::vector<double> wall;
  std::vector<int32_t> loop;
  int32_t np = 0;

  TestCap(const std::vector<double>& pts, int32_t wall_points, const std::vector<Tri>& tris,
          const std::vector<int32_t>& contour, double target, double ceiling = 1e9)
      : wall(pts.begin(), pts.begin() + 3 * wall_points), loop(contour), np(wall_points) {
    const int64_t nv = static_cast<int64_t>(pts.size() / 3);
    verts_reserve(&V, nv);
    if (nv > 0) memcpy(V.pos, pts.data(), pts.size() * sizeof(double));
    for (int64_t i = 0; i < nv; ++i) V.target[i] = V.base[i] = target;
    V.count = nv;
    T = tris_with_room(static_cast<int64_t>(tris.size()));
    for (const Tri& t : tris) tris_push(&T, t[0], t[1], t[2]);
    K = keyset_build(loop.data(), static_cast<int32_t>(loop.size()));
    B = Border{static_cast<int32_t>(loop.size()), loop.data(), wall.data(), ceiling};
  }
  ~TestCap() {
    verts_free(&V);
    tris_free(&T);
    keyset_free(&K);
  }
  TestCap(const TestCap&) = delete;
  TestCap& operator=(const TestCap&) = delete;

  std::vector<Tri> tris() const {
    std::vector<Tri> out;
    for (int64_t t = 0; t < T.count; ++t)
      out.push_back({T.tris[3 * t], T.tris[3 * t + 1], T.tris[3 * t + 2]});
    return out;
  }
  const double* pos(int64_t i) const { return V.pos + 3 * i; }
};

// Parameters for the direct tests: defaults, with targets that stay at
// their base when recomputed.
inline void reset_params() {
  g_par = k_default_params;
  g_par.grad = 0.0;
}

// z component of the (unnormalised) normal of triangle t.
inline double normal_z(const Verts& V, const Tri& t) {
  const double* a = V.pos + 3 * static_cast<int64_t>(t[0]);
  const double* b = V.pos + 3 * static_cast<int64_t>(t[1]);
  const double* c = V.pos + 3 * static_cast<int64_t>(t[2]);
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}
