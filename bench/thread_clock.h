#pragma once
// CPU seconds of this thread: on a shared machine the wall clock would
// count the other processes' time into what a benchmark times.
#include <ctime>

namespace tessaly::bench {

inline double Thread_Seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace tessaly::bench
