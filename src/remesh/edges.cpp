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

// Smallest power of two >= 16 and >= slots_per_key * expected.
static uint64_t capacity_for(int64_t expected, double slots_per_key) {
  uint64_t cap = 16;
  // Stops at 2^62: past that the table could never be allocated anyway.
  while (static_cast<double>(cap) < slots_per_key * static_cast<double>(expected) &&
         cap < (1ULL << 62))
    cap *= 2;
  return cap;
}

uint64_t hash_capacity(int64_t expected) { return capacity_for(expected, 4.0); }

static const char k_oom_table[] = "memoire insuffisante (table d'aretes)\n";

// edgetab_init with cap slots (a power of two).
static void edgetab_init_at(Edgetab* E, int64_t expected, uint64_t cap) {
  const int64_t list_len = expected < INT64_MAX / 4 ? 2 * (expected + 8) : -1;
  *E = Edgetab{nullptr, cap - 1, nullptr, 0, list_len};
  // An init that fails leaves nothing allocated. cap is at most 2^62
  // (hash_capacity), so it fits an int64.
  try {
    E->slots = static_cast<EdgeSlot*>(
        zalloc_or_fail(bytes_for(static_cast<int64_t>(cap), sizeof(EdgeSlot)), k_oom_table));
    E->list =
        static_cast<int64_t*>(alloc_or_fail(bytes_for(list_len, sizeof(int64_t)), k_oom_table));
  } catch (const RunFailure&) {
    edgetab_free(E);
    throw;
  }
}

void edgetab_init(Edgetab* E, int64_t expected) {
  edgetab_init_at(E, expected, hash_capacity(expected));
}

static inline uint64_t probe(const EdgeSlot* slots, uint64_t mask, uint64_t key) {
  uint64_t i = mix64(key) & mask;
  while (slots[i].word != 0 && slot_key(&slots[i]) != key) i = (i + 1) & mask;
  return i;
}

// Doubles the slot array and moves every key, in insertion order, to its
// place in the new one, rewriting list to match: what the table holds and
// the order it lists its keys in do not change.
static void edgetab_rehash(Edgetab* E) {
  const uint64_t cap = 2 * (E->mask + 1);
  EdgeSlot* slots = static_cast<EdgeSlot*>(
      zalloc_or_fail(bytes_for(static_cast<int64_t>(cap), sizeof(EdgeSlot)), k_oom_table));
  for (int64_t i = 0; i < E->count; ++i) {
    const EdgeSlot& s = E->slots[E->list[i]];
    const uint64_t j = probe(slots, cap - 1, slot_key(&s));
    slots[j] = s;
    E->list[i] = static_cast<int64_t>(j);
  }
  free(E->slots);
  E->slots = slots;
  E->mask = cap - 1;
}

EdgeSlot* edgetab_get(Edgetab* E, uint64_t key, int* inserted) {
  uint64_t i = probe(E->slots, E->mask, key);
  if (E->slots[i].word != 0) {
    *inserted = 0;
    return &E->slots[i];
  }
  if (E->count >= E->list_cap) {
    const int64_t room = 2 * E->list_cap + 16;
    E->list = static_cast<int64_t*>(
        realloc_or_fail(E->list, bytes_for(room, sizeof(int64_t)), k_oom_table));
    E->list_cap = room;
  }
  if (static_cast<uint64_t>(E->count + 1) > (E->mask + 1) / 2) {
    edgetab_rehash(E);
    i = probe(E->slots, E->mask, key);
  }
  EdgeSlot* s = &E->slots[i];
  *s = EdgeSlot{key, {0, -1}};
  E->list[E->count++] = static_cast<int64_t>(i);
  *inserted = 1;
  return s;
}

EdgeSlot* edgetab_find(const Edgetab* E, uint64_t key) {
  const uint64_t i = probe(E->slots, E->mask, key);
  return E->slots[i].word == 0 ? nullptr : &E->slots[i];
}

void edgetab_fit(Edgetab* E, int64_t expected) {
  const uint64_t want = capacity_for(expected, 2.0);
  const uint64_t have = E->mask + 1;
  if (E->count != 0 || (E->slots && have >= want && have <= 2 * want)) return;
  edgetab_free(E);
  edgetab_init_at(E, expected, want);
}

void edgetab_clear(Edgetab* E) {
  // Past one slot in use in eight, nearly every cache line of the table
  // holds one: writing them all in order costs less than fetching them at
  // random to clear the slots in use.
  if (static_cast<uint64_t>(E->count) > (E->mask + 1) / 8)
    memset(E->slots, 0, static_cast<size_t>(E->mask + 1) * sizeof(EdgeSlot));
  else
    for (int64_t i = 0; i < E->count; ++i) E->slots[E->list[i]] = EdgeSlot{0, {0, 0}};
  E->count = 0;
}

void edgetab_release(Edgetab* E) {
  if (!E->slots || E->count != 0) return;
  release_pages(E->slots, static_cast<size_t>(E->mask + 1) * sizeof(EdgeSlot));
  release_pages(E->list, static_cast<size_t>(E->list_cap) * sizeof(int64_t));
}

void edgetab_free(Edgetab* E) {
  free(E->slots);
  free(E->list);
  *E = Edgetab{nullptr, 0, nullptr, 0, 0};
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
