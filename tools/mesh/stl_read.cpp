// Binary STL files through assimp, then welded here: assimp gives every
// facet its own three corners. (Text STL goes to OpenMesh, whose number
// parsing is exact where assimp's is not.)
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include "readers.h"

int64_t binary_stl_facets(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 84) return -1;
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  unsigned char head[84];
  const bool whole = fread(head, 1, sizeof head, f) == sizeof head;
  fclose(f);
  if (!whole) return -1;
  uint32_t facets;
  memcpy(&facets, head + 80, 4);
  // In 64 bits: the size check is what keeps a forged count from reaching
  // the library.
  return st.st_size == 84 + 50 * static_cast<int64_t>(facets) ? int64_t{facets} : -1;
}

namespace {

template <class Real>
struct BitsOf;
template <>
struct BitsOf<float> {
  typedef uint32_t type;
};
template <>
struct BitsOf<double> {
  typedef uint64_t type;
};

// Open addressing over the points' coordinates, as Real values; holds
// point indices. The table grows with the points, not the corners (about
// six corners a point), so it stays small enough for the caches.
template <class Real>
class CornerWelder {
 public:
  CornerWelder() : slots_(1 << 12, -1) {}

  // The point with the coordinates key, added to m when new; -1 once
  // 32-bit indices are used up. Called once a corner: left out of line (as
  // the compiler leaves it once there are two of its kind) it costs the
  // binary reader a fifth more instructions.
  __attribute__((always_inline)) int64_t point_of(const Real key[3], MeshArrays* m, LibraryRead* r) {
    const uint64_t mask = slots_.size() - 1;
    for (uint64_t s = hash(key) & mask;; s = (s + 1) & mask) {
      if (slots_[s] < 0) {
        const int32_t p = static_cast<int32_t>(m->pts.size() / 3);
        if (!add_point(m, key[0], key[1], key[2], r)) return -1;
        slots_[s] = p;
        if (2 * (static_cast<size_t>(p) + 1) > slots_.size()) grow(*m);
        return p;
      }
      if (same_bits(&m->pts[3 * static_cast<size_t>(slots_[s])], key)) return slots_[s];
    }
  }

 private:
  // 0 and -0 weld, so their bits must hash alike: adding 0 maps -0 to +0.
  static uint64_t bits(Real v) {
    const Real z = v + Real(0);
    typename BitsOf<Real>::type b;
    memcpy(&b, &z, sizeof b);
    return b;
  }
  // Compared by bits too, so that equal NaNs weld like any other value
  // instead of each probing the whole run of its equals.
  static bool same_bits(const double* q, const Real* key) {
    return bits(static_cast<Real>(q[0])) == bits(key[0]) && bits(static_cast<Real>(q[1])) == bits(key[1]) &&
           bits(static_cast<Real>(q[2])) == bits(key[2]);
  }
  static uint64_t hash(const Real* key) {
    uint64_t h = bits(key[0]) * 0x9E3779B97F4A7C15ull;
    h = (h ^ bits(key[1])) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ bits(key[2])) * 0x165667B19E3779F9ull;
    return h ^ (h >> 29);
  }

  // Doubles the table and puts every point back; the points are distinct,
  // so each goes to the first free slot of its run.
  void grow(const MeshArrays& m) {
    slots_.assign(2 * slots_.size(), -1);
    const uint64_t mask = slots_.size() - 1;
    const size_t np = m.pts.size() / 3;
    for (size_t p = 0; p < np; ++p) {
      const Real key[3] = {static_cast<Real>(m.pts[3 * p]), static_cast<Real>(m.pts[3 * p + 1]),
                           static_cast<Real>(m.pts[3 * p + 2])};
      uint64_t s = hash(key) & mask;
      while (slots_[s] >= 0) s = (s + 1) & mask;
      slots_[s] = static_cast<int32_t>(p);
    }
  }

  std::vector<int32_t> slots_;
};

void weld_facets(const aiMesh& facets, CornerWelder<float>* welder, MeshArrays* m, LibraryRead* r) {
  m->tris.reserve(m->tris.size() + 3 * static_cast<size_t>(facets.mNumFaces));
  for (unsigned f = 0; f < facets.mNumFaces && !r->too_large; ++f) {
    const aiFace& face = facets.mFaces[f];
    const unsigned n = face.mNumIndices < 3 ? face.mNumIndices : 3;
    int64_t corner[3] = {-1, -1, -1};
    for (unsigned k = 0; k < n && !r->too_large; ++k)
      if (face.mIndices[k] < facets.mNumVertices) {
        const aiVector3D& c = facets.mVertices[face.mIndices[k]];
        const float key[3] = {c.x, c.y, c.z};
        corner[k] = welder->point_of(key, m, r);
      }
    if (!r->too_large) add_polygon(m, n, [&corner](size_t i) { return corner[i]; }, r);
  }
}

}  // namespace

LibraryRead read_binary_stl(const char* path, MeshArrays* out) {
  LibraryRead r;
  const aiScene* scene = aiImportFile(path, 0);
  if (!scene) return r;
  r.ok = true;
  CornerWelder<float> welder;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) weld_facets(*scene->mMeshes[i], &welder, out, &r);
  aiReleaseImport(scene);
  return r;
}

template <class Real>
MeshArrays welded_corners(const std::vector<double>& corners) {
  // The values rounded to Real first, in an array of their own: rounded
  // inside the welding loop, two coordinates of three were stored
  // unrounded (GCC 12 at -O2, seen in its code).
  const std::vector<Real> keys(corners.begin(), corners.end() - corners.size() % 9);
  MeshArrays m;
  LibraryRead r;
  CornerWelder<Real> welder;
  for (size_t f = 0; f < keys.size() && !r.too_large; f += 9) {
    int64_t corner[3];
    for (int k = 0; k < 3 && !r.too_large; ++k) corner[k] = welder.point_of(&keys[f + 3 * k], &m, &r);
    if (!r.too_large) add_polygon(&m, 3, [&corner](size_t i) { return corner[i]; }, &r);
  }
  if (r.too_large) m = MeshArrays();
  return m;
}

template MeshArrays welded_corners<float>(const std::vector<double>& corners);
template MeshArrays welded_corners<double>(const std::vector<double>& corners);
