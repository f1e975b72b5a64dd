// OBJ files through tinyobjloader's streaming interface: each point and
// face is handed over as it is parsed, so nothing but the tool's own arrays
// is built, and faces keep all their corners (the library's batch interface
// counts corners in one byte).
#include <fstream>
#include <string>

#include <tiny_obj_loader.h>

#include "readers.h"
#include "textcoords.h"

namespace {

struct ObjSink {
  MeshArrays* mesh;
  LibraryRead report;
  bool full;  // 32-bit indices used up: everything after is ignored
};

void take_point(void* user, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t) {
  ObjSink* s = static_cast<ObjSink*>(user);
  if (!s->full) s->full = !add_point(s->mesh, x, y, z, &s->report);
}

// OBJ counts points from 1; a negative index counts back from the latest
// point; 0 names no point.
int64_t point_index(int raw, int64_t points_so_far) {
  if (raw > 0) return int64_t{raw} - 1;
  if (raw < 0) return points_so_far + raw;
  return -1;
}

void take_face(void* user, tinyobj::index_t* corners, int n) {
  ObjSink* s = static_cast<ObjSink*>(user);
  if (s->full || n <= 0) return;
  const int64_t np = static_cast<int64_t>(s->mesh->pts.size() / 3);
  s->full = !add_polygon(
      s->mesh, static_cast<size_t>(n), [&](size_t i) { return point_index(corners[i].vertex_index, np); },
      &s->report);
}

}  // namespace

LibraryRead read_obj(const char* path, MeshArrays* out) {
  ObjSink sink = {out, LibraryRead(), false};
  // The library reads a bad coordinate as 0: checked first.
  if (!check_obj_coordinates(path, &sink.report)) return sink.report;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return sink.report;
  tinyobj::callback_t cb;
  cb.vertex_cb = take_point;
  cb.index_cb = take_face;
  std::string warnings, errors;
  // No material reader: "mtllib" lines are skipped, so a file cannot make
  // the tool open another one.
  sink.report.ok = tinyobj::LoadObjWithCallback(in, cb, &sink, nullptr, &warnings, &errors) && !in.bad();
  return sink.report;
}
