#include "app/startup.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mesh/fail.h"

namespace {

char g_held[4096];
bool g_started = false;

// An exit before main whose held text is the run time's shortage message:
// that message is dropped and the shortage reported as every other is.
void on_exit_before_main(int status, void*) {
  static const char k_shortage[] = "Out of memory";
  static const char k_line[] = "memoire insuffisante (OpenMP)\n";
  if (g_started || status == 0) return;
  if (!memmem(g_held, sizeof g_held, k_shortage, sizeof k_shortage - 1)) return;
  __fpurge(stderr);
  const ssize_t written = write(2, k_line, sizeof k_line - 1);
  (void)written;  // nothing more can be done about a log that fails too
  _exit(EXIT_NO_MEMORY);
}

}  // namespace

void startup_hold_stderr() {
  setvbuf(stderr, g_held, _IOFBF, sizeof g_held);
  on_exit(on_exit_before_main, nullptr);
}

void startup_done() {
  g_started = true;
  fflush(stderr);
  setvbuf(stderr, nullptr, _IONBF, 0);
}
