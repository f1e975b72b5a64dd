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
  EXPECT_EQ(s->key, edge_key(2, 1));
  EXPECT_EQ(s->ntri, 0);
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
// no key found, insertion order restarting.
TEST(Edgetab, ClearedTableIsLikeNew) {
  Edgetab E;
  edgetab_init(&E, 40);
  int inserted;
  for (int32_t a = 0; a < 40; ++a) {
    EdgeSlot* s = edgetab_get(&E, edge_key(a, a + 3), &inserted);
    s->tri[0] = s->tri[1] = s->ntri = s->alive = 7;
  }
  edgetab_clear(&E);
  EXPECT_EQ(E.count, 0);
  for (uint64_t i = 0; i <= E.mask; ++i) {
    const EdgeSlot& s = E.slots[i];
    EXPECT_TRUE(s.key == 0 && s.tri[0] == 0 && s.tri[1] == 0 && s.ntri == 0 && s.alive == 0) << i;
  }
  EXPECT_EQ(edgetab_find(&E, edge_key(5, 8)), nullptr);
  EdgeSlot* s = edgetab_get(&E, edge_key(5, 8), &inserted);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(E.list[0], s - E.slots);
  edgetab_free(&E);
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
    s->ntri = -a;
  }
  EXPECT_EQ(E.count, n);
  EXPECT_GE(E.mask + 1, 2u * n);
  for (int32_t a = 0; a < n; ++a) {
    const EdgeSlot* s = &E.slots[E.list[a]];
    EXPECT_EQ(s->key, edge_key(a, 2 * a + 1)) << a;
    EXPECT_EQ(s->tri[0], a);
    EXPECT_EQ(s->ntri, -a);
    EXPECT_EQ(edgetab_find(&E, s->key), s);
    EXPECT_EQ(edgetab_get(&E, s->key, &inserted), s);
    EXPECT_EQ(inserted, 0);
  }
  EXPECT_EQ(edgetab_find(&E, edge_key(1, 1)), nullptr);
  edgetab_free(&E);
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
