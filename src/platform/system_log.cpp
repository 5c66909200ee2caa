#include "platform/system_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace platform {

void SystemLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
  if (needed > 0) vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  SystemLogText(text.data());
}

}  // namespace platform
