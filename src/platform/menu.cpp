#include "platform/menu.h"

namespace platform {

std::string FormatWithObject(const std::string& format, const std::string& object) {
  std::string result;
  result.reserve(format.size() + object.size());
  bool object_used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char next = format[i + 1];
      if (next == '%') {
        result += '%';
        ++i;
        continue;
      }
      if (next == '@' && !object_used) {
        result += object;
        object_used = true;
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

}  // namespace platform
