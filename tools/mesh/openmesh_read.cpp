// OpenMesh's readers, fed into plain arrays. The library's own mesh would
// build its halfedge connectivity face by face, which costs more than
// reading the file; the tool only needs the points and triangles, and finds
// its borders itself. The library's interface for this is a class with
// virtual functions, the only such class of the tool.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <OpenMesh/Core/IO/reader/OFFReader.hh>
#include <OpenMesh/Core/IO/reader/PLYReader.hh>
#include <OpenMesh/Core/IO/reader/STLReader.hh>
#include <OpenMesh/Core/IO/importer/BaseImporter.hh>
#include <OpenMesh/Core/Mesh/BaseKernel.hh>

#include "filevalues.h"
#include "precision.h"
#include "readers.h"
#include "textcoords.h"

namespace {

using namespace OpenMesh;
typedef Attributes::StatusInfo Status;

struct CountsBeyondSize {};

// Receives what a reader finds; everything but points and faces is
// dropped.
class ArrayImporter : public IO::BaseImporter {
 public:
  ArrayImporter(MeshArrays* m, int64_t file_bytes) : m_(m), file_bytes_(file_bytes) {}
  LibraryRead report;

  VertexHandle add_vertex(const Vec3f& p) override { return add_vertex(Vec3d(p[0], p[1], p[2])); }
  VertexHandle add_vertex(const Vec3d& p) override {
    if (!add_point(m_, p[0], p[1], p[2], &report)) return VertexHandle();
    return VertexHandle(static_cast<int>(m_->pts.size() / 3 - 1));
  }
  // Some readers add a point first and give its coordinates afterwards.
  VertexHandle add_vertex() override { return add_vertex(Vec3d(0.0, 0.0, 0.0)); }
  void set_point(VertexHandle v, const Vec3f& p) override {
    if (!v.is_valid() || static_cast<size_t>(v.idx()) >= m_->pts.size() / 3) return;
    for (int k = 0; k < 3; ++k) m_->pts[3 * static_cast<size_t>(v.idx()) + k] = p[k];
  }

  FaceHandle add_face(const VHandles& v) override {
    const FaceHandle first(static_cast<int>(m_->tris.size() / 3));
    const size_t before = m_->tris.size();
    add_polygon(m_, v.size(), [&v](size_t i) { return v[i].is_valid() ? int64_t{v[i].idx()} : int64_t{-1}; },
                &report);
    return m_->tris.size() > before ? first : FaceHandle();
  }

  // Readers of formats with counts in their header call this before reading
  // on. Counts the file cannot hold end the reading here: the readers would
  // otherwise go on adding that many points of nothing.
  void reserve(unsigned int nv, unsigned int, unsigned int nf) override {
    if (3 * int64_t{nv} + int64_t{nf} > file_bytes_) throw CountsBeyondSize();
    m_->pts.reserve(3 * static_cast<size_t>(nv));
    m_->tris.reserve(3 * static_cast<size_t>(nf));
  }
  size_t n_vertices() const override { return m_->pts.size() / 3; }
  size_t n_faces() const override { return m_->tris.size() / 3; }
  size_t n_edges() const override { return 0; }

  // Connectivity, normals, colours, texture coordinates and status: unused.
  HalfedgeHandle add_edge(VertexHandle, VertexHandle) override { return HalfedgeHandle(); }
  FaceHandle add_face(HalfedgeHandle) override { return FaceHandle(); }
  void add_face_texcoords(FaceHandle, VertexHandle, const std::vector<Vec2f>&) override {}
  void add_face_texcoords(FaceHandle, VertexHandle, const std::vector<Vec3f>&) override {}
  void set_face_texindex(FaceHandle, int) override {}
  void set_halfedge(VertexHandle, HalfedgeHandle) override {}
  void set_normal(VertexHandle, const Vec3f&) override {}
  void set_normal(VertexHandle, const Vec3d&) override {}
  void set_color(VertexHandle, const Vec3uc&) override {}
  void set_color(VertexHandle, const Vec4uc&) override {}
  void set_color(VertexHandle, const Vec3f&) override {}
  void set_color(VertexHandle, const Vec4f&) override {}
  void set_texcoord(VertexHandle, const Vec2f&) override {}
  void set_status(VertexHandle, const Status&) override {}
  void set_next(HalfedgeHandle, HalfedgeHandle) override {}
  void set_face(HalfedgeHandle, FaceHandle) override {}
  void request_face_texcoords2D() override {}
  void set_texcoord(HalfedgeHandle, const Vec2f&) override {}
  void set_texcoord(VertexHandle, const Vec3f&) override {}
  void set_texcoord(HalfedgeHandle, const Vec3f&) override {}
  void set_status(HalfedgeHandle, const Status&) override {}
  void set_color(EdgeHandle, const Vec3uc&) override {}
  void set_color(EdgeHandle, const Vec4uc&) override {}
  void set_color(EdgeHandle, const Vec3f&) override {}
  void set_color(EdgeHandle, const Vec4f&) override {}
  void set_status(EdgeHandle, const Status&) override {}
  void set_normal(FaceHandle, const Vec3f&) override {}
  void set_normal(FaceHandle, const Vec3d&) override {}
  void set_color(FaceHandle, const Vec3uc&) override {}
  void set_color(FaceHandle, const Vec4uc&) override {}
  void set_color(FaceHandle, const Vec3f&) override {}
  void set_color(FaceHandle, const Vec4f&) override {}
  void set_status(FaceHandle, const Status&) override {}
  void add_texture_information(int, std::string) override {}

 private:
  MeshArrays* m_;
  int64_t file_bytes_;
};

// OpenMesh writes some of its complaints straight to std::cerr, past the
// streams the tool silences; they are dropped while it reads.
class QuietCerr {
 public:
  QuietCerr() : saved_(std::cerr.rdbuf(nullptr)) {}
  ~QuietCerr() {
    std::cerr.rdbuf(saved_);
    std::cerr.clear();
  }

 private:
  std::streambuf* saved_;
};

// The file as a stream that throws at the first failed read.
bool open_strict(const char* path, std::ifstream* in) {
  in->open(path, std::ios::binary);
  if (!in->is_open()) return false;
  in->exceptions(std::ios::failbit | std::ios::badbit);
  return true;
}

// The line of the file that holds the byte at offset, from 1.
int64_t line_at(const char* path, std::streamoff offset) {
  std::ifstream in(path, std::ios::binary);
  int64_t line = 1;
  char chunk[1 << 16];
  while (offset > 0 && in.read(chunk, std::min<std::streamoff>(offset, sizeof chunk)).gcount() > 0) {
    const std::streamsize got = in.gcount();
    line += std::count(chunk, chunk + got, '\n');
    offset -= got;
  }
  return line;
}

// Runs one of the library's readers on the file, handing it the file as a
// stream that throws at the first failed extraction: it stops there,
// where on its own it reads on from a failed stream with the values it
// last had (endless header loops, corner counts of billions, faces made of
// stale indices). In a text file the line where it stopped is reported.
template <class Read>
LibraryRead read_through(const char* path, MeshArrays* out, bool text, Read read) {
  struct stat st;
  std::ifstream in;
  if (stat(path, &st) != 0 || !open_strict(path, &in)) return LibraryRead();
  ArrayImporter importer(out, static_cast<int64_t>(st.st_size));
  const QuietCerr quiet;
  try {
    importer.report.ok = read(importer, in);
  } catch (const CountsBeyondSize&) {
    importer.report = LibraryRead();
    importer.report.counts_beyond_size = true;
  } catch (const std::ios_base::failure&) {
    importer.report = LibraryRead();
    in.clear();
    const std::streamoff at = in.tellg();
    if (text && at >= 0) {
      importer.report.text_fault = TEXT_READ_STOPPED;
      importer.report.fault_line = line_at(path, at);
    }
  }
  if (!importer.report.ok) *out = MeshArrays();
  return importer.report;
}

// OFF files say on their first line whether they are binary.
bool off_is_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string first;
  std::getline(in, first);
  return first.find("BINARY") == std::string::npos;
}

// Headers the library's PLY reader cannot be trusted with, found by
// walking the header with the library's own extractions in its order, so
// that every word lands where it lands for the library: the version is read
// as a number ("1.0property" is 1.0 and then the word "property"), element
// counts as unsigned numbers ("-1x" is four billion and then the word "x").
// Refused as broken:
// - a "property" met before any "element": the library adds it to the last
//   element, which does not exist yet (a crash);
// - in a binary file, a property of a type the library does not know: it
//   reads nothing for it, so an element made of such properties is "read"
//   as many times as its count without touching the stream, and a list of
//   such entries runs through billions of corners without failing;
// - a header that ends before "end_header" or a word that does not read.
// Refused as counts the file cannot hold: elements whose items, counted at
// one byte each at the least (a binary item at its properties' sizes, a
// text one at a character a property), need more bytes than the file has.
// This also bounds the library's loops over elements of no data by the
// file's size. Comment lines are skipped as the library skips them.
enum PlyHeader { PLY_HEADER_TRUSTED, PLY_HEADER_BROKEN, PLY_HEADER_COUNTS_BEYOND_SIZE };

// Bytes of a scalar type of the format, 0 for a name the library does not
// know.
uint64_t ply_type_bytes(const std::string& type) {
  static const std::pair<const char*, uint64_t> kTypes[] = {
      {"int8", 1},  {"uint8", 1},  {"char", 1},   {"uchar", 1},   {"int16", 2},   {"uint16", 2},
      {"short", 2}, {"ushort", 2}, {"int32", 4},  {"uint32", 4},  {"int", 4},     {"uint", 4},
      {"float32", 4}, {"float", 4}, {"float64", 8}, {"double", 8}};
  for (const auto& t : kTypes)
    if (type == t.first) return t.second;
  return 0;
}

// The least bytes one property takes in a binary item, 0 when the library
// would read nothing for it. A plain property names its type before or
// after its name; a list takes at least its count.
bool read_ply_property(std::istream& in, uint64_t* bytes) {
  std::string first, second;
  if (!(in >> first)) return false;
  if (first == "list") {
    std::string count_type, entry_type, name;
    if (!(in >> count_type >> entry_type >> name)) return false;
    *bytes = ply_type_bytes(entry_type) == 0 ? 0 : ply_type_bytes(count_type);
    return true;
  }
  if (!(in >> second)) return false;
  const uint64_t a = ply_type_bytes(first), b = ply_type_bytes(second);
  *bytes = a == 0 ? b : b == 0 ? a : std::min(a, b);
  return true;
}

PlyHeader ply_header_check(const char* path, bool* binary) {
  struct stat st;
  if (stat(path, &st) != 0) return PLY_HEADER_TRUSTED;
  std::ifstream in(path, std::ios::binary);
  std::string line, word, format;
  float version;
  std::getline(in, line);  // "ply", checked by the library
  if (!(in >> word >> format >> version)) return PLY_HEADER_BROKEN;
  *binary = format != "ascii";
  struct Element {
    uint64_t count, item_bytes;
  };
  std::vector<Element> elements;
  for (;;) {
    if (!(in >> word)) return PLY_HEADER_BROKEN;
    if (word == "end_header") break;
    if (word == "comment") {
      std::getline(in, line);
    } else if (word == "element") {
      unsigned int count;
      if (!(in >> word >> count)) return PLY_HEADER_BROKEN;
      elements.push_back({count, 0});
    } else if (word == "property") {
      uint64_t bytes;
      if (elements.empty() || !read_ply_property(in, &bytes)) return PLY_HEADER_BROKEN;
      if (*binary && bytes == 0) return PLY_HEADER_BROKEN;
      elements.back().item_bytes += *binary ? bytes : 1;
    }
  }
  // What is left of the file after each element, compared by division so
  // that no product can wrap.
  uint64_t room = static_cast<uint64_t>(st.st_size);
  for (const Element& e : elements) {
    const uint64_t item = std::max<uint64_t>(1, e.item_bytes);
    if (e.count > room / item) return PLY_HEADER_COUNTS_BEYOND_SIZE;
    room -= e.count * item;
  }
  return PLY_HEADER_TRUSTED;
}

}  // namespace

LibraryRead read_ply(const char* path, MeshArrays* out) {
  LibraryRead refused;
  bool binary = false;
  switch (ply_header_check(path, &binary)) {
    case PLY_HEADER_BROKEN: return refused;
    case PLY_HEADER_COUNTS_BEYOND_SIZE:
      refused.counts_beyond_size = true;
      return refused;
    case PLY_HEADER_TRUSTED: break;
  }
  LibraryRead r = read_through(path, out, !binary, [](ArrayImporter& importer, std::ifstream& in) {
    IO::Options opt;
    return IO::PLYReader().read(in, importer, opt);
  });
  if (r.ok && !single_precision_keeps(*out)) ply_file_values(path, &r.file_values);
  return r;
}

LibraryRead read_off(const char* path, MeshArrays* out) {
  LibraryRead r = read_through(path, out, off_is_text(path), [path](ArrayImporter& importer, std::ifstream& in) {
    // can_u_read takes the header's variant (colours, normals, binary)
    // from the first line for the read that follows.
    IO::Options opt;
    return IO::OFFReader().can_u_read(path) && IO::OFFReader().read(in, importer, opt);
  });
  if (r.ok && !single_precision_keeps(*out)) off_file_values(path, &r.file_values);
  return r;
}

namespace {

// The library welds text STL corners by their single-precision values; its
// reading is taken to be that welding when welded_corners<float> makes the
// same mesh of the same corners (otherwise the library's reading stands
// alone). The corners welded by their own values then give the file's
// points: the library's points with the file's values, or a mesh of its
// own where single precision joined corners that the file keeps apart.
void take_stl_corners(const std::vector<double>& corners, const MeshArrays& library, LibraryRead* r) {
  const MeshArrays rounded = welded_corners<float>(corners);
  if (rounded.pts != library.pts || rounded.tris != library.tris) return;
  MeshArrays exact = welded_corners<double>(corners);
  if (exact.tris == library.tris)
    r->file_values.swap(exact.pts);
  else
    r->file_mesh = std::move(exact);
}

}  // namespace

// Text STL is read by lines to the end of the file, so its reader is left
// its own stream: a strict one would fail at the end of every file. Its
// coordinates are checked first, as it reads a bad one as 0.
LibraryRead read_text_stl(const char* path, MeshArrays* out) {
  LibraryRead checked;
  if (!check_stl_coordinates(path, &checked)) return checked;
  LibraryRead r = read_through(path, out, false, [path](ArrayImporter& importer, std::ifstream&) {
    IO::Options opt;
    return IO::STLReader().read(path, importer, opt);
  });
  if (r.ok && !single_precision_keeps(*out)) take_stl_corners(checked.file_values, *out, &r);
  return r;
}
