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
  int64_t list_cap;  // room of list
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

// Sets E up, empty, for up to `expected` keys: zeroed slots (capacity by
// hash_capacity) and a list with room for 2 x (expected + 8) insertions.
// The caller frees it with edgetab_free; a failed init raises RunFailure
// with nothing left allocated.
void edgetab_init(Edgetab* E, int64_t expected);
// The slot holding key, inserted (key written, slot appended to list,
// *inserted = 1) when absent. A table filled beyond half its slots, or
// beyond its list's room, grows first (keys, payloads and list order kept),
// so slot addresses taken before an insertion may no longer be valid after
// it; a table kept within the room it was made for never grows.
EdgeSlot* edgetab_get(Edgetab* E, uint64_t key, int* inserted);
// The slot holding key, or null; never inserts.
EdgeSlot* edgetab_find(const Edgetab* E, uint64_t key);
// Releases both arrays and leaves E empty; safe on a zeroed or freed table.
void edgetab_free(Edgetab* E);
// Empties the table for reuse at the same capacity, as edgetab_init would
// leave it, clearing only the slots in use.
void edgetab_clear(Edgetab* E);
// Gives the pages of an empty table back to the system until it is used
// again: its slots read as empty then (zeros), its list is rewritten
// before it is read. The capacity stays, so the next use does not grow it
// again.
void edgetab_release(Edgetab* E);

// The keys of the closed loop's edges contour[i]-contour[i + 1 mod n],
// read from n indices. The caller frees the set with keyset_free.
Keyset keyset_build(const int32_t* contour, int32_t n);
bool keyset_has(const Keyset* K, uint64_t key);
void keyset_free(Keyset* K);

// The distinct edges of T's triangles, sorted by lo then hi, in a new array
// of *count records (room for 3 x T->count + 1); the caller frees it.
Edge* unique_edges(const Tris* T, int64_t* count);

int cmp_edge2(const void* x, const void* y);
