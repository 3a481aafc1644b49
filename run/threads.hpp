// The number of threads for the program's parallel parts: CORVANE_THREADS
// when set to a positive number, else the CPUs this process may run on.
// Parallel results are always combined in a fixed order, so the count
// changes the time, never the output.
#pragma once

#include <sched.h>

#include <cstdlib>

namespace corvane {

inline int threadCount() {
  if (const char* env = std::getenv("CORVANE_THREADS")) {
    const int n = std::atoi(env);
    if (n > 0) return n < 256 ? n : 256;
  }
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n < 256 ? n : 256;
  }
  return 1;
}

}  // namespace corvane
