#include "platform/url_connection.h"

namespace platform {

std::chrono::steady_clock::time_point DateFromNow(double seconds) {
  using Clock = std::chrono::steady_clock;
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace platform
