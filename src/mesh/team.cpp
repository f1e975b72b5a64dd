#include "mesh/team.h"

#include <omp.h>

bool team_worth_starting(int64_t work, int64_t min_work) {
  return work >= min_work && omp_get_max_threads() > 1;
}
