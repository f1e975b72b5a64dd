#pragma once
// The growable vertex store and triangle list that hold the cap. Each
// store owns its arrays (allocated through mesh/fail.h, so a shortage ends
// the run with status 3); an array may be replaced when the store grows,
// so users hold the store, not the array. A zeroed store is empty and
// valid; verts_free and tris_free release one and zero it again.
#include <cstdint>

#include "mesh/fail.h"

struct Verts {
  double* pos;     // x, y, z per vertex, mm
  double* target;  // target edge length per vertex, mm; NaN = to be computed
  double* base;    // border target the target grows from, mm
  int64_t count;
  int64_t capacity;
};

struct Tris {
  int32_t* tris;  // three vertex indices per triangle
  int64_t count;
  int64_t capacity;
};

// The one growth rule: unchanged when cap covers need, else from cap (1024
// when zero) doubled until it reaches need (INT64_MAX when doubling would
// overflow, a size no allocation meets). Pure.
int64_t grown_capacity(int64_t cap, int64_t need);

// Makes room for need elements in the scratch array *p, which has room
// for *room, by that rule, keeping its contents (xrealloc: a shortage ends
// the run with status 3).
template <typename Elem>
void reserve_room(Elem** p, int64_t* room, int64_t need) {
  if (need <= *room) return;
  const int64_t grown = grown_capacity(*room, need);
  *p = static_cast<Elem*>(xrealloc(*p, bytes_for(grown, sizeof(Elem))));
  *room = grown;
}

// Ensures V->capacity >= need vertices: pos (3 doubles per vertex), target
// and base (1 each) are grown in that order, keeping contents and count.
void verts_reserve(Verts* V, int64_t need);
// The same with room for exactly need vertices when it must grow: for a
// caller that knows how many it will add at once.
void verts_reserve_exact(Verts* V, int64_t need);
// Gives back the room beyond V->count vertices.
void verts_fit(Verts* V);

// Ensures T->capacity >= need triangles (3 int32 each), keeping contents
// and count.
void tris_reserve(Tris* T, int64_t need);

// Appends triangle (a, b, c), growing the list by the rule above.
void tris_push(Tris* T, int32_t a, int32_t b, int32_t c);

// A fresh triangle list with room for exactly `need` triangles (16 at the
// least) and no triangle in it: callers pass a bound they know, and a
// doubled room would hold up to twice the largest list of a remesh. The
// caller frees it with tris_free.
Tris tris_with_room(int64_t need);

// Fills two empty stores from the input: V gets the np wall points (pts, 3
// doubles each, copied) with target = base = rim and room for np + 16
// vertices; T gets the m cap triangles (cap, 3 indices each, copied) with
// room for m + 16. Reads pts and cap only; the caller frees both stores.
void stores_setup(Verts* V, Tris* T, int32_t np, const double* pts, int32_t m,
                  const int32_t* cap, double rim);

void verts_free(Verts* V);
void tris_free(Tris* T);
