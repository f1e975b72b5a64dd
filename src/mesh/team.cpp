#include "mesh/team.h"

#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>

#include "mesh/fail.h"

void require_room_for_team() {
  const int extra = omp_get_max_threads() - 1;
  if (extra <= 0) return;
  size_t stack = 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  // A stack per thread, with room for its guard page, its thread-local
  // storage and the run time's own records of it.
  const size_t bytes = bytes_for(extra, stack + 65536);
  void* room = bytes == SIZE_MAX ? MAP_FAILED
                                 : mmap(nullptr, bytes, PROT_NONE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) fail(EXIT_NO_MEMORY, "memoire insuffisante (fils d'execution)\n");
  munmap(room, bytes);
}

bool team_worth_starting(int64_t work, int64_t min_work) {
  const int threads = omp_get_max_threads();
  if (work < min_work || threads == 1) return false;
  // The size of the team the run time holds: it keeps a team's threads
  // for the process's lifetime, and creates threads only for a larger one.
  static int started = 1;
  if (threads > started) {
    require_room_for_team();
    started = threads;
  }
  return true;
}
