// The input reader's validation and the output writer's layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fixtures.h"
#include "io/meshio.h"
#include "mesh/fail.h"
#include "support.h"

namespace {

// A small valid input: a unit square wall of two faces, a triangle contour
// and one cap triangle.
FixtureMesh tiny_mesh() {
  // Four points, two faces, three contour points and one cap triangle: the four counts all differ,
  // so a reader that mixed two of them up would show. Index 4 is the first one out of range, which
  // the malformed cases below use.
  FixtureMesh m;
  m.pts = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  m.faces = {0, 1, 2, 0, 2, 3};
  m.contour = {0, 1, 2};
  m.cap = {0, 1, 2};
  return m;
}

// Overwrites four bytes in place, in the machine's own byte order, and never grows the buffer: `at
// + 4` must not exceed its size.
void put_i32(std::vector<uint8_t>& b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); }

// On a refused input `in` keeps its zeroed value and only `status` and `err` mean anything. After
// a successful read the test must pass `in` to input_free.
struct ReadOutcome {
  int status;  // 0 = read
  std::string err;
  InputMesh in;
};

// Sends the bytes through a real file, as read_input takes a path, and turns a RunFailure into a
// status. The write is checked with EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
ReadOutcome read_bytes_as_input(const std::vector<uint8_t>& bytes) {
  const std::string dir = scratch_dir("io");
  const std::string path = dir + "/in.bin";
  EXPECT_TRUE(write_bytes(path, bytes));
  ReadOutcome r{0, "", {}};
  testing::internal::CaptureStderr();
  try {
    r.in = read_input(path.c_str());
  } catch (const RunFailure& f) {
    r.status = f.status;
  }
  // Taken after the catch, so that the capture ends both when the read succeeds and when it is
  // refused.
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(Reader, ReadsEverySection) {
  FixtureMesh m = tiny_mesh();
  ReadOutcome r = read_bytes_as_input(encode_input(m));
  // Stops here on a refused input, since the array pointers below would then be null.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.in.np, 4);
  EXPECT_EQ(r.in.nf, 2);
  EXPECT_EQ(r.in.n, 3);
  EXPECT_EQ(r.in.m, 1);
  // The array lengths follow from the counts: 3 x 4 coordinates, 3 x 2 face indices, 3 contour
  // indices and 3 x 1 cap indices.
  EXPECT_EQ(std::vector<double>(r.in.pts, r.in.pts + 12), m.pts);
  EXPECT_EQ(std::vector<int32_t>(r.in.faces, r.in.faces + 6), m.faces);
  EXPECT_EQ(std::vector<int32_t>(r.in.contour, r.in.contour + 3), m.contour);
  EXPECT_EQ(std::vector<int32_t>(r.in.cap, r.in.cap + 3), m.cap);
  input_free(&r.in);
}

TEST(Reader, TrailingBytesAreIgnored) {
  std::vector<uint8_t> b = encode_input(tiny_mesh());
  // Seven bytes are neither a whole index nor a whole coordinate, so the tail cannot pass for one
  // more element.
  b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7});
  ReadOutcome r = read_bytes_as_input(b);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.in.m, 1);
  input_free(&r.in);
}

// Offsets in the tiny mesh's file: np at 0, points at 4 (96 bytes), nf at
// 100, faces at 104 (24), n at 128, contour at 132 (12), m at 144, cap at 148.
struct Malformed {
  const char* what;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  void (*mutate)(std::vector<uint8_t>&);
  // The whole of stderr, newline included: a second line would fail the comparison.
  const char* message;
};

// In file order, each case harming one section and leaving those before it valid, so that the
// message names the section at fault. Cuts fall inside a section (110 is 6 bytes into the faces)
// or right before a count (100, 128, 144). Index cases use np itself, 4, as the smallest value out
// of range; 104 + 4 * 4 is the fifth face index.
const Malformed kMalformed[] = {
    {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, "np invalide\n"},
    {"np cut short", [](std::vector<uint8_t>& b) { b.resize(3); }, "np invalide\n"},
    {"np = 2", [](std::vector<uint8_t>& b) { put_i32(b, 0, 2); }, "np invalide\n"},
    {"np negative", [](std::vector<uint8_t>& b) { put_i32(b, 0, -5); }, "np invalide\n"},
    {"points cut short", [](std::vector<uint8_t>& b) { b.resize(60); }, "points illisibles\n"},
    {"np larger than the file", [](std::vector<uint8_t>& b) { put_i32(b, 0, 0x7fffffff); },
     "points illisibles\n"},
    {"NaN coordinate",
     [](std::vector<uint8_t>& b) {
       // Byte 44 is the sixth coordinate, the z of point 1, so a check of the first point alone
       // would miss it.
       const double v = NAN;
       memcpy(&b[4 + 8 * 5], &v, 8);
     },
     "points illisibles\n"},
    {"infinite coordinate",
     [](std::vector<uint8_t>& b) {
       const double v = -INFINITY;
       memcpy(&b[4], &v, 8);
     },
     "points illisibles\n"},
    {"no nf", [](std::vector<uint8_t>& b) { b.resize(100); }, "nf invalide\n"},
    {"nf = 0", [](std::vector<uint8_t>& b) { put_i32(b, 100, 0); }, "nf invalide\n"},
    {"faces cut short", [](std::vector<uint8_t>& b) { b.resize(110); }, "faces illisibles\n"},
    {"nf larger than the file", [](std::vector<uint8_t>& b) { put_i32(b, 100, 1 << 30); },
     "faces illisibles\n"},
    {"face index = np", [](std::vector<uint8_t>& b) { put_i32(b, 104 + 4 * 4, 4); },
     "faces illisibles\n"},
    {"face index negative", [](std::vector<uint8_t>& b) { put_i32(b, 104, -1); },
     "faces illisibles\n"},
    {"no n", [](std::vector<uint8_t>& b) { b.resize(128); }, "n invalide\n"},
    {"n = 2", [](std::vector<uint8_t>& b) { put_i32(b, 128, 2); }, "n invalide\n"},
    {"contour cut short", [](std::vector<uint8_t>& b) { b.resize(140); }, "contour illisible\n"},
    {"n larger than the file", [](std::vector<uint8_t>& b) { put_i32(b, 128, 2000000000); },
     "contour illisible\n"},
    {"contour index = np", [](std::vector<uint8_t>& b) { put_i32(b, 136, 4); },
     "contour illisible\n"},
    {"file ends after the contour", [](std::vector<uint8_t>& b) { b.resize(144); },
     "m invalide\n"},
    {"m = 0", [](std::vector<uint8_t>& b) { put_i32(b, 144, 0); }, "m invalide\n"},
    {"m negative", [](std::vector<uint8_t>& b) { put_i32(b, 144, -1); }, "m invalide\n"},
    {"cap cut short", [](std::vector<uint8_t>& b) { b.resize(152); }, "cap illisible\n"},
    {"m larger than the file", [](std::vector<uint8_t>& b) { put_i32(b, 144, 0x7fffffff); },
     "cap illisible\n"},
    {"cap index = np", [](std::vector<uint8_t>& b) { put_i32(b, 156, 4); }, "cap illisible\n"},
    {"cap index huge", [](std::vector<uint8_t>& b) { put_i32(b, 148, 0x7fffffff); },
     "cap illisible\n"},
};

TEST(Reader, RejectsEachMalformedSection) {
  for (const Malformed& c : kMalformed) {
    std::vector<uint8_t> b = encode_input(tiny_mesh());
    // The offsets in the table are fixed numbers: if the encoding changed size they would hit
    // other fields, so stop before any is used.
    ASSERT_EQ(b.size(), 160u);
    c.mutate(b);
    ReadOutcome r = read_bytes_as_input(b);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, c.message) << c.what;
  }
}

TEST(Reader, MissingFileAndDirectoryAreUnreadable) {
  const std::string dir = scratch_dir("io-missing");
  // The second path exists but is a directory; it must give the same message as a path that is not
  // there.
  for (const std::string& path : {dir + "/nope.bin", dir}) {
    testing::internal::CaptureStderr();
    int status = 0;
    try {
      read_input(path.c_str());
    } catch (const RunFailure& f) {
      status = f.status;
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "entree illisible : " + path + "\n");
  }
}

// A pipe has no size to check counts against: the reader must still reject
// a huge count without allocating for it, and read a valid stream.
TEST(Reader, StreamsOfUnknownSize) {
  const std::string dir = scratch_dir("io-fifo");
  const std::string fifo = dir + "/in.fifo";
  // mkfifo fails on a name already taken, so the scratch directory must not still hold the pipe of
  // an earlier run.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (bool valid : {true, false}) {
    std::vector<uint8_t> b = encode_input(tiny_mesh());
    // Offset 144 is m. At 12 bytes per triangle this count asks for about 25.8 GB, while the
    // stream holds a single triangle.
    if (!valid) put_i32(b, 144, 0x7fffffff);
    const std::string data = dir + "/data.bin";
    ASSERT_TRUE(write_bytes(data, b));
    // In the background, because opening a pipe for writing waits for a reader: without the `&`,
    // system() would not return and read_input would never be reached.
    const std::string cmd = "cat '" + data + "' > '" + fifo + "' &";
    ASSERT_EQ(system(cmd.c_str()), 0);
    testing::internal::CaptureStderr();
    int status = 0;
    try {
      InputMesh in = read_input(fifo.c_str());
      EXPECT_EQ(in.m, 1);
      input_free(&in);
    } catch (const RunFailure& f) {
      status = f.status;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, valid ? 0 : 2);
    EXPECT_EQ(err, valid ? "" : "cap illisible\n");
  }
}

// Stores as they stand after a run on three input points: one point created after them, and two
// triangles that use it. Each test writes them with np = 3, so only the point at index 3 counts as
// new.
struct WriterFixture : testing::Test {
  Verts V = {};
  Tris T = {};
  void SetUp() override {
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const int32_t cap[3] = {0, 1, 2};
    // Only the first three points of `pts` are handed over; the fourth position is filled by hand
    // below and needs the store to have room beyond np.
    stores_setup(&V, &T, 3, pts, 1, cap, 0.5);
    // One created point (index 3), used by two triangles.
    V.pos[9] = 0.25;
    // Quarters are exact in binary, also after the whole-number shifts below, so the tests can
    // compare with EXPECT_EQ.
    V.pos[10] = 0.5;
    V.pos[11] = 0.75;
    V.count = 4;
    // Turns the initial triangle 0 1 2 into 0 1 3; the push then appends 1 2 3 and updates the
    // count.
    T.tris[0] = 0, T.tris[1] = 1, T.tris[2] = 3;
    tris_push(&T, 1, 2, 3);
  }
  void TearDown() override {
    verts_free(&V);
    tris_free(&T);
  }
  // A copy of all four positions, each coordinate moved by `shift` so that the blocks of the
  // output can be told apart. It comes from malloc and no test frees it: write_output takes it
  // over and sets the pointer to null.
  double* positions(double shift) {
    double* p = static_cast<double*>(malloc(sizeof(double) * 12));
    for (int i = 0; i < 12; ++i) p[i] = V.pos[i] + shift;
    return p;
  }
};

// Copies the bytes out because the layout is packed: doubles start at offsets such as 4 and 20,
// where a direct read would be misaligned.
template <typename T>
T at(const std::vector<uint8_t>& b, size_t off) {
  T v;
  memcpy(&v, &b[off], sizeof v);
  return v;
}

TEST_F(WriterFixture, LayoutOfEachMode) {
  const std::string dir = scratch_dir("writer");
  struct Case {
    bool faired, draped;
    // Base file: two 4-byte counts, 24 bytes for the created point, 24 for two triangles, 56 in
    // all. The faired block adds 24 bytes, giving 80; the draped one adds 24 more and a closing
    // double, giving 112.
    size_t size;
  } cases[] = {{false, false, 8 + 24 + 24}, {true, false, 8 + 48 + 24}, {true, true, 16 + 72 + 24}};
  for (const Case& c : cases) {
    const std::string path = dir + "/out.bin";
    // A null pointer leaves its block out. The 4.5 is passed in every case, but the sizes show
    // that it is written only with the draped block.
    OutputExtras x = {c.faired ? positions(1.0) : nullptr, c.draped ? positions(2.0) : nullptr,
                      4.5};
    write_output(path.c_str(), 3, &V, &T, &x);
    EXPECT_EQ(x.faired, nullptr);
    EXPECT_EQ(x.draped, nullptr);
    const std::vector<uint8_t> b = read_bytes(path);
    ASSERT_EQ(b.size(), c.size);
    EXPECT_EQ(at<int32_t>(b, 0), 1);
    EXPECT_EQ(at<double>(b, 4), 0.25);
    EXPECT_EQ(at<double>(b, 20), 0.75);
    EXPECT_EQ(at<int32_t>(b, 28), 2);
    const int32_t tris[6] = {0, 1, 3, 1, 2, 3};
    EXPECT_EQ(memcmp(&b[32], tris, 24), 0);
    // The block starts right after the triangles, at 32 + 24 = 56, and holds the created point
    // alone: 0.25 + 1 = 1.25, with no input point before it.
    if (c.faired) {
      EXPECT_EQ(at<double>(b, 56), 1.25);
    }
    if (c.draped) {
      // Draped positions follow the faired ones at 56 + 24 = 80, and the closing double comes
      // after them at 104.
      EXPECT_EQ(at<double>(b, 80), 2.25);
      EXPECT_EQ(at<double>(b, 104), 4.5);
    }
  }
}

TEST_F(WriterFixture, UnwritableDestinationFailsAndLeavesNothing) {
  const std::string dir = scratch_dir("writer-fail");
  // The parent directory does not exist, so nothing can be created at this path.
  const std::string path = dir + "/missing/out.bin";
  OutputExtras x = {positions(0), nullptr, 0};
  testing::internal::CaptureStderr();
  int status = 0;
  try {
    write_output(path.c_str(), 3, &V, &T, &x);
  } catch (const RunFailure& f) {
    status = f.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sortie inaccessible : " + path + "\n");
  EXPECT_EQ(status, 2);
  // The array is taken over on failure too, so the caller must not free it after the exception.
  EXPECT_EQ(x.faired, nullptr);
}

// A device that is not a regular file is written in place; when it fills
// up the failure must still be reported, not taken for success.
TEST_F(WriterFixture, DeviceThatFillsUpIsReported) {
  // This Linux device opens normally but refuses every write for lack of space. With only 56 bytes
  // to write, buffered output may meet the error no earlier than the flush or close.
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string dir = scratch_dir("writer-full");
  const std::string link = dir + "/out.bin";
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  OutputExtras x = {nullptr, nullptr, 0};
  testing::internal::CaptureStderr();
  int status = 0;
  try {
    write_output(link.c_str(), 3, &V, &T, &x);
  } catch (const RunFailure& f) {
    status = f.status;
  }
  // The message names the path as given, not the device behind the link.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sortie inaccessible : " + link + "\n");
  EXPECT_EQ(status, 2);
}

TEST_F(WriterFixture, SymlinkIsKeptAndItsTargetReplaced) {
  const std::string dir = scratch_dir("writer-link");
  const std::string target = dir + "/real.bin", link = dir + "/link.bin";
  ASSERT_TRUE(write_bytes(target, {1, 2, 3}));
  // A relative target is resolved from the link's own directory, not from the working directory of
  // the test.
  ASSERT_EQ(symlink("real.bin", link.c_str()), 0);
  OutputExtras x = {nullptr, nullptr, 0};
  write_output(link.c_str(), 3, &V, &T, &x);
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell whether it had been
  // replaced by a regular file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The full 56-byte output, in place of the three bytes put there before.
  EXPECT_EQ(read_bytes(target).size(), 56u);
}

}  // namespace
