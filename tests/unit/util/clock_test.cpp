#include "util/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

TEST(Clock, MillisAgreeWithTheSystemClock) {
  auto system_ms = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  uint64_t before = system_ms();
  uint64_t now = NowMillis();
  uint64_t after = system_ms();
  EXPECT_GE(now + 1, before);
  EXPECT_LE(now, after + 1);
  for (int i = 0; i < 50; i++) {
    int ms = MillisOfSecond();
    ASSERT_GE(ms, 0);
    ASSERT_LE(ms, 999);
  }
}

TEST(Clock, SleepMillisSleepsThatLong) {
  for (int ms : {500, 1500}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SleepMillis(ms), 0);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
    EXPECT_GE(took, ms);
    EXPECT_LT(took, ms + 250);
  }
}

}  // namespace
