// Vertex store and triangle list: growth rule and initial set-up; pages
// given back to the system.
#include <gtest/gtest.h>

#include <vector>

#include "mesh/fail.h"
#include "mesh/stores.h"

namespace {

TEST(Stores, GrowthRule) {
  struct Case {
    int64_t cap, need, expect;
  } cases[] = {
      {0, 1, 1024},    {0, 1024, 1024}, {0, 1025, 2048}, {1024, 1025, 2048},
      {1024, 5000, 8192}, {2048, 100, 2048}, {4096, 4096, 4096}, {0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(grown_capacity(c.cap, c.need), c.expect) << c.cap << " " << c.need;
}

TEST(Stores, ReserveKeepsContentsAndCount) {
  Verts V = {};
  verts_reserve(&V, 10);
  ASSERT_EQ(V.capacity, 1024);
  for (int i = 0; i < 30; ++i) V.pos[i] = i;
  V.target[9] = 3.5;
  V.base[9] = 4.5;
  V.count = 10;
  double* before = V.pos;
  verts_reserve(&V, 1024);
  EXPECT_EQ(V.pos, before);  // no growth when the capacity covers the need
  verts_reserve(&V, 1025);
  EXPECT_EQ(V.capacity, 2048);
  EXPECT_EQ(V.count, 10);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(V.pos[i], i);
  EXPECT_EQ(V.target[9], 3.5);
  EXPECT_EQ(V.base[9], 4.5);
  verts_free(&V);
}

TEST(Stores, ExactReserveGrowsToTheNeedOnly) {
  Verts V = {};
  verts_reserve(&V, 10);
  for (int i = 0; i < 30; ++i) V.pos[i] = i;
  V.count = 10;
  verts_reserve_exact(&V, 1000);  // covered: unchanged
  EXPECT_EQ(V.capacity, 1024);
  verts_reserve_exact(&V, 1500);
  EXPECT_EQ(V.capacity, 1500);
  EXPECT_EQ(V.count, 10);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(V.pos[i], i);
  verts_free(&V);
}

// Pages given back read as zeros, and the bytes around them are kept.
TEST(Stores, ReleasedPagesReadAsZerosAndTheRestIsKept) {
  const size_t n = 5 << 20;
  std::vector<unsigned char> block(n, 7);
  release_pages(block.data() + 1, n - 2);
  EXPECT_EQ(block[0], 7);
  EXPECT_EQ(block[1], 7);  // inside the first, partial page
  EXPECT_EQ(block[n - 1], 7);
  EXPECT_EQ(block[n / 2], 0);
  size_t nonzero = 0;
  for (unsigned char b : block) nonzero += b != 0;
  EXPECT_LT(nonzero, 2 * 65536u);  // at most the two partial pages
}

TEST(Stores, SetupCopiesWallAndCap) {
  struct Case {
    int32_t np;
    int64_t vcap;
    int32_t m;
    int64_t tcap;
  } cases[] = {{3, 1024, 1, 17}, {1009, 2048, 1008, 1024}, {1009, 2048, 1009, 1025}};
  for (const Case& c : cases) {
    std::vector<double> pts(3 * c.np);
    for (size_t i = 0; i < pts.size(); ++i) pts[i] = 0.5 * i;
    std::vector<int32_t> cap(3 * c.m);
    for (size_t i = 0; i < cap.size(); ++i) cap[i] = static_cast<int32_t>(i % c.np);
    Verts V;
    Tris T;
    stores_setup(&V, &T, c.np, pts.data(), c.m, cap.data(), 0.75);
    EXPECT_EQ(V.capacity, c.vcap);
    EXPECT_EQ(V.count, c.np);
    EXPECT_EQ(T.capacity, c.tcap);
    EXPECT_EQ(T.count, c.m);
    EXPECT_EQ(std::vector<double>(V.pos, V.pos + pts.size()), pts);
    EXPECT_EQ(std::vector<int32_t>(T.tris, T.tris + cap.size()), cap);
    for (int32_t i = 0; i < c.np; ++i) {
      EXPECT_EQ(V.target[i], 0.75);
      EXPECT_EQ(V.base[i], 0.75);
    }
    verts_free(&V);
    tris_free(&T);
  }
}

TEST(Stores, PushGrowsTheList) {
  Tris T = tris_with_room(3);
  EXPECT_EQ(T.capacity, 16);
  tris_free(&T);
  T = tris_with_room(1000);
  EXPECT_EQ(T.capacity, 1000);  // exactly the room asked for
  for (int i = 0; i < 1025; ++i) tris_push(&T, i, i + 1, i + 2);
  EXPECT_EQ(T.count, 1025);
  EXPECT_EQ(T.capacity, 2000);  // then doubled by the growth rule
  EXPECT_EQ(T.tris[3 * 1024 + 2], 1026);
  tris_free(&T);
}

}  // namespace
