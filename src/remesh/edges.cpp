#include "remesh/edges.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mesh/fail.h"
#include "mesh/sort.h"

uint64_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

uint64_t hash_capacity(int64_t expected) {
  uint64_t cap = 16;
  // Stops at 2^62: past that the set could never be allocated anyway.
  while (static_cast<double>(cap) < 4.0 * static_cast<double>(expected) && cap < (1ULL << 62))
    cap *= 2;
  return cap;
}

static const char k_oom_table[] = "memoire insuffisante (table d'aretes)\n";

uint64_t edgetab_capacity(int64_t expected) {
  // Stops at 2^62 slots: past that the index could never be allocated
  // anyway.
  const uint64_t keys = expected > 8 ? static_cast<uint64_t>(expected) : 8;
  if (keys >= (1ULL << 61)) return 1ULL << 62;
  return (2 * keys + 15) / 16 * 16;
}

// edgetab_init with an index of cap slots.
static void edgetab_init_at(Edgetab* E, int64_t expected, uint64_t cap) {
  const int64_t room = expected < INT64_MAX / 4 ? 2 * (expected + 8) : -1;
  *E = Edgetab{nullptr, 0, room, nullptr, cap};
  // An init that fails leaves nothing allocated. cap is at most 2^62
  // (edgetab_capacity), so it fits an int64.
  try {
    E->index = static_cast<EdgeIndexSlot*>(zalloc_or_fail(
        bytes_for(static_cast<int64_t>(cap), sizeof(EdgeIndexSlot)), k_oom_table));
    E->rec = static_cast<EdgeSlot*>(alloc_or_fail(bytes_for(room, sizeof(EdgeSlot)), k_oom_table));
  } catch (const RunFailure&) {
    edgetab_free(E);
    throw;
  }
}

void edgetab_init(Edgetab* E, int64_t expected) {
  edgetab_init_at(E, expected, edgetab_capacity(expected));
}

static inline uint32_t tag_of(uint64_t h) { return static_cast<uint32_t>(h); }

// The index slot holding key (hash h), or the empty slot where it would go.
static inline uint64_t probe(const Edgetab* E, uint64_t key, uint64_t h) {
  const uint32_t tag = tag_of(h);
  uint64_t i = edgetab_home(h, E->cap);
  for (;;) {
    const EdgeIndexSlot s = E->index[i];
    if (s.ref == 0 || (s.tag == tag && slot_key(&E->rec[s.ref - 1]) == key)) return i;
    if (++i == E->cap) i = 0;
  }
}

// Points an empty index slot, the first from key's home on, at record r.
// Only for a key known to be absent.
static void index_insert(EdgeIndexSlot* index, uint64_t cap, uint64_t h, int64_t r) {
  uint64_t i = edgetab_home(h, cap);
  while (index[i].ref != 0)
    if (++i == cap) i = 0;
  index[i] = EdgeIndexSlot{static_cast<uint32_t>(r + 1), tag_of(h)};
}

// Doubles the index and points it at every record again. The records, and
// so the order the table lists them in, do not move.
static void edgetab_rehash(Edgetab* E) {
  const uint64_t cap = 2 * E->cap;
  EdgeIndexSlot* index = static_cast<EdgeIndexSlot*>(
      zalloc_or_fail(bytes_for(static_cast<int64_t>(cap), sizeof(EdgeIndexSlot)), k_oom_table));
  for (int64_t r = 0; r < E->count; ++r) index_insert(index, cap, mix64(slot_key(&E->rec[r])), r);
  free(E->index);
  E->index = index;
  E->cap = cap;
}

EdgeSlot* edgetab_get(Edgetab* E, uint64_t key, int* inserted) {
  const uint64_t h = mix64(key);
  const uint64_t i = probe(E, key, h);
  if (E->index[i].ref != 0) {
    *inserted = 0;
    return &E->rec[E->index[i].ref - 1];
  }
  if (E->count >= k_edgetab_max_records) fail(EXIT_NO_MEMORY, "%s", k_oom_table);
  if (E->count >= E->rec_room) {
    const int64_t room = 2 * E->rec_room + 16;
    E->rec = static_cast<EdgeSlot*>(
        realloc_or_fail(E->rec, bytes_for(room, sizeof(EdgeSlot)), k_oom_table));
    E->rec_room = room;
  }
  const int64_t r = E->count;
  if (static_cast<uint64_t>(r + 1) > E->cap / 4 * 3) {
    edgetab_rehash(E);
    index_insert(E->index, E->cap, h, r);
  } else {
    E->index[i] = EdgeIndexSlot{static_cast<uint32_t>(r + 1), tag_of(h)};
  }
  EdgeSlot* s = &E->rec[r];
  *s = EdgeSlot{key, {0, -1}};
  E->count = r + 1;
  *inserted = 1;
  return s;
}

EdgeSlot* edgetab_find(const Edgetab* E, uint64_t key) {
  const uint32_t ref = E->index[probe(E, key, mix64(key))].ref;
  return ref == 0 ? nullptr : &E->rec[ref - 1];
}

void edgetab_fit(Edgetab* E, int64_t expected) {
  const uint64_t want = edgetab_capacity(expected);
  if (E->count != 0 || (E->index && E->cap >= want && E->cap <= 2 * want)) return;
  edgetab_free(E);
  edgetab_init_at(E, expected, want);
}

void edgetab_clear(Edgetab* E) {
  // Past one slot in use in sixteen, nearly every cache line of the index
  // holds one: writing them all in order costs less than fetching them at
  // random. Else each record's slot is found and emptied, the last
  // inserted first: the keys inserted before a key are all still in place
  // then, so its probe finds it.
  if (static_cast<uint64_t>(E->count) > E->cap / 16) {
    memset(E->index, 0, static_cast<size_t>(E->cap) * sizeof(EdgeIndexSlot));
  } else {
    for (int64_t r = E->count - 1; r >= 0; --r) {
      const uint64_t key = slot_key(&E->rec[r]);
      E->index[probe(E, key, mix64(key))] = EdgeIndexSlot{0, 0};
    }
  }
  E->count = 0;
}

void edgetab_release(Edgetab* E) {
  if (!E->index || E->count != 0) return;
  release_pages(E->index, static_cast<size_t>(E->cap) * sizeof(EdgeIndexSlot));
  release_pages(E->rec, static_cast<size_t>(E->rec_room) * sizeof(EdgeSlot));
}

void edgetab_free(Edgetab* E) {
  free(E->index);
  free(E->rec);
  *E = Edgetab{nullptr, 0, 0, nullptr, 0};
}

Keyset keyset_build(const int32_t* contour, int32_t n) {
  const uint64_t cap = hash_capacity(n);
  Keyset K;
  K.keys = static_cast<uint64_t*>(
      zalloc_or_fail(bytes_for(static_cast<int64_t>(cap), sizeof(uint64_t)),
                     "memoire insuffisante (ensemble CBS)\n"));
  K.mask = cap - 1;
  for (int32_t i = 0; i < n; ++i) {
    const uint64_t key = edge_key(contour[i], contour[(i + 1) % n]);
    uint64_t s = mix64(key) & K.mask;
    while (K.keys[s] != 0 && K.keys[s] != key) s = (s + 1) & K.mask;
    K.keys[s] = key;
  }
  return K;
}

bool keyset_has(const Keyset* K, uint64_t key) {
  uint64_t s = mix64(key) & K->mask;
  while (K->keys[s] != 0) {
    if (K->keys[s] == key) return true;
    s = (s + 1) & K->mask;
  }
  return false;
}

void keyset_free(Keyset* K) {
  free(K->keys);
  *K = Keyset{nullptr, 0};
}

int cmp_edge2(const void* x, const void* y) {
  const Edge* a = static_cast<const Edge*>(x);
  const Edge* b = static_cast<const Edge*>(y);
  if (a->lo != b->lo) return a->lo < b->lo ? -1 : 1;
  if (a->hi != b->hi) return a->hi < b->hi ? -1 : 1;
  return 0;
}

// The edges are distributed by their smaller end first, so that only each
// end's short run is sorted: the order of one sort of all of them, at a
// fraction of its cost.
Edge* unique_edges(const Tris* T, int64_t* count) {
  static const char oom[] = "memoire insuffisante (aretes)\n";
  const int64_t m = T->count > 0 ? T->count : 0;
  int32_t top = -1;
  for (int64_t i = 0; i < 3 * m; ++i)
    if (T->tris[i] > top) top = T->tris[i];
  const int64_t nv = static_cast<int64_t>(top) + 1;
  int64_t* off = static_cast<int64_t*>(zalloc_or_fail(bytes_for(nv + 1, sizeof(int64_t)), oom));
  Edge* e;
  try {
    e = static_cast<Edge*>(alloc_or_fail(bytes_for(3 * m + 1, sizeof(Edge)), oom));
  } catch (const RunFailure&) {
    free(off);
    throw;
  }
  for (int64_t t = 0; t < m; ++t) {
    const int32_t* c = T->tris + 3 * t;
    for (int k = 0; k < 3; ++k) {
      const int32_t a = c[k], b = c[(k + 1) % 3];
      off[(a < b ? a : b) + 1] += 1;
    }
  }
  for (int64_t v = 0; v < nv; ++v) off[v + 1] += off[v];
  for (int64_t t = 0; t < m; ++t) {
    const int32_t* c = T->tris + 3 * t;
    for (int k = 0; k < 3; ++k) {
      const int32_t a = c[k], b = c[(k + 1) % 3];
      e[off[a < b ? a : b]++] = a < b ? Edge{a, b} : Edge{b, a};
    }
  }
  // Each cursor now stands at the end of its run. Equal records are
  // identical, so the sort's handling of ties cannot show, and no edge is in
  // two runs.
  *count = compact_sorted_runs<Edge, cmp_edge2>(e, off, nv);
  free(off);
  return e;
}
