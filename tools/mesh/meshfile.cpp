#include "meshfile.h"

#include <strings.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include <OpenMesh/Core/System/omstream.hh>

#include "io/meshio.h"
#include "mesh/fail.h"
#include "readers.h"

namespace {

// OpenMesh reports through its own three streams; the tool keeps standard
// error for its own lines.
void silence_library() {
  omerr().disable();
  omlog().disable();
  omout().disable();
}

const char* extension_of(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(slash ? slash + 1 : path, '.');
  return dot ? dot + 1 : "";
}

// Directories, pipes and devices are refused before any reader opens
// them: a reader waits forever on a pipe with no writer, and reads on
// without end from /dev/zero or /dev/urandom.
bool is_special_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

LibraryRead read_by_format(const char* path, MeshFormat format, MeshArrays* m) {
  if (format == FORMAT_OBJ) return read_obj(path, m);
  if (format == FORMAT_PLY) return read_ply(path, m);
  if (format == FORMAT_OFF) return read_off(path, m);
  if (format == FORMAT_STL) {
    const int64_t facets = binary_stl_facets(path);
    // The library refuses an empty file; it is a mesh without faces.
    if (facets == 0) {
      LibraryRead empty;
      empty.ok = true;
      return empty;
    }
    if (facets > 0) return read_binary_stl(path, m);
  }
  return read_text_stl(path, m);
}

// Points that pellumatic's own reader would refuse.
int64_t points_out_of_range(const MeshArrays& m) {
  int64_t bad = 0;
  for (size_t i = 0; i < m.pts.size(); i += 3)
    for (int k = 0; k < 3; ++k)
      if (!(std::fabs(m.pts[i + k]) <= k_max_coordinate)) {
        ++bad;
        break;
      }
  return bad;
}

void require_sound_text(const char* path, const LibraryRead& r) {
  const long long line = r.fault_line;
  switch (r.text_fault) {
    case TEXT_FINE: return;
    case TEXT_NOT_A_NUMBER: fail(EXIT_BAD_INPUT, "maillage illisible : %s (ligne %lld : coordonnee illisible)\n", path, line);
    case TEXT_BEYOND_FLOAT:
      fail(EXIT_BAD_INPUT, "maillage illisible : %s (ligne %lld : coordonnee au-dela de la simple precision)\n",
           path, line);
    case TEXT_READ_STOPPED: fail(EXIT_BAD_INPUT, "maillage illisible : %s (lecture arretee ligne %lld)\n", path, line);
  }
}

// Read as a scan, a mesh may hold points where sheets touch and edges of
// three triangles or more (a fin standing on an edge, as scans and
// exports leave them): they are kept as they are, and a hole that meets
// one stays open (see join_fault in holejoin.cpp). An edge whose two
// triangles run the same way is still refused: the surface cannot be
// oriented there. Returns the edges of three triangles or more.
int64_t require_manifold(const char* path, const MeshArrays& m, const Halfedges& h, bool as_scan) {
  const ManifoldFaults f = as_scan ? edge_faults(m, h) : manifold_faults(m, h);
  const int64_t refused = as_scan ? f.same_way_edges : f.doubled_edges;
  if (refused > 0)
    fail(EXIT_BAD_INPUT,
         "maillage non manifold : %s (%lld aretes parcourues deux fois dans le meme sens : "
         "faces a contre-sens de leurs voisines ou plus de deux faces sur une arete)\n",
         path, static_cast<long long>(refused));
  if (f.pinched_vertex >= 0)
    fail(EXIT_BAD_INPUT, "maillage non manifold : %s (sommet %lld en %s : plusieurs eventails de faces)\n", path,
         static_cast<long long>(f.pinched_vertex), point_text(m, f.pinched_vertex).c_str());
  return f.crowded_edges;
}

}  // namespace

MeshFormat mesh_format(const char* path) {
  const char* ext = extension_of(path);
  if (strcasecmp(ext, "stl") == 0) return FORMAT_STL;
  if (strcasecmp(ext, "obj") == 0) return FORMAT_OBJ;
  if (strcasecmp(ext, "ply") == 0) return FORMAT_PLY;
  if (strcasecmp(ext, "off") == 0) return FORMAT_OFF;
  return FORMAT_NONE;
}

void require_mesh_format(const char* path) {
  if (mesh_format(path) == FORMAT_NONE)
    fail(EXIT_BAD_INPUT, "format inconnu : %s (stl, obj, ply ou off)\n", path);
}

namespace {

// Welds the border points, then leaves out the faces written twice, then
// turns the faces written against their neighbours, in that order: a
// file of separate corners only shows which faces are neighbours once
// welded, and a face written twice each way round would make its piece
// one that cannot be oriented.
void mend_scan(const char* path, MeshArrays* m, Halfedges* h, ScanReading* as_scan) {
  if ((as_scan->welded_points = weld_border_points(m, *h)) > 0) {
    if (m->tris.empty()) fail(EXIT_BAD_INPUT, "maillage sans face : %s\n", path);
    *h = halfedges_of(*m);
  }
  if ((as_scan->repeated_faces = drop_repeated_faces(m, *h)) > 0) *h = halfedges_of(*m);
  if ((as_scan->turned_faces = orient_pieces(m, *h)) > 0) *h = halfedges_of(*m);
}

MeshArrays read_mesh(const char* path, Halfedges* h, ScanReading* as_scan) {
  require_mesh_format(path);
  silence_library();
  MeshArrays m;
  if (is_special_file(path)) fail(EXIT_BAD_INPUT, "maillage illisible : %s (pas un fichier ordinaire)\n", path);
  LibraryRead r = read_by_format(path, mesh_format(path), &m);
  require_sound_text(path, r);
  if (r.counts_beyond_size)
    fail(EXIT_BAD_INPUT, "maillage illisible : %s (plus de points ou de faces annonces que le fichier n'en contient)\n",
         path);
  if (!r.ok) fail(EXIT_BAD_INPUT, "maillage illisible : %s\n", path);
  if (r.unknown_corners > 0)
    fail(EXIT_BAD_INPUT, "maillage illisible : %s (%lld faces vers des sommets inexistants)\n", path,
         static_cast<long long>(r.unknown_corners));
  if (r.too_large) fail(EXIT_BAD_INPUT, "maillage trop grand : %s\n", path);
  // Decided before anything compares points: the border welding joins
  // points of equal coordinates in the precision kept.
  const PointPrecision precision = take_file_precision(&m, &r);
  if (as_scan) as_scan->precision = precision;
  const int64_t far = points_out_of_range(m);
  if (far > 0)
    fail(EXIT_BAD_INPUT, "maillage illisible : %s (%lld points aux coordonnees non finies ou au-dela de 1e15)\n",
         path, static_cast<long long>(far));
  if (m.tris.empty()) fail(EXIT_BAD_INPUT, "maillage sans face : %s\n", path);
  *h = halfedges_of(m);
  if (as_scan) mend_scan(path, &m, h, as_scan);
  const int64_t crowded = require_manifold(path, m, *h, as_scan != nullptr);
  if (as_scan) as_scan->crowded_edges = crowded;
  return m;
}

}  // namespace

MeshArrays read_wall_mesh(const char* path, Halfedges* h) { return read_mesh(path, h, nullptr); }

MeshArrays read_scanned_mesh(const char* path, Halfedges* h, ScanReading* reading) {
  *reading = ScanReading();
  return read_mesh(path, h, reading);
}

void print_scan_reading(const ScanReading& reading) {
  print_precision(reading.precision);
  if (reading.welded_points > 0)
    fprintf(stderr, "  %lld points de bord soudes a un point de memes coordonnees\n",
            static_cast<long long>(reading.welded_points));
  if (reading.repeated_faces > 0)
    fprintf(stderr, "  %lld faces en double retirees\n", static_cast<long long>(reading.repeated_faces));
  if (reading.turned_faces > 0)
    fprintf(stderr, "  %lld faces retournees dans le sens de leurs voisines\n",
            static_cast<long long>(reading.turned_faces));
  if (reading.crowded_edges > 0)
    fprintf(stderr, "  %lld aretes a plus de deux faces, gardees telles quelles : un bord qui en touche une reste ouvert\n",
            static_cast<long long>(reading.crowded_edges));
}

