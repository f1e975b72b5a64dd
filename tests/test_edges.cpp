// Edge keys, the edge table, the key set and the distinct-edge list.
#include <gtest/gtest.h>

#include <set>
#include <vector>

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
  } cases[] = {{0, 16}, {1, 16}, {4, 16}, {5, 32}, {8, 32}, {9, 64}, {1000, 4096}};
  for (const Case& c : cases) {
    Edgetab E;
    edgetab_init(&E, c.expected);
    EXPECT_EQ(E.mask + 1, c.cap) << c.expected;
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
  EXPECT_EQ(E.list[0], s - E.slots);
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

// Keys sharing a home slot are told apart, and probing wraps past the end.
TEST(Edgetab, CollidingKeysAndWrapAround) {
  Edgetab E;
  edgetab_init(&E, 0);  // 16 slots
  std::vector<uint64_t> last_slot_keys;
  for (int32_t a = 0; last_slot_keys.size() < 3; ++a)
    if ((mix64(edge_key(a, a + 1)) & E.mask) == E.mask) last_slot_keys.push_back(edge_key(a, a + 1));
  int inserted;
  std::vector<EdgeSlot*> slots;
  for (uint64_t k : last_slot_keys) slots.push_back(edgetab_get(&E, k, &inserted));
  EXPECT_EQ(slots[0] - E.slots, 15);
  EXPECT_EQ(slots[1] - E.slots, 0);
  EXPECT_EQ(slots[2] - E.slots, 1);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(edgetab_find(&E, last_slot_keys[i]), slots[i]);
  EXPECT_EQ(std::vector<int64_t>(E.list, E.list + 3), (std::vector<int64_t>{15, 0, 1}));
  edgetab_free(&E);
}

// A cleared table is indistinguishable from a fresh one: every slot zero,
// no key found, insertion order restarting; whether it held few keys for
// its capacity (their slots cleared) or many (all of them cleared).
TEST(Edgetab, ClearedTableIsLikeNew) {
  for (int32_t held : {5, 40}) {  // in a table of 256 slots
    Edgetab E;
    edgetab_init(&E, 40);
    int inserted;
    for (int32_t a = 0; a < held; ++a) {
      EdgeSlot* s = edgetab_get(&E, edge_key(a, a + 3), &inserted);
      s->tri[0] = s->tri[1] = 7;
      slot_set_alive(s, true);
    }
    edgetab_clear(&E);
    EXPECT_EQ(E.count, 0);
    for (uint64_t i = 0; i <= E.mask; ++i) {
      const EdgeSlot& s = E.slots[i];
      EXPECT_TRUE(s.word == 0 && s.tri[0] == 0 && s.tri[1] == 0) << held << " " << i;
    }
    EXPECT_EQ(edgetab_find(&E, edge_key(2, 5)), nullptr);
    EdgeSlot* s = edgetab_get(&E, edge_key(2, 5), &inserted);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(E.list[0], s - E.slots);
    edgetab_free(&E);
  }
}

// A table filled past half its slots and past its list's room grows: every
// key keeps its payload and its place in the insertion order, and finds
// and repeated gets answer as before.
TEST(Edgetab, GrowingKeepsKeysPayloadsAndOrder) {
  Edgetab E;
  edgetab_init(&E, 0);  // 16 slots, list room 16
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
  EXPECT_GE(E.mask + 1, 2u * n);
  for (int32_t a = 0; a < n; ++a) {
    const EdgeSlot* s = &E.slots[E.list[a]];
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
      {1000, 0, 1000, 4096},  // kept: twice the fitted 2048 slots
      {1000, 0, 2048, 4096},  // kept: the fitted capacity: 2 per key
      {1000, 0, 513, 4096},   // kept: twice the fitted 2048
      {1000, 0, 512, 1024},   // four times the fitted 1024: shrunk
      {1000, 0, 2049, 8192},  // under 2 per key: grown before use
      {0, 0, 0, 16},
      {-1, 0, 100, 256},
      {1000, 3, 10, 4096},  // in use
  };
  for (const Case& c : cases) {
    Edgetab E = {};
    if (c.made_for >= 0) edgetab_init(&E, c.made_for);
    int inserted;
    for (int32_t a = 0; a < c.held; ++a) edgetab_get(&E, edge_key(a, a + 1), &inserted);
    edgetab_fit(&E, c.expected);
    EXPECT_EQ(E.mask + 1, c.cap) << c.made_for << " " << c.expected;
    EXPECT_EQ(E.count, c.held);
    for (int32_t a = 0; a < 300; ++a) {
      EdgeSlot* s = edgetab_get(&E, edge_key(a, a + 1), &inserted);
      ASSERT_EQ(inserted, a >= c.held ? 1 : 0) << a;
      ASSERT_EQ(E.list[a], s - E.slots) << a;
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
