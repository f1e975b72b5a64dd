#pragma once
// Undirected edge keys and the two open-addressing containers built on them.
#include <cstdint>

#include "mesh/stores.h"

// These two are defined here, inline: the passes call them millions of
// times per remesh, from other files.

// Key of the undirected edge a-b: (min << 32 | max) + 1, never 0.
inline uint64_t edge_key(int32_t a, int32_t b) {
  const int32_t lo = a < b ? a : b;
  const int32_t hi = a < b ? b : a;
  return ((static_cast<uint64_t>(static_cast<uint32_t>(lo)) << 32) |
          static_cast<uint64_t>(static_cast<uint32_t>(hi))) + 1;
}

// Decodes an edge key into its smaller and larger vertex index.
inline void edge_ends(uint64_t key, int32_t* lo, int32_t* hi) {
  const uint64_t k = key - 1;
  *lo = static_cast<int32_t>(k >> 32);
  *hi = static_cast<int32_t>(k & 0xffffffffu);
}

// The 64-bit finaliser that spreads keys over the table.
uint64_t mix64(uint64_t x);

// One edge's record in an edge table, 16 bytes so that four share a cache
// line. Read and written through the functions below:
//   word   the edge's key (below 2^63, never 0) and, in bit 63, its
//          alive mark (split: to be split; flip: the edge exists);
//   tri[0] split: the midpoint; flip: the first triangle recorded on it;
//   tri[1] flip: the second triangle when the edge is on exactly two, else
//          -1 - n for n = 0 or 1 triangles, or -4 for more than two; a
//          record reads as on no triangle when inserted. Split: -1 until the
//          split is refused.
struct EdgeSlot {
  uint64_t word;
  int32_t tri[2];
};

static_assert(sizeof(EdgeSlot) == 16, "four records to a cache line");

const uint64_t k_slot_alive = 1ULL << 63;

inline uint64_t slot_key(const EdgeSlot* s) { return s->word & ~k_slot_alive; }
inline bool slot_alive(const EdgeSlot* s) { return (s->word & k_slot_alive) != 0; }
inline void slot_set_alive(EdgeSlot* s, bool alive) {
  s->word = slot_key(s) | (alive ? k_slot_alive : 0);
}

// How many triangles the flip's record holds on the edge: 0, 1, 2, or 3
// for more than two.
inline int slot_ntri(const EdgeSlot* s) { return s->tri[1] >= 0 ? 2 : -1 - s->tri[1]; }

// Sets the record to the n <= 2 triangles t0, t1 (those beyond n unused).
inline void slot_set_tris(EdgeSlot* s, int n, int32_t t0, int32_t t1) {
  if (n > 0) s->tri[0] = t0;
  s->tri[1] = n == 2 ? t1 : -1 - n;
}

// Adds triangle t after those recorded; past two it only counts "more".
inline void slot_record(EdgeSlot* s, int32_t t) {
  const int n = slot_ntri(s);
  if (n < 2) slot_set_tris(s, n + 1, n == 0 ? t : s->tri[0], t);
  else s->tri[1] = -4;
}

inline void slot_mark_refused(EdgeSlot* s) { s->tri[1] = -2; }
inline bool slot_refused(const EdgeSlot* s) { return s->tri[1] != -1; }

// One slot of an edge table's index: the record it points to, and a tag
// from the key's hash, so that a probe past another key's slot mostly
// tells the keys apart without fetching that key's record.
struct EdgeIndexSlot {
  uint32_t ref;  // 1 + the record's index; 0 = empty
  uint32_t tag;
};

// The edges recorded, in the order they were inserted, and a hash index
// over them. A sweep over the table reads the records in order; only a
// lookup by key probes the index at random, and a lookup that misses (as
// the flips' diagonal checks mostly do) fetches one slot of it.
struct Edgetab {
  EdgeSlot* rec;  // count records, in insertion order
  int64_t count;
  int64_t rec_room;  // records rec has room for
  EdgeIndexSlot* index;
  uint64_t cap;  // slots of index
};

// The most records a table holds: the index refers to them with 32 bits.
const int64_t k_edgetab_max_records = 0xfffffffeLL;

// The index slot where a probe for a key of hash h starts. The capacity
// need not be a power of two: the hash is scaled onto it.
inline uint64_t edgetab_home(uint64_t h, uint64_t cap) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(h) * cap) >> 64);
}

// The i-th record the table lists (0 <= i < count).
inline EdgeSlot* edgetab_at(const Edgetab* E, int64_t i) { return &E->rec[i]; }

struct Keyset {
  uint64_t* keys;  // 0 = empty
  uint64_t mask;
};

struct Edge {
  int32_t lo;
  int32_t hi;
};

// Smallest power of two >= 16 and >= 4 * expected: the key set's capacity.
uint64_t hash_capacity(int64_t expected);

// The index slots a table for `expected` keys is made with: the smallest
// multiple of 16 >= 2 * expected (16 at least), so that the index is about
// half full when the table holds them. It grows (doubles) only past three
// quarters full.
uint64_t edgetab_capacity(int64_t expected);

// Sets E up, empty, for up to `expected` keys: a zeroed index of
// edgetab_capacity slots and room for 2 x (expected + 8) records (a flip
// loop appends its new diagonals to the edges recorded). The caller frees
// it with edgetab_free; a failed init raises RunFailure with nothing left
// allocated.
void edgetab_init(Edgetab* E, int64_t expected);
// The record of key, inserted (key written, not alive, on no triangle,
// listed last, *inserted = 1) when absent. A table whose records fill
// their room grows them, and an index past three quarters full doubles
// (keys, payloads and order kept), so record addresses taken before an
// insertion may no longer be valid after it; a table kept within the room
// it was made for never grows. Past k_edgetab_max_records the run ends
// with RunFailure (status 3), the table intact.
EdgeSlot* edgetab_get(Edgetab* E, uint64_t key, int* inserted);
// The record of key, or null; never inserts.
EdgeSlot* edgetab_find(const Edgetab* E, uint64_t key);
// Fetches ahead the index slot where a lookup of key starts.
inline void edgetab_prefetch(const Edgetab* E, uint64_t key) {
  __builtin_prefetch(&E->index[edgetab_home(mix64(key), E->cap)]);
}
// Releases both arrays and leaves E empty; safe on a zeroed or freed table.
void edgetab_free(Edgetab* E);
// Sizes the empty table E for `expected` keys: unless its index has
// between edgetab_capacity(expected) slots and twice that, it is made anew,
// empty, as edgetab_init makes it. The index of a table kept from a larger
// mesh would spread a smaller one's keys over memory that every probe
// fetches at random; a table too small for them would grow on the way,
// rehashing every key. What a table holds, finds and lists does not depend
// on its capacity. A table that is not empty is left as it is; a failed
// allocation raises RunFailure with E freed.
void edgetab_fit(Edgetab* E, int64_t expected);
// Empties the table for reuse at the same capacity, as edgetab_init would
// leave it: clearing only the index slots in use when few are, every slot
// else.
void edgetab_clear(Edgetab* E);
// Gives the pages of an empty table back to the system until it is used
// again: its index reads as empty then (zeros), its records are rewritten
// before they are read. The capacity stays, so the next use does not grow
// it again.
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
