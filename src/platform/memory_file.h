// A file that lives in memory only, for a program that writes its output to a path it is given
// (the JVM's application class-data archive, written as the Java program ends): written there,
// the output cannot fail for want of room on a disk, so a full disk never turns the program's
// end into a failure, and the caller decides afterwards whether there is room to keep it.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// A new, empty memory file open for reading and writing at a number of 3 or more, inherited by
// a child across exec at the same number (so a spawned program reaches it through
// PathOfMemoryFile too); an invalid descriptor, errno set, where the system cannot make one.
// name is a label for the system's own listings. Any thread.
[[nodiscard]] UniqueFd CreateMemoryFile(const char* name);

// The path by which a program opens the memory file open as fd (and truncates and writes it as
// it would a new file), valid in this process and in a child that inherits fd at the same
// number; nullopt when the platform has none.
[[nodiscard]] std::optional<std::string> PathOfMemoryFile(int fd);

}  // namespace platform
