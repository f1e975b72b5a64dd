// OpenMesh's readers, fed into plain arrays. The library's own mesh would
// build its halfedge connectivity face by face, which costs more than
// reading the file; the tool only needs the points and triangles, and finds
// its borders itself. The library's interface for this is a class with
// virtual functions, the only such class of the tool.
#include <sys/stat.h>

#include <OpenMesh/Core/IO/IOManager.hh>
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

}  // namespace

LibraryRead read_with_openmesh(const char* path, MeshArrays* out) {
  struct stat st;
  if (stat(path, &st) != 0) return LibraryRead();
  ArrayImporter importer(out, static_cast<int64_t>(st.st_size));
  IO::Options opt;
  try {
    importer.report.ok = IO::IOManager().read(path, importer, opt);
  } catch (const CountsBeyondSize&) {
    out->pts.clear();
    out->tris.clear();
    importer.report = LibraryRead();
    importer.report.counts_beyond_size = true;
  }
  return importer.report;
}
