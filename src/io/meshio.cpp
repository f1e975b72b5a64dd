#include "io/meshio.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "mesh/fail.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the file formats are little-endian and are read and written natively");

bool read_i32(FILE* f, int32_t* out) { return fread(out, 4, 1, f) == 1; }

namespace {

// Bytes that may still follow in the input, or INT64_MAX when the stream's
// size cannot be known (a pipe, a memory stream). It lets a count that the
// file cannot hold be rejected before anything is allocated for it.
int64_t bytes_left(FILE* f) {
  const int fd = fileno(f);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return INT64_MAX;
  const long at = ftell(f);
  if (at < 0 || st.st_size < at) return INT64_MAX;
  return static_cast<int64_t>(st.st_size) - at;
}

// A block being read, released when the read ends early or fails.
struct HeldBlock {
  void* p = nullptr;
  ~HeldBlock() { free(p); }
  void* release() {
    void* q = p;
    p = nullptr;
    return q;
  }
};

// Reads count items of elem bytes into a new array. Returns null when the
// stream ends first; fails with status 3 when the array cannot be
// allocated (a section that the input does hold but memory cannot:
// exhausted memory, not a bad input). On a stream of unknown size the
// array grows with the data actually read, so a huge count in a short
// stream never allocates more than the stream holds (times two), and a
// failed allocation there is a real shortage too.
void* read_block(FILE* f, int64_t count, size_t elem) {
  const size_t total = bytes_for(count, elem);
  if (total == SIZE_MAX) return nullptr;
  const int64_t left = bytes_left(f);
  HeldBlock block;
  if (left != INT64_MAX) {
    if (static_cast<uint64_t>(left) < total) return nullptr;
    block.p = xmalloc(total);
    if (fread(block.p, 1, total, f) != total) return nullptr;
    return block.release();
  }
  size_t cap = total < (1u << 20) ? total : (1u << 20);
  size_t have = 0;
  block.p = xmalloc(cap);
  while (have < total) {
    if (have == cap) {
      const size_t next = cap > total / 2 ? total : 2 * cap;
      block.p = xrealloc(block.p, next);
      cap = next;
    }
    const size_t got = fread(static_cast<char*>(block.p) + have, 1, cap - have, f);
    if (got == 0) return nullptr;
    have += got;
  }
  return block.release();
}

bool coordinates_in_range(const double* v, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (!(std::fabs(v[i]) <= k_max_coordinate)) return false;
  return true;
}

bool indices_below(const int32_t* v, int64_t count, int32_t limit) {
  for (int64_t i = 0; i < count; ++i)
    if (v[i] < 0 || v[i] >= limit) return false;
  return true;
}

// Reads a count that must be at least `least`, or fails with `msg`.
int32_t read_count(FILE* f, int32_t least, const char* msg) {
  int32_t v;
  if (!read_i32(f, &v) || v < least) fail(EXIT_BAD_INPUT, "%s", msg);
  return v;
}

// Reads a section of count triples (or singles) of int32 indices into
// [0, np), or fails with `msg`.
int32_t* read_indices(FILE* f, int64_t count, int32_t np, const char* msg) {
  int32_t* v = static_cast<int32_t*>(read_block(f, count, sizeof(int32_t)));
  if (!v || !indices_below(v, count, np)) {
    free(v);
    fail(EXIT_BAD_INPUT, "%s", msg);
  }
  return v;
}

struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) fclose(f);
  }
};

}  // namespace

InputMesh read_input(const char* path) {
  struct stat st;
  FILE* f = nullptr;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) f = fopen(path, "rb");
  if (!f) fail(EXIT_BAD_INPUT, "entree illisible : %s\n", path);
  FileCloser closer{f};

  InputMesh in = {};
  // Every failure below releases the sections already read.
  try {
    in.np = read_count(f, 3, "np invalide\n");
    in.pts = static_cast<double*>(read_block(f, 3 * static_cast<int64_t>(in.np), sizeof(double)));
    if (!in.pts || !coordinates_in_range(in.pts, 3 * static_cast<int64_t>(in.np)))
      fail(EXIT_BAD_INPUT, "points illisibles\n");
    in.nf = read_count(f, 1, "nf invalide\n");
    in.faces = read_indices(f, 3 * static_cast<int64_t>(in.nf), in.np, "faces illisibles\n");
    in.n = read_count(f, 3, "n invalide\n");
    in.contour = read_indices(f, in.n, in.np, "contour illisible\n");
    in.m = read_count(f, 1, "m invalide\n");
    in.cap = read_indices(f, 3 * static_cast<int64_t>(in.m), in.np, "cap illisible\n");
  } catch (const RunFailure&) {
    input_free(&in);
    throw;
  }
  return in;
}

void input_free(InputMesh* in) {
  free(in->pts);
  free(in->faces);
  free(in->contour);
  free(in->cap);
  *in = InputMesh{};
}

namespace {

bool write_all(FILE* f, const void* p, size_t bytes) {
  return bytes == 0 || fwrite(p, 1, bytes, f) == bytes;
}

bool write_created(FILE* f, const double* positions, int32_t np, int64_t c) {
  return write_all(f, positions + 3 * static_cast<int64_t>(np), bytes_for(c, 3 * sizeof(double)));
}

bool write_body(FILE* f, int32_t np, const Verts* V, const Tris* T, const OutputExtras* x) {
  const int64_t c = V->count - np;
  const int32_t c32 = static_cast<int32_t>(c);
  const int32_t t32 = static_cast<int32_t>(T->count);
  bool ok = write_all(f, &c32, 4) && write_created(f, V->pos, np, c) && write_all(f, &t32, 4) &&
            write_all(f, T->tris, bytes_for(T->count, 3 * sizeof(int32_t)));
  if (ok && x->faired) ok = write_created(f, x->faired, np, c);
  if (ok && x->draped)
    ok = write_created(f, x->draped, np, c) && write_all(f, &x->border_distance, sizeof(double));
  return ok;
}

// Where the finished file must end up: the path itself, or the file a
// symbolic link points to, so that the rename keeps the link in place.
std::string final_destination(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(path, nullptr);
    if (real) {
      std::string dest(real);
      free(real);
      return dest;
    }
  }
  return path;
}

// True when the destination exists and is not a regular file (a device, a
// pipe): such a target is written in place, since it cannot be replaced.
bool written_in_place(const std::string& dest) {
  struct stat st;
  return stat(dest.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool write_whole_file(const char* path, bool (*body)(FILE* f, const void* ctx), const void* ctx) {
  const std::string dest = final_destination(path);
  if (written_in_place(dest)) {
    FILE* f = fopen(dest.c_str(), "wb");
    bool ok = f && body(f, ctx);
    if (f && fclose(f) != 0) ok = false;
    return ok;
  }
  std::string tmp = dest + ".XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  bool ok = f && fchmod(fd, creation_mode()) == 0 && body(f, ctx);
  if (f && fclose(f) != 0) ok = false;
  if (ok) ok = rename(tmp.c_str(), dest.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

namespace {

struct OutputBody {
  int32_t np;
  const Verts* V;
  const Tris* T;
  const OutputExtras* extras;
};

bool write_output_body(FILE* f, const void* ctx) {
  const OutputBody* b = static_cast<const OutputBody*>(ctx);
  return write_body(f, b->np, b->V, b->T, b->extras);
}

}  // namespace

void write_output(const char* path, int32_t np, const Verts* V, const Tris* T,
                  OutputExtras* extras) {
  const OutputBody body = {np, V, T, extras};
  const bool ok = write_whole_file(path, write_output_body, &body);
  free(extras->faired);
  free(extras->draped);
  extras->faired = nullptr;
  extras->draped = nullptr;
  if (!ok) fail(EXIT_BAD_INPUT, "sortie inaccessible : %s\n", path);
}
