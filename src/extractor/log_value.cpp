/*
 * Cuts overlong values for log lines.
 */
#include "extractor/log_value.h"

std::string ValueForLog(const std::string& value, size_t longest_whole) {
  if (value.size() <= longest_whole) return value;
  // By default, 100 characters become 102.
  return value.substr(0, kLoggedValueChars) + "...";
}
