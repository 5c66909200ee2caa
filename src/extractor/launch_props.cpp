#include "extractor/launch_props.h"

#include <cstring>

#include "util/logging.h"

namespace {

constexpr char kEmptyMark = '\x04';

// The text as it will be stored: up to its first NUL, and the mark for an empty text.
std::string StoredText(const std::string& text) {
  std::string stored(text.c_str());
  if (stored.empty()) stored.assign(1, kEmptyMark);
  return stored;
}

// Where a new string starts: right after the NUL of the last string, or at 0 in the empty list.
size_t NewStringOffset(const LaunchProps& list) {
  size_t length = LaunchPropsLength(list);
  return length > 0 ? length + 1 : 0;
}

// Whether `needed` bytes (the strings and the two closing NULs) fit from offset on.
bool Fits(const LaunchProps& list, size_t offset, size_t needed) {
  return offset <= list.bytes.size() && needed <= list.bytes.size() - offset;
}

void WriteAt(LaunchProps* list, size_t offset, const std::string& text) {
  std::memcpy(list->bytes.data() + offset, text.data(), text.size());
  list->bytes[offset + text.size()] = '\0';
  list->bytes[offset + text.size() + 1] = '\0';
}

void LogRefused(const LaunchProps& list, const std::string& what) {
  LogMessage("[Extractor] Launch property list is full (%zu of %zu bytes used): not adding %s\n",
             LaunchPropsLength(list), list.bytes.size(), what.c_str());
}

enum class WhenFull { kRefuse, kGrow };

[[nodiscard]] int AddProperty(LaunchProps* list, const char* prefix, const std::string& name,
                              const std::string& value, WhenFull when_full) {
  std::string key = prefix + std::string(name.c_str());
  std::string stored_value = StoredText(value);
  size_t offset = NewStringOffset(*list);
  // key NUL value NUL NUL: checked as a whole so a refused property leaves no lone key behind.
  const size_t needed = key.size() + 1 + stored_value.size() + 2;
  if (!Fits(*list, offset, needed)) {
    if (when_full == WhenFull::kRefuse) {
      LogRefused(*list, key);
      return -1;
    }
    // The bytes past the list are all NUL, so the grown buffer is the same list.
    list->bytes.resize(offset + needed, '\0');
  }
  WriteAt(list, offset, key);
  WriteAt(list, offset + key.size() + 1, stored_value);
  return 0;
}

}  // namespace

LaunchProps LaunchPropsCreate(size_t capacity) {
  LaunchProps list;
  list.bytes.assign(capacity < 2 ? 2 : capacity, '\0');
  return list;
}

LaunchProps LaunchPropsCopy(const LaunchProps& list, size_t extra) {
  size_t length = LaunchPropsLength(list);
  LaunchProps copy = LaunchPropsCreate(length + extra);
  std::memcpy(copy.bytes.data(), list.bytes.data(), length);
  return copy;
}

size_t LaunchPropsLength(const LaunchProps& list) {
  const std::vector<char>& bytes = list.bytes;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == '\0' && bytes[i + 1] == '\0') return i;
  }
  return bytes.size();
}

int LaunchPropsAppend(LaunchProps* list, const std::string& text) {
  std::string stored = StoredText(text);
  size_t offset = NewStringOffset(*list);
  if (!Fits(*list, offset, stored.size() + 2)) {
    LogRefused(*list, stored);
    return -1;
  }
  WriteAt(list, offset, stored);
  return 0;
}

int LaunchPropsAppendToLast(LaunchProps* list, const std::string& text) {
  std::string stored(text.c_str());
  if (stored.empty()) return 0;
  size_t offset = LaunchPropsLength(*list);
  if (!Fits(*list, offset, stored.size() + 2)) {
    LogRefused(*list, stored);
    return -1;
  }
  WriteAt(list, offset, stored);
  return 0;
}

int AddStaticProperty(LaunchProps* list, const std::string& name, const std::string& value) {
  return AddProperty(list, "qnstat_", name, value, WhenFull::kGrow);
}

int AddDynamicProperty(LaunchProps* list, const std::string& name, const std::string& value) {
  return AddProperty(list, "qndyna_", name, value, WhenFull::kRefuse);
}

std::vector<std::string> LaunchPropsStrings(const LaunchProps& list) {
  std::vector<std::string> strings;
  size_t length = LaunchPropsLength(list);
  size_t start = 0;
  for (size_t i = 0; i <= length && length > 0; ++i) {
    if (i == length || list.bytes[i] == '\0') {
      strings.emplace_back(list.bytes.data() + start, i - start);
      start = i + 1;
    }
  }
  return strings;
}
