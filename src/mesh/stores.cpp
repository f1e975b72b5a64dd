/*
 * Grows, fills and frees the arrays behind the vertex store and the triangle list. Growth takes
 * its size from grown_capacity, or from the caller where the bound is known, and goes through
 * xrealloc, which throws on a shortage. A capacity is written only after the reallocations it
 * describes, so a failed growth leaves a store that can still be freed.
 */
#include "mesh/stores.h"

#include <cstdlib>
#include <cstring>

#include "mesh/fail.h"

int64_t grown_capacity(int64_t cap, int64_t need) {
  if (cap >= need) return cap;
  int64_t c = cap > 0 ? cap : 1024;
  // From cap 0, need 3000 gives 1024, 2048, then 4096.
  while (c < need) {
    // Beyond 2^62 doubling would overflow; such a need cannot be met anyway,
    // so hand back a capacity whose byte size fails to allocate.
    if (c > INT64_MAX / 2) return INT64_MAX;
    c *= 2;
  }
  return c;
}

// Gives V room for exactly cap vertices (cap >= V->count).
static void verts_resize(Verts* V, int64_t cap) {
  if (cap == V->capacity) return;
  V->pos = static_cast<double*>(xrealloc(V->pos, bytes_for(cap, 3 * sizeof(double))));
  V->target = static_cast<double*>(xrealloc(V->target, bytes_for(cap, sizeof(double))));
  V->base = static_cast<double*>(xrealloc(V->base, bytes_for(cap, sizeof(double))));
  // If target or base fails to grow, pos is already larger than the old capacity says; a later
  // growth simply reallocates all three.
  V->capacity = cap;
}

void verts_reserve(Verts* V, int64_t need) { verts_resize(V, grown_capacity(V->capacity, need)); }

void verts_reserve_exact(Verts* V, int64_t need) {
  if (need > V->capacity) verts_resize(V, need);
}

void verts_fit(Verts* V) { verts_resize(V, V->count); }

void tris_reserve(Tris* T, int64_t need) {
  const int64_t cap = grown_capacity(T->capacity, need);
  if (cap == T->capacity) return;
  T->tris = static_cast<int32_t*>(xrealloc(T->tris, bytes_for(cap, 3 * sizeof(int32_t))));
  T->capacity = cap;
}

void tris_push(Tris* T, int32_t a, int32_t b, int32_t c) {
  // Doubling keeps reallocations rare: a full list of 16 goes to 32.
  if (T->count >= T->capacity) tris_reserve(T, T->count + 1);
  int32_t* t = T->tris + 3 * T->count;
  t[0] = a;
  t[1] = b;
  t[2] = c;
  T->count++;
}

Tris tris_with_room(int64_t need) {
  Tris T = {nullptr, 0, 0};
  const int64_t cap = need > 16 ? need : 16;
  T.tris = static_cast<int32_t*>(xmalloc(bytes_for(cap, 3 * sizeof(int32_t))));
  T.capacity = cap;
  return T;
}

void stores_setup(Verts* V, Tris* T, int32_t np, const double* pts, int32_t m,
                  const int32_t* cap, double rim) {
  *V = Verts{nullptr, nullptr, nullptr, 0, 0};
  // Starting from capacity 0, this rounds up by doubling: np = 2000 needs 2016 and gets 2048.
  verts_reserve(V, static_cast<int64_t>(np) + 16);
  if (np > 0) memcpy(V->pos, pts, bytes_for(np, 3 * sizeof(double)));
  for (int64_t i = 0; i < np; ++i) {
    V->target[i] = rim;
    V->base[i] = rim;
  }
  V->count = np;

  *T = tris_with_room(static_cast<int64_t>(m) + 16);
  if (m > 0) memcpy(T->tris, cap, bytes_for(m, 3 * sizeof(int32_t)));
  T->count = m;
}

void verts_free(Verts* V) {
  free(V->pos);
  free(V->target);
  free(V->base);
  *V = Verts{nullptr, nullptr, nullptr, 0, 0};
}

void tris_free(Tris* T) {
  free(T->tris);
  *T = Tris{nullptr, 0, 0};
}
