// A path that reaches an entry through an open folder descriptor rather than through the names
// that lead to the folder: for a program that only takes a path (the JVM's class-data archive
// options) but must create or read a file in a folder that this process checked and opened,
// where another local user could rename or replace a folder on the way between the check and
// the program's open.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The path of name directly inside the folder open as dir_fd, valid in this process and in a
// child that inherits the descriptor at the same number; nullopt when the platform has no such
// path.
[[nodiscard]] std::optional<std::string> PathThroughDescriptor(int dir_fd, const std::string& name);

}  // namespace platform
