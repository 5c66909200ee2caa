// Small steps that the install-location files share: the running user, listings of an opened
// folder, the log line of a mode change, and moving another user's entry out of the way. Every
// one works on descriptors relative to an opened folder (util/folder.h), never following a link,
// and keeps no state.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/folder.h"

namespace install_tree {

// The user the install tree belongs to: the effective user id.
uid_t User();

// The entry names of the folder open as fd, in the order the system lists them, without "."
// and ".."; *listed (may be null) says whether it could be listed.
std::vector<std::string> ListedNames(int fd, bool* listed = nullptr);

// Entries a listing returns, "." and ".." included; 0 when the folder cannot be listed.
long CountEntries(int fd);
long CountEntries(const std::string& folder);

// The "[ChMod]" log line of giving path mode.
void LogModeChange(const std::string& path, mode_t mode);

bool EndsWith(const std::string& text, const std::string& end);

// Moves the entry name of master out of the way under a name that no rule ever picks.
[[nodiscard]] bool MoveAsideUntrusted(const Folder& master, const std::string& name);

}  // namespace install_tree
