// The launch property list: every static and dynamic property of a run, collected for the Java
// side. One byte buffer of strings, each ended by a NUL, alternately a key and its value, with one
// extra NUL after the last string: a well-formed list ends in two NUL bytes, and the empty list is
// two NUL bytes. Keys are "qnstat_" or "qndyna_" followed by the property name. An empty string is
// never stored: it becomes the one-byte string 0x04, so an empty value cannot end the list early.
//
// The buffer's capacity is set by its creator, and it bounds what the dynamic properties (from
// the params file, which nobody signs) and plain strings may take: such an addition that does
// not fit is refused with a log line and leaves the list as it was; a property (key and value) is
// added whole or not at all. A static property (the build's own, the signature key among them)
// is never refused: when it does not fit, the buffer grows to take it, so however much the
// dynamic properties took, every static one reaches the Java side (which reads the file's
// length, not a fixed size). A list is used by one thread at a time (the runner thread).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kLaunchPropsCapacity = 200000;

struct LaunchProps {
  std::vector<char> bytes;  // the whole buffer; its size is the capacity
};

// A list of capacity zero bytes (the empty list). Capacities below 2 are raised to 2.
LaunchProps LaunchPropsCreate(size_t capacity = kLaunchPropsCapacity);

// A copy of the list in a buffer of its length plus extra bytes, zero beyond the copied list, so
// that more properties can be added to the copy while the list it came from stays as it is.
LaunchProps LaunchPropsCopy(const LaunchProps& list, size_t extra);

// Offset of the first of the first two consecutive NUL bytes: 0 for the empty list, 3 for the
// strings a and b. A buffer without two consecutive NULs (never made by these functions) gives
// its capacity.
size_t LaunchPropsLength(const LaunchProps& list);

// Appends text as a new string (0x04 for an empty text); the text ends at its first NUL, if any.
// Returns 0, or -1 when it does not fit (the list is unchanged).
[[nodiscard]] int LaunchPropsAppend(LaunchProps* list, const std::string& text);

// Appends text to the last string of the list, over the NUL that ended it. An empty text changes
// nothing. Returns 0, or -1 when it does not fit (the list is unchanged).
[[nodiscard]] int LaunchPropsAppendToLast(LaunchProps* list, const std::string& text);

// Adds the key "qnstat_" + name and the value, growing the buffer when the pair does not fit.
// Returns 0.
int AddStaticProperty(LaunchProps* list, const std::string& name, const std::string& value);
// Adds the key "qndyna_" + name and the value. Returns 0, or -1 when the pair does not fit the
// buffer (nothing is added; logged).
int AddDynamicProperty(LaunchProps* list, const std::string& name, const std::string& value);

// The strings of the list in order (0x04 strings as they are stored), for readers of the list.
std::vector<std::string> LaunchPropsStrings(const LaunchProps& list);
