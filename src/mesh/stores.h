#pragma once
// The growable vertex store and triangle list that hold the cap.
#include <cstdint>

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
// when zero) doubled until it reaches need.
int64_t grown_capacity(int64_t cap, int64_t need);

// Ensures V->capacity >= need, keeping contents and count.
void verts_reserve(Verts* V, int64_t need);

// Ensures T->capacity >= need triangles, keeping contents and count.
void tris_reserve(Tris* T, int64_t need);

// Appends one triangle, growing the list by the rule above.
void tris_push(Tris* T, int32_t a, int32_t b, int32_t c);

// A fresh triangle list with room for `need` triangles (capacity by the
// growth rule from 1024) and no triangle in it.
Tris tris_with_room(int64_t need);

// Initial stores: the np wall points with target = base = rim, and the m cap
// triangles.
void stores_setup(Verts* V, Tris* T, int32_t np, const double* pts, int32_t m,
                  const int32_t* cap, double rim);

void verts_free(Verts* V);
void tris_free(Tris* T);
