// Preloaded into the real binary by the end-to-end tests (LD_PRELOAD) to
// make the C library fail or raise a signal at one chosen call, which no
// input file can bring about on demand. Each behaviour is asked for by an
// environment variable; without them every call goes straight through.
//
//   PELLUMATIC_TEST_FOPEN_ENOMEM=PATH   fopen(PATH) fails with ENOMEM
//   PELLUMATIC_TEST_FDOPEN_ENOMEM=1     every fdopen fails with ENOMEM
//   PELLUMATIC_TEST_RAISE_IN_MKSTEMP=N  signal N raised just after the
//                                       temporary is made, inside mkstemp
//   PELLUMATIC_TEST_RAISE_AT_RENAME=N   signal N raised at the first rename,
//                                       before it is done
//   PELLUMATIC_TEST_RAISE_AT_WAIT=N     signal N raised when the program
//                                       starts waiting for a child
//   PELLUMATIC_TEST_NO_PARALLEL=1       the OpenMP run time's parallel entry
//                                       (GOMP_parallel) ends the process with
//                                       status 1, as the run time does when
//                                       it cannot allocate a team's record
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void raise_if_asked(const char* variable) {
  const char* sig = getenv(variable);
  if (sig) raise(atoi(sig));
}

int mkstemp_then_raise(const char* name, char* tmpl) {
  const int fd = next_definition<int (*)(char*)>(name)(tmpl);
  raise_if_asked("PELLUMATIC_TEST_RAISE_IN_MKSTEMP");
  return fd;
}

}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  const char* failing = getenv("PELLUMATIC_TEST_FOPEN_ENOMEM");
  if (failing && strcmp(failing, path) == 0) {
    errno = ENOMEM;
    return nullptr;
  }
  return next_definition<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

FILE* fdopen(int fd, const char* mode) {
  if (getenv("PELLUMATIC_TEST_FDOPEN_ENOMEM")) {
    errno = ENOMEM;
    return nullptr;
  }
  return next_definition<FILE* (*)(int, const char*)>("fdopen")(fd, mode);
}

int mkstemp(char* tmpl) { return mkstemp_then_raise("mkstemp", tmpl); }
int mkstemp64(char* tmpl) { return mkstemp_then_raise("mkstemp64", tmpl); }

void GOMP_parallel(void (*body)(void*), void* data, unsigned threads, unsigned flags) {
  if (getenv("PELLUMATIC_TEST_NO_PARALLEL")) {
    fprintf(stderr, "interpose: GOMP_parallel entered\n");
    _exit(1);
  }
  next_definition<void (*)(void (*)(void*), void*, unsigned, unsigned)>("GOMP_parallel")(
      body, data, threads, flags);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  raise_if_asked("PELLUMATIC_TEST_RAISE_AT_WAIT");
  return next_definition<pid_t (*)(pid_t, int*, int)>("waitpid")(pid, status, options);
}

int rename(const char* from, const char* to) {
  raise_if_asked("PELLUMATIC_TEST_RAISE_AT_RENAME");
  return next_definition<int (*)(const char*, const char*)>("rename")(from, to);
}

}  // extern "C"
