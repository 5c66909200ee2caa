// The folders the packager keeps for its user across runs: the configuration folder, where the
// signing keys live, and the cache folder, where the JREs it made wait for the next pack.
//
//   configuration: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config
//   cache:         $XDG_CACHE_HOME when it is an absolute path, else ~/.cache
//   (~ is $HOME when absolute, else the user database's home folder)
//
// What is kept there is read back as the user's own, so it is reached through descriptors, one
// level at a time, never through a link, and only below folders nobody else can change.
// Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "util/folder.h"

namespace pack {

// The two folders' paths. Throw std::runtime_error when the user has no home folder to put
// them in.
std::string ConfigHome();
std::string CacheHome();

// A folder of the user's own at base/levels[0]/levels[1]/..., for example
// ConfigHome()/quillon/keys. base itself is created (with its missing parents, mode 0700) when it
// is missing; it may belong to the user or root and, when others may write in it, must be sticky.
// Each level below it is opened without following a link, or with create made with mode 0700
// (exclusively: an existing name is opened, never replaced), and must belong to the user or root
// and be writable by nobody else. Returns the last level, or nullopt with *problem saying which
// path is wrong and why ("/x/quillon is a link", "... belongs to user 1001").
std::optional<Folder> OpenUserFolder(const std::string& base,
                                     const std::vector<std::string>& levels, bool create,
                                     std::string* problem);

// Why st is not private to the user: a link, not a folder (or not a regular file, as folder says),
// another owner, or any access for group or others; empty when it is private (mode 0700 / 0600).
std::string PrivacyProblem(const struct stat& st, bool folder);

}  // namespace pack
