// pellumatic's files as the tool writes and reads them, and the joining of
// wall and cap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "assemble.h"
#include "fixtures.h"
#include "mesh/fail.h"
#include "pellufile.h"
#include "support.h"

namespace {

// An output file body: c points at (k, k, k) + offset per block, t
// triangles, and the blocks after them.
struct OutputSpec {
  // Created points are numbered after the input's np points, so with np = 5 and c = 2 the
  // triangles may use indices 0 to 6.
  int32_t c;
  std::vector<int32_t> tris;
  int blocks;  // 1 remeshed, 2 + faired, 3 + draped and the border distance
};

// Packs the body without padding: c, the remeshed points, t, the triangle indices, then the
// optional blocks. The length is 8 + 24 c per point block + 12 t, plus 8 for the border distance,
// so c = 2 and t = 2 give 80, 128 or 184 bytes for one, two or three blocks.
std::vector<uint8_t> output_bytes(const OutputSpec& s) {
  std::vector<uint8_t> b;
  auto put = [&](const void* p, size_t n) {
    const uint8_t* u = static_cast<const uint8_t*>(p);
    b.insert(b.end(), u, u + n);
  };
  auto put_points = [&](double offset) {
    for (int32_t k = 0; k < s.c; ++k)
      for (int i = 0; i < 3; ++i) {
        // Offsets of 0, 100 and 200 make the first coordinate of a block tell which block it was
        // read from.
        const double v = k + offset;
        put(&v, 8);
      }
  };
  put(&s.c, 4);
  put_points(0.0);
  const int32_t t = static_cast<int32_t>(s.tris.size() / 3);
  put(&t, 4);
  put(s.tris.data(), 4 * s.tris.size());
  if (s.blocks >= 2) put_points(100.0);
  if (s.blocks >= 3) {
    put_points(200.0);
    const double d = 0.25;
    put(&d, 8);
  }
  return b;
}

// Status 0 with an empty err means that the call neither threw nor printed.
struct Failure {
  int status;
  std::string err;
};

// Runs f and gathers both halves of a failure: the status carried by the exception and the line
// printed on stderr.
template <typename F>
Failure failure_of(F f) {
  testing::internal::CaptureStderr();
  Failure r{0, ""};
  try {
    f();
  } catch (const RunFailure& e) {
    r.status = e.status;
  }
  // Reached with or without a throw, because gtest allows one stderr capture at a time and this
  // one must end before the next starts.
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(Files, SavedInputReadsBackThroughPellumaticsReader) {
  const FixtureMesh f = flat_wall_with_hole();
  // The struct borrows f's arrays through non-const pointers, hence the casts, and f has to
  // outlive it. Points, faces and cap are counted in threes, the contour by single indices.
  InputMesh in = {static_cast<int32_t>(f.pts.size() / 3), static_cast<int32_t>(f.faces.size() / 3),
                  static_cast<int32_t>(f.contour.size()), static_cast<int32_t>(f.cap.size() / 3),
                  const_cast<double*>(f.pts.data()), const_cast<int32_t*>(f.faces.data()),
                  const_cast<int32_t*>(f.contour.data()), const_cast<int32_t*>(f.cap.data())};
  const std::string path = scratch_dir("files-input") + "/in.bin";
  save_input(path.c_str(), in);
  // Comparing with the fixture's own encoding checks every byte of the file, not just that it can
  // be read.
  EXPECT_EQ(read_bytes(path), encode_input(f));
  const Failure unwritable = failure_of([&] { save_input("/nonexistent-dir/in.bin", in); });
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_EQ(unwritable.err, "sortie inaccessible : /nonexistent-dir/in.bin\n");
}

TEST(Files, OutputLayoutsGiveTheirBlocks) {
  const std::string dir = scratch_dir("files-output");
  const std::vector<int32_t> tris = {0, 1, 5, 1, 6, 5, 1, 2, 6};  // np = 5, c = 2
  for (int blocks = 1; blocks <= 3; ++blocks) {
    SCOPED_TRACE(blocks);
    const std::string path = dir + "/out" + std::to_string(blocks) + ".bin";
    ASSERT_TRUE(write_bytes(path, output_bytes({2, tris, blocks})));
    const RunOutput out = load_output(path.c_str(), 5);
    EXPECT_EQ(out.c, 2);
    EXPECT_EQ(out.t, 3);
    EXPECT_EQ(out.tris, tris);
    EXPECT_EQ(out.remeshed, std::vector<double>({0, 0, 0, 1, 1, 1}));
    // A block the file lacks comes back as an empty vector; one it has holds 3 c = 6 coordinates.
    EXPECT_EQ(out.faired.size(), blocks >= 2 ? 6u : 0u);
    EXPECT_EQ(out.draped.size(), blocks >= 3 ? 6u : 0u);

    // By default the block the run ended with; any block it wrote on request.
    Positions taken;
    // Gives 0, 100 or 200 for one, two or three blocks, the offset of the last block written.
    const double last_offset = 100.0 * (blocks - 1);
    EXPECT_EQ(chosen_positions(out, POS_LAST_WRITTEN, path.c_str(), &taken)[0], last_offset);
    EXPECT_EQ(taken, blocks == 3 ? POS_DRAPED : blocks == 2 ? POS_FAIRED : POS_REMESHED);
    // Index 3 is the x of the second point, 1.0 in the remeshed block whatever blocks follow it.
    EXPECT_EQ(chosen_positions(out, POS_REMESHED, path.c_str(), &taken)[3], 1.0);
    const Positions asked[2] = {POS_FAIRED, POS_DRAPED};
    for (int i = 0; i < 2; ++i) {
      // asked[i] is block number i + 2, so a file of two blocks has the faired positions but must
      // fail for the draped ones.
      if (blocks >= i + 2) {
        EXPECT_EQ(chosen_positions(out, asked[i], path.c_str(), &taken)[0], 100.0 * (i + 1));
        continue;
      }
      const Failure absent = failure_of([&] { chosen_positions(out, asked[i], path.c_str(), &taken); });
      EXPECT_EQ(absent.status, 2);
      EXPECT_EQ(absent.err, std::string("positions ") + positions_name(asked[i]) + " absentes de " + path + "\n");
    }
  }
}

// With c = 0 every point block is empty, so asking for a block the file doesn't have yields an
// empty list instead of a failure.
TEST(Files, OutputWithoutCreatedPointsMeetsEveryRequest) {
  const std::string path = scratch_dir("files-empty") + "/out.bin";
  ASSERT_TRUE(write_bytes(path, output_bytes({0, {0, 1, 2}, 1})));
  const RunOutput out = load_output(path.c_str(), 3);
  Positions taken;
  EXPECT_TRUE(chosen_positions(out, POS_DRAPED, path.c_str(), &taken).empty());
}

TEST(Files, OutputsThatDoNotFitTheLayoutsAreRejected) {
  const std::string dir = scratch_dir("files-bad");
  const std::vector<int32_t> tris = {0, 1, 5, 1, 6, 5};  // np = 5, c = 2, t = 2
  const std::vector<uint8_t> good = output_bytes({2, tris, 2});  // 8 + 48 c + 12 t = 128 bytes
  std::vector<uint8_t> one_more = good;
  one_more.push_back(0);
  std::vector<uint8_t> negative_c = good;
  const int32_t minus = -1;
  // c is the first four bytes of the file, and the length stays at 128.
  memcpy(negative_c.data(), &minus, 4);
  std::vector<uint8_t> nan_point = good;
  const double nan = std::nan("");
  // Overwrites the first coordinate, just after c. The length still fits a layout, so only the
  // check of the values can reject this file.
  memcpy(nan_point.data() + 4, &nan, 8);
  const std::vector<int32_t> foreign = {0, 1, 7};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;  // after the path
  };
  const Case cases[] = {
      {"three bytes", {1, 2, 3}, " (3 octets)"},
      {"negative c", negative_c, " (c = -1 pour 128 octets)"},
      {"cut in the points", std::vector<uint8_t>(good.begin(), good.begin() + 40), " (c = 2 pour 40 octets)"},
      {"one byte too many", one_more, " (129 octets pour c = 2, t = 2 ; attendu 80, 128 ou 184)"},
      {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1),
       " (127 octets pour c = 2, t = 2 ; attendu 80, 128 ou 184)"},
      {"no point, drape size", [] {
         // 8 + 12 = 20 bytes, then 8 more as if a border distance followed: 28 is rejected, since
         // without created points 20 is the one length accepted.
         std::vector<uint8_t> b = output_bytes({0, {0, 1, 2}, 1});
         b.resize(b.size() + 8);
         return b;
       }(), " (28 octets pour c = 0, t = 1 ; attendu 20)"},
      {"not a number", nan_point, " (coordonnee non finie)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/out.bin";
    ASSERT_TRUE(write_bytes(path, c.bytes));
    const Failure f = failure_of([&] { load_output(path.c_str(), 5); });
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.err, "sortie pellumatic incoherente : " + path + c.message + "\n");
  }
  const std::string path = dir + "/foreign.bin";
  // The length fits one block (8 + 48 + 12 = 68 bytes), so the file gets as far as the index
  // check, where 7 exceeds np + c - 1 = 6.
  ASSERT_TRUE(write_bytes(path, output_bytes({2, foreign, 1})));
  const Failure f = failure_of([&] { load_output(path.c_str(), 5); });
  EXPECT_EQ(f.err, "sortie pellumatic etrangere a l'entree : " + path + " (indice 7 hors de 0 .. 6)\n");
  const Failure missing = failure_of([&] { load_output((dir + "/none.bin").c_str(), 5); });
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "sortie pellumatic illisible : " + dir + "/none.bin\n");
}

TEST(Files, AssemblyKeepsWallIndicesAndCapOnlyRenumbersDensely) {
  // Wall: 4 points (3 on faces, point 3 used only by the cap), 1 face.
  double pts[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
  int32_t faces[] = {0, 1, 2};
  int32_t contour[] = {0, 2, 1};
  int32_t cap[] = {0, 2, 1};
  const InputMesh in = {4, 1, 3, 1, pts, faces, contour, cap};
  // With four wall points, this created point takes index 4 in new_cap.
  const std::vector<double> created = {9, 9, 9};
  const std::vector<int32_t> new_cap = {0, 2, 4, 2, 1, 4, 1, 0, 4};

  const MeshArrays full = assemble_full(in, created, new_cap);
  EXPECT_EQ(full.pts, std::vector<double>({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 9, 9, 9}));
  // The wall's face comes first and the new cap follows with its indices unchanged; the old cap is
  // not carried over.
  EXPECT_EQ(full.tris, std::vector<int32_t>({0, 1, 2, 0, 2, 4, 2, 1, 4, 1, 0, 4}));

  // Point 3 is used by nothing in the cap: it goes, and 4 becomes 3.
  const MeshArrays only = assemble_cap_only(in, created, new_cap);
  // Kept points stay in their old order, so 0, 1 and 2 keep their numbers even though the cap
  // meets 2 before 1.
  EXPECT_EQ(only.pts, std::vector<double>({0, 0, 0, 1, 0, 0, 0, 1, 0, 9, 9, 9}));
  EXPECT_EQ(only.tris, std::vector<int32_t>({0, 2, 3, 2, 1, 3, 1, 0, 3}));
}

// Each name must parse back to the value it came from, and a near miss such as a capital letter is
// refused.
TEST(Files, PositionNames) {
  Positions p;
  for (const Positions want : {POS_REMESHED, POS_FAIRED, POS_DRAPED}) {
    ASSERT_TRUE(parse_positions(positions_name(want), &p));
    EXPECT_EQ(p, want);
  }
  for (const char* bad : {"last", "Draped", "", "smooth"}) EXPECT_FALSE(parse_positions(bad, &p)) << bad;
}

}  // namespace
