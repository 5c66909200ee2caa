/*
 * Helpers for work on an install tree: listing and counting a folder's entries, logging a mode
 * change and moving an entry out of the way. Both CountEntries go through ListedNames, the one for
 * a path opening a descriptor first. Nothing is kept between calls.
 */
#include "extractor/install_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/unique_fd.h"
#include "util/logging.h"

namespace install_tree {

namespace {

std::string ModeText(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

uid_t User() {
  return geteuid();
}

std::vector<std::string> ListedNames(int fd, bool* listed) {
  std::vector<std::string> names;
  // Opened anew because fdopendir takes over its descriptor and a duplicate would share the read
  // position; the caller's fd stays usable.
  int listing_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* raw = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
  if (listed) *listed = raw != nullptr;
  if (!raw) {
    if (listing_fd >= 0) close(listing_fd);
    return names;
  }
  platform::UniqueDir listing(raw);
  while (dirent* entry = listing.Next()) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  return names;
}

long CountEntries(int fd) {
  bool listed = false;
  std::vector<std::string> names = ListedNames(fd, &listed);
  // The 2 stands for . and .., which ListedNames leaves out: an empty folder gives 2, so 0 means
  // it could not be listed.
  return listed ? static_cast<long>(names.size()) + 2 : 0;
}

long CountEntries(const std::string& folder) {
  platform::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd ? CountEntries(fd.get()) : 0;
}

void LogModeChange(const std::string& path, mode_t mode) {
  LogMessage("[ChMod] Executing chmod %s \"%s\"\n", ModeText(mode).c_str(), path.c_str());
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a shorter text.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

[[nodiscard]] bool MoveAsideUntrusted(const Folder& master, const std::string& name) {
  const std::string aside =
      "Untrusted." + name + "." + std::to_string(time(nullptr)) + "." + std::to_string(getpid());
  // A rename within master leaves the entry's contents untouched and frees its old name for a new
  // one.
  if (int err = master.Rename(name, master, aside); err != 0) {
    LogMessage("[Extractor] Could not move %s out of the way: %s\n", master.PathOf(name).c_str(),
               strerror(err));
    return false;
  }
  LogMessage("[Extractor] %s is not this user's own; moved it aside to %s\n",
             master.PathOf(name).c_str(), master.PathOf(aside).c_str());
  return true;
}

}  // namespace install_tree
