#include "util/clock.h"

#include <sys/time.h>

#include <ctime>

uint64_t NowMillis() {
  timeval tv{};
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec / 1000);
}

int MillisOfSecond() {
  timeval tv{};
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return static_cast<int>(tv.tv_usec / 1000);
}

int SleepMillis(int milliseconds) {
  timespec wait{};
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  return nanosleep(&wait, nullptr);
}
