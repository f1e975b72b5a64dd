#include "io/meshio.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/tempfile.h"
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
  if (!f && errno == ENOMEM) fail(EXIT_NO_MEMORY, "memoire insuffisante (entree)\n");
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

// Where the finished file must end up, into dest (PATH_MAX bytes): the
// path itself, or the file a symbolic link points to, so that the rename
// keeps the link in place. False with errno set when it cannot be told.
bool final_destination(const char* path, char* dest) {
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && realpath(path, dest)) return true;
  // A dangling link is replaced by the file, like a missing destination.
  if (errno == ENOMEM) return false;
  if (strlen(path) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  strcpy(dest, path);
  return true;
}

// True when the destination exists and is not a regular file (a device, a
// pipe): such a target is written in place, since it cannot be replaced.
bool written_in_place(const char* dest) {
  struct stat st;
  return stat(dest, &st) == 0 && !S_ISREG(st.st_mode);
}

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// SIGPIPE and SIGXFSZ held back on this thread while a file is written, so
// that a pipe whose reader has gone and a file size limit make the write
// fail (EPIPE, EFBIG) instead of killing the process without a word. A
// signal that the write raised is taken back before the mask is restored;
// one that was already held or pending before is left alone.
const int k_write_signals[] = {SIGPIPE, SIGXFSZ};

struct WriteSignalsHeld {
  sigset_t old;
  sigset_t pending_before;

  WriteSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : k_write_signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    sigpending(&pending_before);
  }

  ~WriteSignalsHeld() {
    sigset_t now;
    sigpending(&now);
    for (int sig : k_write_signals) {
      if (sigismember(&old, sig) || sigismember(&pending_before, sig) || !sigismember(&now, sig))
        continue;
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      const struct timespec zero = {0, 0};
      sigtimedwait(&one, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

enum WriteOutcome { WRITTEN, NOT_WRITTEN, NO_MEMORY };

// A stream that could not be opened: a memory shortage inside the C
// library is told apart from a destination that cannot be written.
WriteOutcome open_failure() { return errno == ENOMEM ? NO_MEMORY : NOT_WRITTEN; }

// Closes the stream and, unless it was renamed into place, removes the
// temporary, on every way out (a body may raise).
struct OpenTemp {
  TempFile t;
  FILE* f = nullptr;
  ~OpenTemp() {
    if (f) fclose(f);
    temp_discard(&t);
  }
};

WriteOutcome write_in_place(const char* dest, bool (*body)(FILE*, const void*), const void* ctx) {
  FILE* f = fopen(dest, "wb");
  if (!f) return open_failure();
  bool ok = body(f, ctx);
  if (fclose(f) != 0) ok = false;
  return ok ? WRITTEN : NOT_WRITTEN;
}

WriteOutcome write_beside(const char* dest, bool (*body)(FILE*, const void*), const void* ctx) {
  OpenTemp o;
  const int fd = temp_create(dest, &o.t);
  if (fd < 0) return NOT_WRITTEN;
  o.f = fdopen(fd, "wb");
  if (!o.f) {
    const WriteOutcome failed = open_failure();
    close(fd);
    return failed;
  }
  bool ok = fchmod(fd, creation_mode()) == 0 && body(o.f, ctx);
  const int closed = fclose(o.f);
  o.f = nullptr;
  return ok && closed == 0 && temp_commit(&o.t, dest) ? WRITTEN : NOT_WRITTEN;
}

}  // namespace

void write_whole_file(const char* path, bool (*body)(FILE* f, const void* ctx), const void* ctx) {
  char dest[PATH_MAX];
  WriteOutcome outcome = NO_MEMORY;
  if (final_destination(path, dest)) {
    const WriteSignalsHeld held;
    outcome = written_in_place(dest) ? write_in_place(dest, body, ctx) : write_beside(dest, body, ctx);
  } else if (errno != ENOMEM) {
    outcome = NOT_WRITTEN;
  }
  if (outcome == NO_MEMORY) fail(EXIT_NO_MEMORY, "memoire insuffisante (sortie)\n");
  if (outcome == NOT_WRITTEN) fail(EXIT_BAD_INPUT, "sortie inaccessible : %s\n", path);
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

// Releases the extras once the output is written or has failed.
struct ExtrasRelease {
  OutputExtras* x;
  ~ExtrasRelease() {
    free(x->faired);
    free(x->draped);
    x->faired = nullptr;
    x->draped = nullptr;
  }
};

}  // namespace

void write_output(const char* path, int32_t np, const Verts* V, const Tris* T,
                  OutputExtras* extras) {
  const ExtrasRelease release = {extras};
  const OutputBody body = {np, V, T, extras};
  write_whole_file(path, write_output_body, &body);
}
