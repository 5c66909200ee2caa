#include "extractor/java_version.h"

#include <cctype>
#include <cstdlib>

namespace {

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The decimal digits text begins with from offset on (possibly none).
std::string LeadingDigits(const std::string& text, size_t offset) {
  size_t end = offset;
  while (end < text.size() && IsDigit(text[end])) ++end;
  return text.substr(offset, end - offset);
}

}  // namespace

std::optional<std::string> ModernFeatureText(const std::string& version) {
  std::string digits = LeadingDigits(version, 0);
  if (digits.empty()) return std::nullopt;
  if (digits == "1" && version.size() > 1 && version[1] == '.') return std::nullopt;
  return digits;
}

std::optional<int> JavaFeatureVersion(const std::string& version) {
  std::optional<std::string> feature = ModernFeatureText(version);
  if (!feature) {
    if (version.rfind("1.", 0) != 0) return std::nullopt;
    feature = LeadingDigits(version, 2);
    if (feature->empty()) return std::nullopt;
  }
  // Nine digits fit an int whatever they say; a longer run names no Java release.
  if (feature->size() > 9) return std::nullopt;
  return std::atoi(feature->c_str());
}
