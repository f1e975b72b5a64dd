// The four mesh formats, written here rather than through a library: the
// layouts are a few lines each, and the libraries' text writers format
// numbers through printf-style conversions that cost several times the
// rest of an assembly. Points are written in single precision, as the
// readers give them back, or in double precision when the mesh keeps them
// so; text uses the shortest digits that read back to the same value.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "fileout.h"
#include "mesh/fail.h"
#include "meshfile.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary STL and PLY are written natively");

namespace {

float stored(double v) { return static_cast<float>(v); }

size_t point_count(const MeshArrays& m) { return m.pts.size() / 3; }
size_t tri_count(const MeshArrays& m) { return m.tris.size() / 3; }

bool put(FILE* f, const void* p, size_t bytes) { return fwrite(p, 1, bytes, f) == bytes; }

// Text lines: a tag, then numbers separated by spaces.
class Line {
 public:
  explicit Line(const char* tag) : end_(text_) {
    const size_t n = strlen(tag);
    memcpy(end_, tag, n);
    end_ += n;
  }
  template <class Number>
  Line& operator<<(Number v) {
    if (end_ != text_) *end_++ = ' ';
    end_ = std::to_chars(end_, text_ + sizeof text_ - 1, v).ptr;
    return *this;
  }
  bool put_to(FILE* f) {
    *end_++ = '\n';
    return put(f, text_, static_cast<size_t>(end_ - text_));
  }

 private:
  char text_[128];  // 3 doubles or 4 integers and their tag take well under this
  char* end_;
};

bool put_text_points(FILE* f, const MeshArrays& m, const char* tag) {
  bool ok = true;
  for (size_t i = 0; i < m.pts.size() && ok; i += 3) {
    Line line(tag);
    if (m.double_precision) line << m.pts[i] << m.pts[i + 1] << m.pts[i + 2];
    else line << stored(m.pts[i]) << stored(m.pts[i + 1]) << stored(m.pts[i + 2]);
    ok = line.put_to(f);
  }
  return ok;
}

template <class Real>
bool put_binary_points(FILE* f, const MeshArrays& m) {
  bool ok = true;
  for (size_t i = 0; i < m.pts.size() && ok; i += 3) {
    const Real p[3] = {static_cast<Real>(m.pts[i]), static_cast<Real>(m.pts[i + 1]), static_cast<Real>(m.pts[i + 2])};
    ok = put(f, p, sizeof p);
  }
  return ok;
}

bool write_obj(FILE* f, const MeshArrays& m) {
  bool ok = fprintf(f, "# %zu vertices, %zu faces\n", point_count(m), tri_count(m)) > 0 &&
            put_text_points(f, m, "v");
  // OBJ counts points from 1.
  for (size_t t = 0; t < m.tris.size() && ok; t += 3)
    ok = (Line("f") << m.tris[t] + int64_t{1} << m.tris[t + 1] + int64_t{1} << m.tris[t + 2] + int64_t{1}).put_to(f);
  return ok;
}

bool write_off(FILE* f, const MeshArrays& m) {
  bool ok = fprintf(f, "OFF\n%zu %zu 0\n", point_count(m), tri_count(m)) > 0 && put_text_points(f, m, "");
  for (size_t t = 0; t < m.tris.size() && ok; t += 3)
    ok = (Line("3") << m.tris[t] << m.tris[t + 1] << m.tris[t + 2]).put_to(f);
  return ok;
}

bool write_ply(FILE* f, const MeshArrays& m) {
  const char* type = m.double_precision ? "double" : "float";
  bool ok = fprintf(f,
                    "ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
                    "property %s x\nproperty %s y\nproperty %s z\n"
                    "element face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                    point_count(m), type, type, type, tri_count(m)) > 0 &&
            (m.double_precision ? put_binary_points<double>(f, m) : put_binary_points<float>(f, m));
  for (size_t t = 0; t < m.tris.size() && ok; t += 3) {
    unsigned char face[13] = {3};
    memcpy(face + 1, &m.tris[t], 12);
    ok = put(f, face, sizeof face);
  }
  return ok;
}

// Each facet: its unit normal, its three corners, and a zero attribute
// word. The header must not start with "solid", the mark of text STL.
bool write_stl(FILE* f, const MeshArrays& m) {
  char header[80];
  memset(header, ' ', sizeof header);
  memcpy(header, "binary STL", 10);
  const uint32_t facets = static_cast<uint32_t>(tri_count(m));
  bool ok = put(f, header, sizeof header) && put(f, &facets, 4);
  for (size_t t = 0; t < m.tris.size() && ok; t += 3) {
    float rec[12];
    Vec3 corner[3];
    for (int k = 0; k < 3; ++k) {
      const size_t p = 3 * static_cast<size_t>(m.tris[t + k]);
      for (int d = 0; d < 3; ++d) {
        rec[3 + 3 * k + d] = stored(m.pts[p + d]);
        corner[k][d] = rec[3 + 3 * k + d];
      }
    }
    const Vec3 n = unit_tri_normal(corner[0], corner[1], corner[2]);
    for (int d = 0; d < 3; ++d) rec[d] = stored(n[d]);
    unsigned char facet[50] = {};
    memcpy(facet, rec, sizeof rec);
    ok = put(f, facet, sizeof facet);
  }
  return ok;
}

int64_t points_beyond_single_precision(const MeshArrays& m) {
  int64_t beyond = 0;
  for (size_t i = 0; i < m.pts.size(); i += 3)
    beyond += !(fits_single_precision(m.pts[i]) && fits_single_precision(m.pts[i + 1]) &&
                fits_single_precision(m.pts[i + 2]));
  return beyond;
}

}  // namespace

void require_precision_kept(const char* path, const MeshArrays& mesh) {
  if (mesh.double_precision && mesh_format(path) == FORMAT_STL)
    fail(EXIT_BAD_INPUT,
         "sortie STL refusee : %s (le STL ne tient que la simple precision, qui deplacerait les points ; "
         "ecrire en PLY, OBJ ou OFF)\n",
         path);
}

void write_mesh_file(const char* path, const MeshArrays& mesh) {
  require_mesh_format(path);
  require_precision_kept(path, mesh);
  const MeshFormat format = mesh_format(path);
  const int64_t beyond = points_beyond_single_precision(mesh);
  if (beyond > 0)
    fail(EXIT_BAD_INPUT, "maillage non ecrit : %s (%lld points au-dela de la simple precision)\n", path,
         static_cast<long long>(beyond));
  write_file_or_fail(path, [&](FILE* f) {
    switch (format) {
      case FORMAT_STL: return write_stl(f, mesh);
      case FORMAT_OBJ: return write_obj(f, mesh);
      case FORMAT_PLY: return write_ply(f, mesh);
      default: return write_off(f, mesh);
    }
  });
}
