// Meshes far from the origin in their own units, as georeferenced scans
// come (metres at map coordinates, centimetre detail): read, filled,
// prepared and assembled with the file's own coordinates, never crushed to
// single precision; and ordinary meshes still kept in single precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "meshfile.h"
#include "pellufile.h"
#include "precision.h"
#include "support.h"
#include "testmeshes.h"

namespace {

RunResult run_tool(const std::vector<std::string>& args) { return run_program(PELLUMATIC_MESH_BIN, args); }

// A sheet of 12 x 12 square cells of side `cell` from `origin`, gently
// waved in z, without the cells [4, 8) x [4, 8): its rim is loop 0 and the
// hole loop 1. Coordinates are written with a fixed number of decimals;
// pts holds what those words read as (the nearest doubles).
struct Sheet {
  std::vector<std::string> words;  // 3 a point
  std::vector<double> pts;
  std::vector<int32_t> tris;
};

Sheet sheet(const double origin[3], double cell, int decimals) {
  Sheet s;
  const int n = 12;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double p[3] = {origin[0] + i * cell, origin[1] + j * cell,
                           origin[2] + 0.05 * cell * std::sin(0.7 * i) * std::cos(0.5 * j)};
      for (const double v : p) {
        char w[64];
        snprintf(w, sizeof w, "%.*f", decimals, v);
        s.words.push_back(w);
        s.pts.push_back(strtod(w, nullptr));
      }
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      if (i >= 4 && i < 8 && j >= 4 && j < 8) continue;
      const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      s.tris.insert(s.tris.end(), {a, b, d, a, d, c});
    }
  return s;
}

const double kMapOrigin[3] = {500000.0, 5000000.0, 120.0};

Sheet map_sheet() { return sheet(kMapOrigin, 0.01, 5); }

// The sheet as an STL file gives it back: its points in order of first
// appearance in its triangles (the hole's inner points, in none, gone).
Sheet by_first_appearance(const Sheet& s) {
  std::vector<int32_t> number(s.pts.size() / 3, -1);
  Sheet t;
  for (const int32_t v : s.tris) {
    if (number[v] < 0) {
      number[v] = static_cast<int32_t>(t.pts.size() / 3);
      for (int k = 0; k < 3; ++k) {
        t.words.push_back(s.words[3 * v + k]);
        t.pts.push_back(s.pts[3 * v + k]);
      }
    }
    t.tris.push_back(number[v]);
  }
  return t;
}

size_t point_count(const Sheet& s) { return s.pts.size() / 3; }
size_t tri_count(const Sheet& s) { return s.tris.size() / 3; }

std::string text_points(const Sheet& s, const char* tag) {
  std::string t;
  for (size_t i = 0; i < s.words.size(); i += 3)
    t += tag + s.words[i] + " " + s.words[i + 1] + " " + s.words[i + 2] + "\n";
  return t;
}

std::string text_faces(const Sheet& s, const char* tag, int first) {
  std::string t;
  for (size_t i = 0; i < s.tris.size(); i += 3)
    t += tag + std::to_string(s.tris[i] + first) + " " + std::to_string(s.tris[i + 1] + first) + " " +
         std::to_string(s.tris[i + 2] + first) + "\n";
  return t;
}

std::string ply_header(const Sheet& s, const std::string& format, const std::string& extra) {
  return "ply\nformat " + format + " 1.0\ncomment a scan\nelement vertex " + std::to_string(point_count(s)) +
         "\nproperty double x\nproperty double y\nproperty double z\n" + extra + "element face " +
         std::to_string(tri_count(s)) + "\nproperty list uchar int vertex_indices\nend_header\n";
}

template <class T>
void put_value(std::vector<uint8_t>* b, T v, bool big_endian) {
  uint8_t bytes[sizeof(T)];
  memcpy(bytes, &v, sizeof(T));
  for (size_t k = 0; k < sizeof(T); ++k) b->push_back(bytes[big_endian ? sizeof(T) - 1 - k : k]);
}

// Binary PLY of doubles, each point followed by a one-byte property of
// its own that the reader must step over.
std::vector<uint8_t> binary_ply(const Sheet& s, bool big_endian) {
  const std::string h =
      ply_header(s, big_endian ? "binary_big_endian" : "binary_little_endian", "property uchar quality\n");
  std::vector<uint8_t> b(h.begin(), h.end());
  for (size_t i = 0; i < s.pts.size(); i += 3) {
    for (int k = 0; k < 3; ++k) put_value(&b, s.pts[i + k], big_endian);
    b.push_back(7);
  }
  for (size_t i = 0; i < s.tris.size(); i += 3) {
    b.push_back(3);
    for (int k = 0; k < 3; ++k) put_value(&b, s.tris[i + k], big_endian);
  }
  return b;
}

enum SheetFile { SHEET_OBJ, SHEET_OFF, SHEET_PLY_TEXT, SHEET_PLY_LITTLE, SHEET_PLY_BIG, SHEET_STL_TEXT };

// Text STL: every facet with its own three corners.
std::string text_stl(const Sheet& s) {
  std::string t = "solid sheet\n";
  for (size_t i = 0; i < s.tris.size(); i += 3) {
    t += "facet normal 0 0 1\nouter loop\n";
    for (int k = 0; k < 3; ++k) {
      const size_t p = 3 * static_cast<size_t>(s.tris[i + k]);
      t += "vertex " + s.words[p] + " " + s.words[p + 1] + " " + s.words[p + 2] + "\n";
    }
    t += "endloop\nendfacet\n";
  }
  return t + "endsolid sheet\n";
}

Sheet map_sheet_as(SheetFile kind) { return kind == SHEET_STL_TEXT ? by_first_appearance(map_sheet()) : map_sheet(); }

std::string write_sheet(const std::string& dir, const Sheet& s, SheetFile kind) {
  switch (kind) {
    case SHEET_OBJ: write_text(dir + "/sheet.obj", text_points(s, "v ") + text_faces(s, "f ", 1)); return dir + "/sheet.obj";
    case SHEET_OFF:
      write_text(dir + "/sheet.off", "OFF\n" + std::to_string(point_count(s)) + " " + std::to_string(tri_count(s)) +
                                         " 0\n" + text_points(s, "") + text_faces(s, "3 ", 0));
      return dir + "/sheet.off";
    case SHEET_STL_TEXT: write_text(dir + "/sheet.stl", text_stl(s)); return dir + "/sheet.stl";
    case SHEET_PLY_TEXT:
      write_text(dir + "/sheet.ply", ply_header(s, "ascii", "") + text_points(s, "") + text_faces(s, "3 ", 0));
      return dir + "/sheet.ply";
    default:
      EXPECT_TRUE(write_bytes(dir + "/sheet.ply", binary_ply(s, kind == SHEET_PLY_BIG)));
      return dir + "/sheet.ply";
  }
}

MeshArrays read_back(const std::string& path) {
  Halfedges h;
  testing::internal::CaptureStderr();
  MeshArrays m;
  try {
    m = read_wall_mesh(path.c_str(), &h);
  } catch (const RunFailure&) {
    ADD_FAILURE() << path << " unreadable";
  }
  testing::internal::GetCapturedStderr();
  return m;
}

// The first points and faces of the mesh are the sheet's, exactly.
void expect_sheet_in(const MeshArrays& m, const Sheet& s) {
  ASSERT_GE(m.pts.size(), s.pts.size());
  ASSERT_GE(m.tris.size(), s.tris.size());
  EXPECT_TRUE(std::equal(s.pts.begin(), s.pts.end(), m.pts.begin()));
  EXPECT_TRUE(std::equal(s.tris.begin(), s.tris.end(), m.tris.begin()));
}

// Everything after the sheet's own points lies in its hole.
void expect_created_in_hole(const MeshArrays& m, const Sheet& s) {
  EXPECT_GT(m.pts.size(), s.pts.size());
  for (size_t i = s.pts.size(); i < m.pts.size(); i += 3) {
    EXPECT_GE(m.pts[i], kMapOrigin[0] + 0.04 - 1e-9);
    EXPECT_LE(m.pts[i], kMapOrigin[0] + 0.08 + 1e-9);
    EXPECT_GE(m.pts[i + 1], kMapOrigin[1] + 0.04 - 1e-9);
    EXPECT_LE(m.pts[i + 1], kMapOrigin[1] + 0.08 + 1e-9);
  }
}

const char kKeptLine[] =
    "  coordonnees gardees en double precision : la simple precision les deplacerait jusqu'a 0.12 "
    "(12 fois l'arete mediane de 0.01)\n";

struct FileCase {
  SheetFile kind;
  const char* result_ext;  // of fill's and assemble's results
};

class MapSheet : public testing::TestWithParam<FileCase> {};

TEST_P(MapSheet, FillKeepsTheFilesCoordinatesAndClosesTheHole) {
  const FileCase c = GetParam();
  const std::string dir = scratch_dir("precision-fill-" + std::to_string(c.kind));
  const Sheet s = map_sheet_as(c.kind);
  const std::string wall = write_sheet(dir, s, c.kind);
  const std::string result = dir + "/filled." + c.result_ext;
  const RunResult r = run_tool({"fill", wall, result, "--jobs", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kKeptLine), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" : bon\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 bords bouches sur 1, 0 en echec, 1 laisses de cote (bords 0) -> " + result +
                       ", 1 bords ouverts"),
            std::string::npos)
      << r.err;
  const MeshArrays back = read_back(result);
  expect_sheet_in(back, s);
  expect_created_in_hole(back, s);
}

TEST_P(MapSheet, PrepareAndAssembleKeepTheFilesCoordinates) {
  const FileCase c = GetParam();
  const std::string dir = scratch_dir("precision-prepare-" + std::to_string(c.kind));
  const Sheet s = map_sheet_as(c.kind);
  const std::string wall = write_sheet(dir, s, c.kind);
  const RunResult prep = run_tool({"prepare", wall, dir + "/in.bin", "--hole", "1"});
  ASSERT_EQ(prep.status, 0) << prep.err;
  EXPECT_NE(prep.err.find(kKeptLine), std::string::npos) << prep.err;
  {
    InputGuard g;
    g.in = read_input((dir + "/in.bin").c_str());
    ASSERT_EQ(static_cast<size_t>(g.in.np), point_count(s));
    EXPECT_TRUE(std::equal(s.pts.begin(), s.pts.end(), g.in.pts));
  }
  ASSERT_EQ(run_binary({"--drape", dir + "/in.bin", dir + "/out.bin"}).status, 0);
  const std::string result = dir + "/assembled." + c.result_ext;
  const RunResult as = run_tool({"assemble", dir + "/in.bin", dir + "/out.bin", result});
  ASSERT_EQ(as.status, 0) << as.err;
  EXPECT_NE(as.err.find(kKeptLine), std::string::npos) << as.err;
  EXPECT_NE(as.err.find(" -> " + result + ", 1 bords ouverts"), std::string::npos) << as.err;
  expect_sheet_in(read_back(result), s);
}

INSTANTIATE_TEST_SUITE_P(Formats, MapSheet,
                         testing::Values(FileCase{SHEET_OBJ, "ply"}, FileCase{SHEET_OFF, "obj"},
                                         FileCase{SHEET_PLY_TEXT, "off"}, FileCase{SHEET_PLY_LITTLE, "obj"},
                                         FileCase{SHEET_PLY_BIG, "ply"}, FileCase{SHEET_STL_TEXT, "obj"}));

// Binary STL holds single precision only: a mesh kept in double precision
// is refused for it before any run, and no file is written or replaced.
TEST(MapSheetToStl, IsRefusedWithoutTouchingTheFile) {
  const std::string dir = scratch_dir("precision-stl");
  const Sheet s = map_sheet();
  const std::string wall = write_sheet(dir, s, SHEET_OBJ);
  const std::string refused = "sortie STL refusee : " + dir +
                              "/r.stl (le STL ne tient que la simple precision, qui deplacerait les points ; "
                              "ecrire en PLY, OBJ ou OFF)\n";
  const RunResult fill = run_tool({"fill", wall, dir + "/r.stl", "--keep", dir + "/runs"});
  EXPECT_EQ(fill.status, 2);
  ASSERT_GE(fill.err.size(), refused.size());
  EXPECT_EQ(fill.err.substr(fill.err.size() - refused.size()), refused);
  EXPECT_FALSE(file_exists(dir + "/r.stl"));
  // Refused before any run: no hole's files.
  EXPECT_FALSE(file_exists(dir + "/runs"));

  ASSERT_EQ(run_tool({"prepare", wall, dir + "/in.bin", "--hole", "1"}).status, 0);
  ASSERT_EQ(run_binary({"--remesh", dir + "/in.bin", dir + "/out.bin"}).status, 0);
  write_text(dir + "/r.stl", "an earlier file\n");
  const RunResult as = run_tool({"assemble", dir + "/in.bin", dir + "/out.bin", dir + "/r.stl"});
  EXPECT_EQ(as.status, 2);
  EXPECT_EQ(as.err, refused);
  EXPECT_EQ(read_bytes(dir + "/r.stl"), (std::vector<uint8_t>{'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ',
                                                              'f', 'i', 'l', 'e', '\n'}));
}

// The rule at work: single precision is kept unless it would move some
// coordinate by more than a thousandth of the median edge. The same 0.004
// off the float grid at x ~ 5e5 shows on 1 mm cells, not on 40 mm ones;
// decimal and float-exact meshes near the origin stay in single precision,
// the values the libraries read (their single-precision roundings). assemble
// decides on the mesh it joins: the 40 mm sheet's cap of 3.5 mm edges,
// whose created points lie up to 1/64 off the float grid, is kept in double.
struct RuleCase {
  const char* name;
  double origin[3];
  double cell;
  int decimals;
  bool read_in_double;
  bool assembled_in_double;
};

class PrecisionRule : public testing::TestWithParam<RuleCase> {};

TEST_P(PrecisionRule, DecidesOnceForTheMesh) {
  const RuleCase c = GetParam();
  const std::string dir = scratch_dir(std::string("precision-rule-") + c.name);
  const Sheet s = sheet(c.origin, c.cell, c.decimals);
  const std::string wall = write_sheet(dir, s, SHEET_OBJ);
  const RunResult prep = run_tool({"prepare", wall, dir + "/in.bin", "--hole", "1"});
  ASSERT_EQ(prep.status, 0) << prep.err;
  EXPECT_EQ(prep.err.find("double precision") != std::string::npos, c.read_in_double) << prep.err;
  {
    InputGuard g;
    g.in = read_input((dir + "/in.bin").c_str());
    ASSERT_EQ(static_cast<size_t>(g.in.np), point_count(s));
    size_t differ = 0;
    for (size_t i = 0; i < s.pts.size(); ++i)
      differ += g.in.pts[i] != (c.read_in_double ? s.pts[i] : static_cast<float>(s.pts[i]));
    EXPECT_EQ(differ, 0u);
  }
  ASSERT_EQ(run_binary({"--remesh", dir + "/in.bin", dir + "/out.bin"}).status, 0);
  const RunResult as = run_tool({"assemble", dir + "/in.bin", dir + "/out.bin", dir + "/r.ply"});
  // The default lengths remesh the coarse sheet's hole into slivers, some
  // crossing: written either way, with status 5 for a crossing cap.
  const bool crosses = as.err.find(" 0 tris traversant la paroi, 0 croisement(s) du cap avec lui-meme") == std::string::npos;
  ASSERT_EQ(as.status, crosses ? 5 : 0) << as.err;
  const std::vector<uint8_t> ply = read_bytes(dir + "/r.ply");
  EXPECT_EQ(as.err.find("double precision") != std::string::npos, c.assembled_in_double) << as.err;
  const std::string type = c.assembled_in_double ? "double" : "float";
  EXPECT_NE(std::string(ply.begin(), ply.end()).find("property " + type + " x\n"), std::string::npos);
}

// The text readers that read a file's own values in a second pass skip it
// only where the rule keeps single precision whatever those values are:
// the decision is the same in every format.
TEST_P(PrecisionRule, IsTheSameInEveryFormat) {
  const RuleCase c = GetParam();
  const std::string dir = scratch_dir(std::string("precision-formats-") + c.name);
  for (const SheetFile kind : {SHEET_OFF, SHEET_PLY_TEXT, SHEET_STL_TEXT}) {
    SCOPED_TRACE(kind);
    const Sheet plain = sheet(c.origin, c.cell, c.decimals);
    const std::string wall = write_sheet(dir, kind == SHEET_STL_TEXT ? by_first_appearance(plain) : plain, kind);
    const RunResult prep = run_tool({"prepare", wall, dir + "/in.bin", "--hole", "1"});
    ASSERT_EQ(prep.status, 0) << prep.err;
    EXPECT_EQ(prep.err.find("double precision") != std::string::npos, c.read_in_double) << prep.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, PrecisionRule,
                         testing::Values(RuleCase{"far-fine", {500000.004, 0, 0}, 1, 3, true, true},
                                         RuleCase{"far-coarse", {500000.004, 0, 0}, 40, 3, false, true},
                                         RuleCase{"decimal", {0.1, 0.2, 0.3}, 0.1, 6, false, false},
                                         RuleCase{"float-exact", {0.5, 0.25, 0}, 0.125, 6, false, false}));

// File values are only taken where they agree with the library's reading:
// a reader pass that misread the file leaves the library's points.
TEST(FileValues, TakenOnlyWhereTheyAgreeWithTheLibrary) {
  const Sheet s = map_sheet();
  MeshArrays library;
  library.tris = s.tris;
  for (const double v : s.pts) library.pts.push_back(static_cast<float>(v));
  struct Case {
    const char* what;
    std::vector<double> values;
    bool kept_in_double;
  };
  std::vector<double> one_off = s.pts;
  one_off[7] += 1.0;
  std::vector<double> one_short = s.pts;
  one_short.pop_back();
  const Case cases[] = {
      {"the file's values", s.pts, true},
      {"one value misread", one_off, false},
      {"a point too few", one_short, false},
      {"none", {}, false},
      {"the library's own", library.pts, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshArrays m = library;
    LibraryRead r;
    r.file_values = c.values;
    const PointPrecision p = take_file_precision(&m, &r);
    EXPECT_EQ(p.in_double, c.kept_in_double);
    EXPECT_EQ(m.double_precision, c.kept_in_double);
    EXPECT_EQ(m.pts, c.kept_in_double ? s.pts : library.pts);
    EXPECT_TRUE(r.file_values.empty());
  }
}

// Points in messages: six digits for a mesh in single precision, as ever;
// every digit that counts for one kept in double precision.
TEST(PointText, ShowsWhatThePrecisionKeeps) {
  MeshArrays m;
  m.pts = {500000.01, 5000000.0, 120.00059, 0.1, -2.5e-300, 1e15};
  EXPECT_EQ(point_text(m, 0), "500000 5e+06 120.001");
  EXPECT_EQ(point_text(m, 1), "0.1 -2.5e-300 1e+15");
  m.double_precision = true;
  EXPECT_EQ(point_text(m, 0), "500000.01 5000000 120.00059");
  EXPECT_EQ(point_text(m, 1), "0.1 -2.5e-300 1000000000000000");
}

}  // namespace
