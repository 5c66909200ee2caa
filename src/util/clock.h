// The wall clock and sleeping, as the logs, the folder names and the retry loops read them.
// No state; any thread.
#pragma once

#include <cstdint>

uint64_t NowMillis();  // wall-clock ms since the epoch; 0 when the clock cannot be read
int MillisOfSecond();  // 0..999
int SleepMillis(int milliseconds);  // the nanosleep result
