// Edge keys, the edge table, the key set and the distinct-edge list.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "mesh/fail.h"
#include "remesh/edges.h"

namespace {

TEST(EdgeKey, UndirectedAndNeverZero) {
  EXPECT_EQ(edge_key(7, 3), 3ULL * (1ULL << 32) + 8);
  EXPECT_EQ(edge_key(3, 7), edge_key(7, 3));
  EXPECT_EQ(edge_key(0, 0), 1ULL);
  EXPECT_EQ(edge_key(0x7fffffff, 0x7ffffffe), (0x7ffffffeULL << 32) + 0x80000000ULL);
}

TEST(EdgeKey, Mix64KnownValues) {
  EXPECT_EQ(mix64(0), 0ULL);
  // Reference values of the 64-bit finaliser.
  EXPECT_EQ(mix64(1), 0xb456bcfc34c2cb2cULL);
  EXPECT_EQ(mix64(0xffffffffffffffffULL), 0x64b5720b4b825f21ULL);
}

TEST(Edgetab, CapacityRule) {
  struct Case {
    int64_t expected;
    uint64_t cap;
  } cases[] = {{0, 16}, {1, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 48}, {1000, 2000}, {1001, 2016}};
  for (const Case& c : cases) {
    EXPECT_EQ(edgetab_capacity(c.expected), c.cap) << c.expected;
    Edgetab E;
    edgetab_init(&E, c.expected);
    EXPECT_EQ(E.cap, c.cap) << c.expected;
    EXPECT_EQ(E.count, 0);
    edgetab_free(&E);
  }
}

TEST(Edgetab, GetInsertsOnceAndFindNeverInserts) {
  Edgetab E;
  edgetab_init(&E, 3);
  int inserted = -1;
  EdgeSlot* s = edgetab_get(&E, edge_key(1, 2), &inserted);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(slot_key(s), edge_key(2, 1));
  EXPECT_EQ(slot_ntri(s), 0);
  EXPECT_FALSE(slot_alive(s));
  s->tri[0] = 42;
  EdgeSlot* again = edgetab_get(&E, edge_key(2, 1), &inserted);
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(again, s);
  EXPECT_EQ(again->tri[0], 42);
  EXPECT_EQ(E.count, 1);
  EXPECT_EQ(edgetab_at(&E, 0), s);
  EXPECT_EQ(edgetab_find(&E, edge_key(1, 2)), s);
  EXPECT_EQ(edgetab_find(&E, edge_key(1, 3)), nullptr);
  EXPECT_EQ(E.count, 1);
  edgetab_free(&E);
}

// The alive mark lives beside the key without changing it, and the record
// counts 0, 1, 2 and "more than two" triangles, keeping the first two.
TEST(Edgetab, SlotMarksAndTriangleRecords) {
  Edgetab E;
  edgetab_init(&E, 4);
  int inserted;
  const uint64_t big = edge_key(INT32_MAX - 1, INT32_MAX);
  EdgeSlot* s = edgetab_get(&E, big, &inserted);
  slot_set_alive(s, true);
  EXPECT_TRUE(slot_alive(s));
  EXPECT_EQ(slot_key(s), big);
  EXPECT_EQ(edgetab_find(&E, big), s);  // found with its mark set
  slot_set_alive(s, false);
  EXPECT_FALSE(slot_alive(s));
  EXPECT_EQ(slot_key(s), big);
  const int32_t expect_first[] = {5, 5, 5, 5};
  const int expect_count[] = {1, 2, 3, 3};
  for (int i = 0; i < 4; ++i) {
    slot_record(s, 5 + i);
    EXPECT_EQ(slot_ntri(s), expect_count[i]) << i;
    EXPECT_EQ(s->tri[0], expect_first[i]) << i;
    if (i == 1) {
      EXPECT_EQ(s->tri[1], 6);
    }
  }
  slot_set_tris(s, 0, 0, 0);
  EXPECT_EQ(slot_ntri(s), 0);
  slot_set_tris(s, 2, 9, 0);  // triangle 0 is a triangle like any other
  EXPECT_EQ(slot_ntri(s), 2);
  EXPECT_EQ(s->tri[1], 0);
  EdgeSlot* split = edgetab_get(&E, edge_key(1, 2), &inserted);
  EXPECT_FALSE(slot_refused(split));
  split->tri[0] = 77;  // a midpoint does not read as a refusal
  EXPECT_FALSE(slot_refused(split));
  slot_mark_refused(split);
  EXPECT_TRUE(slot_refused(split));
  EXPECT_EQ(split->tri[0], 77);
  edgetab_free(&E);
}

// Keys of the index's `count` first edges a-(a + 1), from a = 0 on, whose
// lookups start at index slot `home` of a table of cap slots.
std::vector<uint64_t> keys_at_home(uint64_t home, uint64_t cap, size_t count) {
  std::vector<uint64_t> keys;
  for (int32_t a = 0; keys.size() < count; ++a)
    if (edgetab_home(mix64(edge_key(a, a + 1)), cap) == home) keys.push_back(edge_key(a, a + 1));
  return keys;
}

// Keys sharing a home slot are told apart, and probing wraps past the end
// of the index.
TEST(Edgetab, CollidingKeysAndWrapAround) {
  Edgetab E;
  edgetab_init(&E, 0);  // 16 slots
  const std::vector<uint64_t> keys = keys_at_home(E.cap - 1, E.cap, 3);
  int inserted;
  std::vector<EdgeSlot*> recs;
  for (uint64_t k : keys) recs.push_back(edgetab_get(&E, k, &inserted));
  EXPECT_EQ(E.index[15].ref, 1u);
  EXPECT_EQ(E.index[0].ref, 2u);
  EXPECT_EQ(E.index[1].ref, 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(edgetab_find(&E, keys[i]), recs[i]);
    EXPECT_EQ(edgetab_at(&E, static_cast<int64_t>(i)), recs[i]);
  }
  EXPECT_EQ(edgetab_find(&E, keys_at_home(E.cap - 1, E.cap, 4)[3]), nullptr);
  edgetab_free(&E);
}

// A cleared table is indistinguishable from a fresh one: every index slot
// zero, no key found, the listing restarting; whether it held few keys
// for its capacity (their slots emptied one by one, chains of keys
// sharing a home among them) or many (the whole index cleared).
TEST(Edgetab, ClearedTableIsLikeNew) {
  struct Case {
    const char* what;
    int32_t held;
    bool one_home;  // every key held starts its lookup at the same slot
  } cases[] = {{"few", 5, false}, {"few in one chain", 5, true}, {"many", 40, false}};
  for (const Case& c : cases) {
    Edgetab E;
    edgetab_init(&E, 40);  // 80 slots: up to 5 keys are emptied one by one
    std::vector<uint64_t> keys = keys_at_home(7, E.cap, c.one_home ? c.held : 0);
    for (int32_t a = 0; !c.one_home && a < c.held; ++a) keys.push_back(edge_key(a, a + 3));
    int inserted;
    for (uint64_t k : keys) {
      EdgeSlot* s = edgetab_get(&E, k, &inserted);
      s->tri[0] = s->tri[1] = 7;
      slot_set_alive(s, true);
    }
    edgetab_clear(&E);
    EXPECT_EQ(E.count, 0);
    for (uint64_t i = 0; i < E.cap; ++i)
      EXPECT_TRUE(E.index[i].ref == 0 && E.index[i].tag == 0) << c.what << " " << i;
    for (uint64_t k : keys) EXPECT_EQ(edgetab_find(&E, k), nullptr) << c.what;
    EdgeSlot* s = edgetab_get(&E, keys[1], &inserted);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(edgetab_at(&E, 0), s);
    EXPECT_EQ(slot_ntri(s), 0);
    EXPECT_FALSE(slot_alive(s));
    edgetab_free(&E);
  }
}

// A table filled past three quarters of its index and past its records'
// room grows: every key keeps its payload and its place in the listing,
// and finds and repeated gets answer as before.
TEST(Edgetab, GrowingKeepsKeysPayloadsAndOrder) {
  Edgetab E;
  edgetab_init(&E, 0);  // 16 slots, room for 16 records
  const int32_t n = 1000;
  int inserted;
  for (int32_t a = 0; a < n; ++a) {
    EdgeSlot* s = edgetab_get(&E, edge_key(a, 2 * a + 1), &inserted);
    ASSERT_EQ(inserted, 1);
    s->tri[0] = a;
    s->tri[1] = -a;
    slot_set_alive(s, a % 2 == 1);
  }
  EXPECT_EQ(E.count, n);
  EXPECT_GE(3 * E.cap, 4u * n);
  EXPECT_GE(E.rec_room, n);
  for (int32_t a = 0; a < n; ++a) {
    const EdgeSlot* s = edgetab_at(&E, a);
    EXPECT_EQ(slot_key(s), edge_key(a, 2 * a + 1)) << a;
    EXPECT_EQ(s->tri[0], a);
    EXPECT_EQ(s->tri[1], -a);
    EXPECT_EQ(slot_alive(s), a % 2 == 1);
    EXPECT_EQ(edgetab_find(&E, slot_key(s)), s);
    EXPECT_EQ(edgetab_get(&E, slot_key(s), &inserted), s);
    EXPECT_EQ(inserted, 0);
  }
  EXPECT_EQ(edgetab_find(&E, edge_key(1, 1)), nullptr);
  edgetab_free(&E);
}

// What a table holds, finds and lists is the same whatever its capacity:
// tables made for no key, a few, or many more than they get, or fitted,
// given the same keys (each several times, in a scrambled order) list
// them in order of first insertion with the payload written then, find
// each, and find none of the keys never given; a lookup that probes past
// other keys' slots (a full table) is no different.
TEST(Edgetab, HoldsFindsAndListsAlikeAtEveryCapacity) {
  struct Case {
    const char* what;
    int64_t made_for;  // edgetab_init's expected; -1: fitted from a zeroed table
    int32_t keys;
  } cases[] = {{"made for none", 0, 300},  {"made for a few", 10, 300},
               {"made for many more", 100000, 300}, {"fitted", -1, 300},
               {"three quarters full", 40, 60},  {"one key", 0, 1}};
  for (const Case& c : cases) {
    Edgetab E = {};
    if (c.made_for >= 0) edgetab_init(&E, c.made_for);
    else edgetab_fit(&E, c.keys);
    // Keys given in rounds, each round a scrambled order of the keys so
    // far and one new one: key i is first given in round i.
    std::vector<int32_t> first_payload(c.keys, -1);
    int inserted;
    for (int32_t round = 0; round < c.keys; ++round) {
      for (int32_t j = 0; j <= round; j += 1 + round / 7) {
        const int32_t i = (j * 37 + round) % (round + 1);
        EdgeSlot* s = edgetab_get(&E, edge_key(3 * i + 1, i), &inserted);
        ASSERT_EQ(inserted == 1, first_payload[i] < 0) << c.what << " " << i;
        if (inserted) {
          first_payload[i] = static_cast<int32_t>(E.count);
          s->tri[0] = first_payload[i];
        }
      }
      EdgeSlot* s = edgetab_get(&E, edge_key(round, 3 * round + 1), &inserted);
      if (inserted) {
        first_payload[round] = static_cast<int32_t>(E.count);
        s->tri[0] = first_payload[round];
      }
    }
    ASSERT_EQ(E.count, c.keys) << c.what;
    // The listing: by first insertion, the count at that point ascending.
    for (int64_t r = 0; r < E.count; ++r) {
      const EdgeSlot* s = edgetab_at(&E, r);
      EXPECT_EQ(s->tri[0], r + 1) << c.what << " " << r;
      int32_t lo, hi;
      edge_ends(slot_key(s), &lo, &hi);
      EXPECT_EQ(hi, 3 * lo + 1) << c.what << " " << r;
      EXPECT_EQ(first_payload[lo], r + 1) << c.what << " " << r;
      EXPECT_EQ(edgetab_find(&E, slot_key(s)), s) << c.what << " " << r;
    }
    for (int32_t i = 0; i < c.keys; ++i)
      EXPECT_EQ(edgetab_find(&E, edge_key(i, 3 * i + 2)), nullptr) << c.what << " " << i;
    edgetab_free(&E);
  }
}

// Every allocation of a table failing in turn: its making, its records'
// growth and its index's growth. Each raises RunFailure (status 3) with one
// line; a failed making leaves nothing allocated, a failed growth leaves
// the table as it was, still finding and listing its keys (LeakSanitizer,
// in the sanitizer build, checks that nothing is lost).
TEST(Edgetab, FailedAllocationsRaiseAndLeaveTheTableWhole) {
  struct Case {
    const char* what;
    int64_t made_for;
    int32_t before;  // keys inserted before the failing allocation is armed
    int nth;         // the allocation to fail from then on
  } cases[] = {{"making: index", 10, 0, 1}, {"making: records", 10, 0, 2},
               // 16 index slots and room for 16 records: the index grows
               // at the 13th key, the records at the 17th.
               {"index's growth", 0, 12, 1}, {"records' growth", 0, 12, 2}};
  for (const Case& c : cases) {
    Edgetab E = {};
    int inserted;
    if (c.before > 0) {
      edgetab_init(&E, c.made_for);
      for (int32_t a = 0; a < c.before; ++a)
        edgetab_get(&E, edge_key(a, a + 5), &inserted)->tri[0] = a;
    }
    fail_allocation_at(c.nth);
    try {
      if (c.before > 0) {
        // Up to the 17th key: past the records' room (16) and the index's
        // three quarters (12 of 16).
        for (int32_t a = c.before; a < 17; ++a)
          edgetab_get(&E, edge_key(a, a + 5), &inserted)->tri[0] = a;
      } else {
        edgetab_init(&E, c.made_for);
      }
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const RunFailure& f) {
      EXPECT_EQ(f.status, EXIT_NO_MEMORY) << c.what;
    }
    fail_allocation_at(0);
    if (c.before == 0) {
      EXPECT_TRUE(E.index == nullptr && E.rec == nullptr) << c.what;
    } else {
      for (int64_t r = 0; r < E.count; ++r) {
        const EdgeSlot* s = edgetab_at(&E, r);
        EXPECT_EQ(s->tri[0], r) << c.what;
        EXPECT_EQ(edgetab_find(&E, slot_key(s)), s) << c.what;
      }
      EXPECT_GE(E.count, c.before) << c.what;
    }
    edgetab_free(&E);
  }
}

// A table that holds as many records as its 32-bit references can name
// refuses another key cleanly, and still answers for those it has.
TEST(Edgetab, RefusesKeysBeyondWhatItsIndexCanName) {
  Edgetab E;
  edgetab_init(&E, 4);
  int inserted;
  EdgeSlot* kept = edgetab_get(&E, edge_key(1, 2), &inserted);
  const int64_t count = E.count;
  E.count = k_edgetab_max_records;  // as if it held that many
  EXPECT_THROW(edgetab_get(&E, edge_key(3, 4), &inserted), RunFailure);
  EXPECT_EQ(edgetab_get(&E, edge_key(1, 2), &inserted), kept);
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(edgetab_find(&E, edge_key(3, 4)), nullptr);
  E.count = count;
  edgetab_free(&E);
}

// Fitting keeps a table whose capacity suits the keys to come and makes
// one that is far too large, too small or missing anew, empty; a table in
// use keeps its keys. A fitted table then takes and lists keys like a
// fresh one.
TEST(Edgetab, FitSizesAnEmptyTableForItsKeys) {
  struct Case {
    int64_t made_for;  // edgetab_init's expected; -1: a zeroed table, never made
    int32_t held;      // keys in it when fitted
    int64_t expected;
    uint64_t cap;  // capacity after fitting
  } cases[] = {
      {1000, 0, 1000, 2000},  // kept: the fitted capacity, 2 slots per key
      {1000, 0, 500, 2000},   // kept: under twice the fitted 1008
      {1000, 0, 496, 992},    // over twice the fitted 992: shrunk
      {1000, 0, 1001, 2016},  // under 2 per key: grown before use
      {0, 0, 0, 16},
      {-1, 0, 100, 208},
      {1000, 3, 10, 2000},  // in use
  };
  for (const Case& c : cases) {
    Edgetab E = {};
    if (c.made_for >= 0) edgetab_init(&E, c.made_for);
    int inserted;
    for (int32_t a = 0; a < c.held; ++a) edgetab_get(&E, edge_key(a, a + 1), &inserted);
    edgetab_fit(&E, c.expected);
    EXPECT_EQ(E.cap, c.cap) << c.made_for << " " << c.expected;
    EXPECT_EQ(E.count, c.held);
    for (int32_t a = 0; a < 300; ++a) {
      EdgeSlot* s = edgetab_get(&E, edge_key(a, a + 1), &inserted);
      ASSERT_EQ(inserted, a >= c.held ? 1 : 0) << a;
      ASSERT_EQ(edgetab_at(&E, a), s) << a;
    }
    for (int32_t a = 0; a < 300; ++a) EXPECT_NE(edgetab_find(&E, edge_key(a + 1, a)), nullptr);
    EXPECT_EQ(edgetab_find(&E, edge_key(300, 301)), nullptr);
    edgetab_free(&E);
  }
}

TEST(Keyset, ContourLoopWithClosingEdge) {
  const int32_t loop[3] = {4, 9, 2};
  Keyset K = keyset_build(loop, 3);
  EXPECT_EQ(K.mask + 1, 16u);
  EXPECT_TRUE(keyset_has(&K, edge_key(9, 4)));
  EXPECT_TRUE(keyset_has(&K, edge_key(2, 9)));
  EXPECT_TRUE(keyset_has(&K, edge_key(4, 2)));
  EXPECT_FALSE(keyset_has(&K, edge_key(4, 4)));
  EXPECT_FALSE(keyset_has(&K, edge_key(4, 5)));
  keyset_free(&K);
}

TEST(Keyset, RepeatedEdgeStoredOnce) {
  const int32_t loop[4] = {1, 2, 1, 2};  // edges 1-2 four times
  Keyset K = keyset_build(loop, 4);
  int stored = 0;
  for (uint64_t i = 0; i <= K.mask; ++i) stored += K.keys[i] != 0;
  EXPECT_EQ(stored, 1);
  keyset_free(&K);
}

TEST(UniqueEdges, SortedDistinctEdges) {
  int32_t tris[6] = {0, 1, 2, 2, 1, 3};
  Tris T = {tris, 2, 2};
  int64_t count = -1;
  Edge* e = unique_edges(&T, &count);
  ASSERT_EQ(count, 5);
  const int32_t expect[5][2] = {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(e[i].lo, expect[i][0]);
    EXPECT_EQ(e[i].hi, expect[i][1]);
  }
  free(e);
  Tris empty = {tris, 0, 2};
  e = unique_edges(&empty, &count);
  EXPECT_EQ(count, 0);
  free(e);
}

TEST(UniqueEdges, ComparatorIsSignedAndExact) {
  const Edge a = {-1, 5}, b = {0, 0}, c = {0, 7};
  EXPECT_EQ(cmp_edge2(&a, &b), -1);
  EXPECT_EQ(cmp_edge2(&b, &a), 1);
  EXPECT_EQ(cmp_edge2(&b, &c), -1);
  EXPECT_EQ(cmp_edge2(&c, &c), 0);
}

}  // namespace
