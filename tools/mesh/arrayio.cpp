/*
 * Moves plain point and triangle arrays through OpenMesh's readers and writers without building a
 * mesh. For a read, the library calls back into ArrayImporter, which appends to the caller's
 * MeshArrays and tallies the faces it turns away; the tally is returned as the LibraryRead. For a
 * write, the library pulls points and triangles out of ArrayExporter, which only borrows the mesh.
 * On both sides a handle is a plain index: point i starts at pts[3 * i] and triangle i at tris[3 *
 * i]. Each adapter lives for a single call.
 */
#include "arrayio.h"

#include <climits>

#include <OpenMesh/Core/IO/IOManager.hh>
#include <OpenMesh/Core/IO/exporter/BaseExporter.hh>
#include <OpenMesh/Core/IO/importer/BaseImporter.hh>
#include <OpenMesh/Core/Mesh/BaseKernel.hh>

namespace {

using namespace OpenMesh;
typedef Attributes::StatusInfo Status;

// Receives what a reader finds; everything but points and faces is
// dropped.
class ArrayImporter : public IO::BaseImporter {
 public:
  // Nothing is cleared here: if pts already holds 4 points, the next one added gets handle 4.
  explicit ArrayImporter(MeshArrays* m) : m_(m) {}
  LibraryRead report = {false, 0, 0, false};

  VertexHandle add_vertex(const Vec3f& p) override { return add_vertex(Vec3d(p[0], p[1], p[2])); }
  VertexHandle add_vertex(const Vec3d& p) override {
    // Tested before the append, so the highest handle given out is INT32_MAX - 1 and pts stays
    // unchanged on refusal. A face that later names the invalid handle is counted in
    // unknown_corners.
    if (m_->pts.size() / 3 >= static_cast<size_t>(INT32_MAX)) {
      report.too_large = true;
      return VertexHandle();
    }
    m_->pts.insert(m_->pts.end(), {p[0], p[1], p[2]});
    return VertexHandle(static_cast<int>(m_->pts.size() / 3 - 1));
  }
  // Some readers add a point first and give its coordinates afterwards.
  VertexHandle add_vertex() override { return add_vertex(Vec3d(0.0, 0.0, 0.0)); }
  // A handle outside the points added so far is ignored, which keeps the write within pts.
  void set_point(VertexHandle v, const Vec3f& p) override {
    if (!v.is_valid() || static_cast<size_t>(v.idx()) >= m_->pts.size() / 3) return;
    for (int k = 0; k < 3; ++k) m_->pts[3 * static_cast<size_t>(v.idx()) + k] = p[k];
  }

  // Checks the whole polygon before storing anything, so a rejected face leaves tris untouched.
  // The first bad corner ends the check, so a face raises at most one of the two counts, and by
  // one.
  FaceHandle add_face(const VHandles& v) override {
    const size_t np = m_->pts.size() / 3;
    for (size_t i = 0; i < v.size(); ++i) {
      // np is the count at the time of the call: a face that arrives before its points counts as
      // unknown.
      if (!v[i].is_valid() || static_cast<size_t>(v[i].idx()) >= np) {
        ++report.unknown_corners;
        return FaceHandle();
      }
      // Compares with every earlier corner, not just the previous one, so a polygon 1 2 3 2 is
      // dropped whole as well.
      for (size_t j = 0; j < i; ++j)
        if (v[j] == v[i]) {
          ++report.repeated_corners;
          return FaceHandle();
        }
    }
    // Dropped without being counted. This also keeps the unsigned v.size() - 2 below from wrapping
    // around.
    if (v.size() < 3) return FaceHandle();
    // A polygon of n corners makes n - 2 triangles. Stopping at INT32_MAX / 3 triangles keeps
    // positions in tris, three per triangle, within 32 bits too.
    if (m_->tris.size() / 3 + v.size() - 2 > static_cast<size_t>(INT32_MAX / 3)) {
      report.too_large = true;
      return FaceHandle();
    }
    const FaceHandle first(static_cast<int>(m_->tris.size() / 3));
    // Corners a b c d e give (a, b, c), (a, c, d), (a, d, e), which keeps the polygon's winding.
    // The handle returned is that of the first triangle; the others follow it directly.
    for (size_t i = 1; i + 1 < v.size(); ++i) m_->tris.insert(m_->tris.end(), {v[0].idx(), v[i].idx(), v[i + 1].idx()});
    return first;
  }

  // Widened before multiplying, since 3 * nv could overflow an unsigned int. nf counts polygons,
  // so tris may still grow past this when some have more than three corners.
  void reserve(unsigned int nv, unsigned int, unsigned int nf) override {
    m_->pts.reserve(3 * static_cast<size_t>(nv));
    m_->tris.reserve(3 * static_cast<size_t>(nf));
  }
  size_t n_vertices() const override { return m_->pts.size() / 3; }
  // Counts triangles after splitting: one quad raises it by 2.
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
  // Borrowed and filled in place, so whatever was added before a failed read stays in the caller's
  // arrays.
  MeshArrays* m_;
};

// Hands a writer the points and triangles; it asks for nothing else unless
// told the mesh has it.
class ArrayExporter : public IO::BaseExporter {
 public:
  explicit ArrayExporter(const MeshArrays& m) : m_(m) {}

  // Narrows to single precision, about 7 significant digits; pointd gives the stored doubles.
  Vec3f point(VertexHandle v) const override {
    const Vec3d p = pointd(v);
    return Vec3f(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
  }
  // No range check: v must be a valid index below n_vertices().
  Vec3d pointd(VertexHandle v) const override {
    const size_t i = 3 * static_cast<size_t>(v.idx());
    return Vec3d(m_.pts[i], m_.pts[i + 1], m_.pts[i + 2]);
  }
  // Answers no although pts holds doubles, so points are announced as single precision.
  bool is_point_double() const override { return false; }
  // Replaces whatever v held, so a writer can reuse one vector for all faces. Face 2 reads tris[6]
  // to tris[8].
  unsigned int get_vhandles(FaceHandle f, std::vector<VertexHandle>& v) const override {
    const size_t t = 3 * static_cast<size_t>(f.idx());
    v.assign({VertexHandle(m_.tris[t]), VertexHandle(m_.tris[t + 1]), VertexHandle(m_.tris[t + 2])});
    return 3;
  }
  size_t n_vertices() const override { return m_.pts.size() / 3; }
  size_t n_faces() const override { return m_.tris.size() / 3; }
  size_t n_edges() const override { return 0; }
  bool is_triangle_mesh() const override { return true; }
  // The PLY writer looks through the kernel's property lists for extra
  // properties to write; an empty kernel has none.
  const BaseKernel* kernel() override { return &no_properties_; }

  // Attributes the mesh does not have (the has_* queries all answer no).
  bool is_normal_double() const override { return false; }
  Vec3f normal(VertexHandle) const override { return Vec3f(0.0f, 0.0f, 0.0f); }
  Vec3d normald(VertexHandle) const override { return Vec3d(0.0, 0.0, 0.0); }
  Vec3uc color(VertexHandle) const override { return Vec3uc(0, 0, 0); }
  Vec4uc colorA(VertexHandle) const override { return Vec4uc(0, 0, 0, 0); }
  Vec3ui colori(VertexHandle) const override { return Vec3ui(0, 0, 0); }
  Vec4ui colorAi(VertexHandle) const override { return Vec4ui(0, 0, 0, 0); }
  Vec3f colorf(VertexHandle) const override { return Vec3f(0.0f, 0.0f, 0.0f); }
  Vec4f colorAf(VertexHandle) const override { return Vec4f(0.0f, 0.0f, 0.0f, 0.0f); }
  Vec2f texcoord(VertexHandle) const override { return Vec2f(0.0f, 0.0f); }
  Vec2f texcoord(HalfedgeHandle) const override { return Vec2f(0.0f, 0.0f); }
  Status status(VertexHandle) const override { return Status(); }
  HalfedgeHandle getHeh(FaceHandle, VertexHandle) const override { return HalfedgeHandle(); }
  // Emptied so that no coordinates from an earlier call remain in the caller's vector.
  unsigned int get_face_texcoords(std::vector<Vec2f>& t) const override {
    t.clear();
    return 0;
  }
  Vec3f normal(FaceHandle) const override { return Vec3f(0.0f, 0.0f, 0.0f); }
  Vec3d normald(FaceHandle) const override { return Vec3d(0.0, 0.0, 0.0); }
  Vec3uc color(FaceHandle) const override { return Vec3uc(0, 0, 0); }
  Vec4uc colorA(FaceHandle) const override { return Vec4uc(0, 0, 0, 0); }
  Vec3ui colori(FaceHandle) const override { return Vec3ui(0, 0, 0); }
  Vec4ui colorAi(FaceHandle) const override { return Vec4ui(0, 0, 0, 0); }
  Vec3f colorf(FaceHandle) const override { return Vec3f(0.0f, 0.0f, 0.0f); }
  Vec4f colorAf(FaceHandle) const override { return Vec4f(0.0f, 0.0f, 0.0f, 0.0f); }
  Status status(FaceHandle) const override { return Status(); }
  Vec3uc color(EdgeHandle) const override { return Vec3uc(0, 0, 0); }
  Vec4uc colorA(EdgeHandle) const override { return Vec4uc(0, 0, 0, 0); }
  Vec3ui colori(EdgeHandle) const override { return Vec3ui(0, 0, 0); }
  Vec4ui colorAi(EdgeHandle) const override { return Vec4ui(0, 0, 0, 0); }
  Vec3f colorf(EdgeHandle) const override { return Vec3f(0.0f, 0.0f, 0.0f); }
  Vec4f colorAf(EdgeHandle) const override { return Vec4f(0.0f, 0.0f, 0.0f, 0.0f); }
  Status status(EdgeHandle) const override { return Status(); }
  int get_halfedge_id(VertexHandle) override { return -1; }
  int get_halfedge_id(FaceHandle) override { return -1; }
  int get_next_halfedge_id(HalfedgeHandle) override { return -1; }
  int get_to_vertex_id(HalfedgeHandle) override { return -1; }
  int get_face_id(HalfedgeHandle) override { return -1; }
  Status status(HalfedgeHandle) const override { return Status(); }

 private:
  // A reference, not a copy: the mesh must outlive the exporter and stay unchanged while a writer
  // runs.
  const MeshArrays& m_;
  // A member because kernel() hands out its address, which has to stay valid for the whole write.
  BaseKernel no_properties_;
};

}  // namespace

// The callbacks fill the counts while read() runs, and ok is set from its result afterwards. ok
// can be true although faces were left out, so callers need to look at the other fields too.
LibraryRead read_with_library(const char* path, MeshArrays* out) {
  ArrayImporter importer(out);
  IO::Options opt;
  importer.report.ok = IO::IOManager().read(path, importer, opt);
  return importer.report;
}

// The exporter lives on the stack for this one call, and the result is the library's own success
// flag.
bool write_with_library(std::ostream& os, const char* ext, const MeshArrays& mesh,
                        OpenMesh::IO::Options opt, std::streamsize precision) {
  ArrayExporter exporter(mesh);
  return IO::IOManager().write(os, ext, exporter, opt, precision);
}
