#include "app/run.h"
#include "app/startup.h"

// Runs before the shared libraries' constructors, the OpenMP run time's
// included; see app/startup.h.
__attribute__((section(".preinit_array"), used)) static void (*const k_preinit)() =
    startup_hold_stderr;

int main(int argc, char** argv) {
  startup_done();
  return pellumatic_run(argc, argv);
}
