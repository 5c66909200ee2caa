// The file manager's move. On macOS this is NSFileManager's moveItemAtPath:toPath:error:; here
// it is a rename between two opened folders, and across file systems a copy that keeps modes
// (files, folders and links, links copied as links) followed by removal of the source. Every
// step works on descriptors relative to the two folders and never follows a link: a link is
// itself what is moved, copied or removed.
#pragma once

#include <string>

namespace platform {

// Moves from_name of the folder open as from_dir to to_name of the folder open as to_dir. Where
// rename(2) would replace the target (a file, or an empty folder), the cross-file-system copy
// replaces it too; anything else already at the target makes the move fail. On failure returns
// false, writes a readable description naming from_path and to_path (the two entries' paths,
// for the text only) to *error (when given), leaves the source in place and removes whatever
// part of the copy was made. Any thread; no shared state.
[[nodiscard]] bool MoveItemAt(int from_dir, const std::string& from_name, int to_dir,
                              const std::string& to_name, const std::string& from_path,
                              const std::string& to_path, std::string* error);

// MoveItemAt for two paths: the folders above the two last components are resolved as the
// system resolves them; the last components themselves are never followed.
[[nodiscard]] bool MoveItem(const std::string& source, const std::string& target,
                            std::string* error);

}  // namespace platform
