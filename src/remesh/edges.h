#pragma once
// Undirected edge keys and the two open-addressing containers built on them.
#include <cstdint>

#include "mesh/stores.h"

// Key of the undirected edge a-b: (min << 32 | max) + 1, never 0.
uint64_t edge_key(int32_t a, int32_t b);

// The 64-bit finaliser that spreads keys over the table.
uint64_t mix64(uint64_t x);

struct EdgeSlot {
  uint64_t key;    // 0 = empty
  int32_t tri[2];  // payload: split midpoint in tri[0]; flip: first two triangles
  int32_t ntri;    // flip: triangles found on the edge
  int32_t alive;   // flip: 1 while the edge exists
};

struct Edgetab {
  EdgeSlot* slots;
  uint64_t mask;  // capacity - 1
  int64_t* list;  // slot index of every inserted key, in insertion order
  int64_t count;
};

struct Keyset {
  uint64_t* keys;  // 0 = empty
  uint64_t mask;
};

struct Edge {
  int32_t lo;
  int32_t hi;
};

// Smallest power of two >= 16 and >= 4 * expected.
uint64_t hash_capacity(int64_t expected);

void edgetab_init(Edgetab* E, int64_t expected);
EdgeSlot* edgetab_get(Edgetab* E, uint64_t key, int* inserted);
EdgeSlot* edgetab_find(const Edgetab* E, uint64_t key);
void edgetab_free(Edgetab* E);
// Empties the table for reuse at the same capacity, as edgetab_init would
// leave it, clearing only the slots in use.
void edgetab_clear(Edgetab* E);

Keyset keyset_build(const int32_t* contour, int32_t n);
bool keyset_has(const Keyset* K, uint64_t key);
void keyset_free(Keyset* K);

// The distinct edges of T, sorted by lo then hi; the caller frees them.
Edge* unique_edges(const Tris* T, int64_t* count);

int cmp_edge2(const void* x, const void* y);
