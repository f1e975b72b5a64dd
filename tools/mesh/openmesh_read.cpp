// OpenMesh's readers, fed into plain arrays. The library's own mesh would
// build its halfedge connectivity face by face, which costs more than
// reading the file; the tool only needs the points and triangles, and finds
// its borders itself. The library's interface for this is a class with
// virtual functions, the only such class of the tool.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <OpenMesh/Core/IO/reader/OFFReader.hh>
#include <OpenMesh/Core/IO/reader/PLYReader.hh>
#include <OpenMesh/Core/IO/reader/STLReader.hh>
#include <OpenMesh/Core/IO/importer/BaseImporter.hh>
#include <OpenMesh/Core/Mesh/BaseKernel.hh>

#include "readers.h"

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

// Runs one of the library's readers on the file. A reader given a stream
// that throws at the first failed extraction stops there: on its own it
// reads on from a failed stream with the values it last had (endless
// header loops, corner counts of billions, faces made of stale indices).
template <class Read>
LibraryRead read_through(const char* path, MeshArrays* out, Read read) {
  struct stat st;
  if (stat(path, &st) != 0) return LibraryRead();
  ArrayImporter importer(out, static_cast<int64_t>(st.st_size));
  const QuietCerr quiet;
  try {
    importer.report.ok = read(importer);
  } catch (const CountsBeyondSize&) {
    importer.report = LibraryRead();
    importer.report.counts_beyond_size = true;
  } catch (const std::ios_base::failure&) {
    importer.report = LibraryRead();
  }
  if (!importer.report.ok) *out = MeshArrays();
  return importer.report;
}

// The file as a stream that throws at the first failed read.
bool open_strict(const char* path, std::ifstream* in) {
  in->open(path, std::ios::binary);
  if (!in->is_open()) return false;
  in->exceptions(std::ios::failbit | std::ios::badbit);
  return true;
}

// Headers the library's PLY reader cannot be trusted with. A "property"
// met before any "element" is taken for a property of the last element,
// which does not exist yet: a crash. An element count is read as unsigned,
// so -8 becomes four billion; an element with no properties is then
// "read" that many times without touching the stream, which never fails.
// Counts beyond the file's size in bytes are refused with the negative
// ones, as counts the file cannot hold. Header words are read one by one as the library reads them,
// comment lines skipped as it skips them.
enum PlyHeader { PLY_HEADER_TRUSTED, PLY_HEADER_BROKEN, PLY_HEADER_COUNTS_BEYOND_SIZE };

PlyHeader ply_header_check(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return PLY_HEADER_TRUSTED;
  std::ifstream in(path, std::ios::binary);
  bool element_seen = false;
  std::string word;
  while (in >> word && word != "end_header") {
    if (word == "comment") {
      std::getline(in, word);
    } else if (word == "property" && !element_seen) {
      return PLY_HEADER_BROKEN;
    } else if (word == "element") {
      element_seen = true;
      std::string name, count;
      if (!(in >> name >> count)) return PLY_HEADER_TRUSTED;
      char* end;
      const long long n = strtoll(count.c_str(), &end, 10);
      if (*end == '\0' && (n < 0 || n > static_cast<long long>(st.st_size))) return PLY_HEADER_COUNTS_BEYOND_SIZE;
    }
  }
  return PLY_HEADER_TRUSTED;
}

}  // namespace

LibraryRead read_ply(const char* path, MeshArrays* out) {
  LibraryRead refused;
  switch (ply_header_check(path)) {
    case PLY_HEADER_BROKEN: return refused;
    case PLY_HEADER_COUNTS_BEYOND_SIZE:
      refused.counts_beyond_size = true;
      return refused;
    case PLY_HEADER_TRUSTED: break;
  }
  return read_through(path, out, [path](ArrayImporter& importer) {
    std::ifstream in;
    IO::Options opt;
    return open_strict(path, &in) && IO::PLYReader().read(in, importer, opt);
  });
}

LibraryRead read_off(const char* path, MeshArrays* out) {
  return read_through(path, out, [path](ArrayImporter& importer) {
    // can_u_read takes the header's variant (colours, normals, binary)
    // from the first line for the read that follows.
    std::ifstream in;
    IO::Options opt;
    return IO::OFFReader().can_u_read(path) && open_strict(path, &in) && IO::OFFReader().read(in, importer, opt);
  });
}

// Text STL is read by lines to the end of the file, so its reader is left
// its own stream: a strict one would fail at the end of every file.
LibraryRead read_text_stl(const char* path, MeshArrays* out) {
  return read_through(path, out, [path](ArrayImporter& importer) {
    IO::Options opt;
    return IO::STLReader().read(path, importer, opt);
  });
}
