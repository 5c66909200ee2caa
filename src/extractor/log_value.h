// How the log shows a value that may be long (a property, a tail field, a splash image's
// Base64 text): whole when it is short, otherwise its first kLoggedValueChars characters followed
// by "...", so that one long value cannot flood the log. The wrapper and the launcher both show
// their values through it.
//
// No state; any thread.
#pragma once

#include <cstddef>
#include <string>

// The characters of a long value that the log shows.
constexpr size_t kLoggedValueChars = 99;

// value whole when it has at most longest_whole characters, else its first kLoggedValueChars
// characters and "...". Most values are shown whole up to kLoggedValueChars; the dynamic
// properties of the params file have always been shown whole up to 100.
std::string ValueForLog(const std::string& value, size_t longest_whole = kLoggedValueChars);
