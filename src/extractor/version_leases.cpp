#include "extractor/version_leases.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "extractor/jre_setup.h"
#include "extractor/temp_folders.h"
#include "extractor/version_folders.h"
#include "util/file_ops.h"
#include "util/logging.h"

namespace {

// The leased folders, open for the life of the process: never destroyed, since the run ends with
// _exit while other threads still run (extractor/run_end.h).
std::vector<Folder>& Leases() {
  static std::vector<Folder>* leases = new std::vector<Folder>();
  return *leases;
}

bool SameFolder(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct VersionEntry {
  std::string entry;
  int64_t version = 0;
};

// Moves entry (and its bundle, when there is one) into a new temporary folder and empties that.
// The exclusive lock on the opened entry is held throughout, by the caller.
[[nodiscard]] bool RemoveVersion(const Folder& master, const std::string& entry) {
  std::string temp_name;
  std::optional<Folder> temp = MakeTempFolder(master, &temp_name);
  if (!temp) return false;
  // The bundle first: an entry left without it is a JRE the next start finds broken, a bundle
  // left without its entry one that nothing ever picks.
  const std::string bundle = entry + kJreBundleSuffix;
  int err = 0;
  if (master.Stat(bundle))
    err = master.Rename(bundle, *temp, bundle, platform::RenameMode::kNoReplace);
  if (err == 0) err = master.Rename(entry, *temp, entry, platform::RenameMode::kNoReplace);
  if (err != 0) {
    LogMessage("[Extractor] Could not move %s away: %s\n", master.PathOf(entry).c_str(),
               strerror(err));
  }
  // What cannot be removed stays in a temporary folder, which a later run removes.
  (void)DeleteFolder(*temp);
  temp.reset();
  (void)master.RemoveEmptyFolder(temp_name);
  return err == 0;
}

}  // namespace

bool LeaseVersionFolder(const Folder& master, const std::string& entry) {
  int err = 0;
  std::optional<Folder> folder = master.OpenChild(entry, &err);
  if (!folder) {
    LogMessage("[Extractor] Cannot lease %s: %s\n", master.PathOf(entry).c_str(), strerror(err));
    return false;
  }
  if (flock(folder->fd(), LOCK_SH | LOCK_NB) != 0) {
    LogMessage("[Extractor] Cannot lease %s: %s\n", master.PathOf(entry).c_str(),
               errno == EWOULDBLOCK ? "it is being removed" : strerror(errno));
    return false;
  }
  std::optional<struct stat> opened = folder->StatSelf();
  std::optional<struct stat> named = master.Stat(entry);
  if (!opened || !named || !SameFolder(*opened, *named)) {
    LogMessage("[Extractor] Cannot lease %s: it was moved away\n", master.PathOf(entry).c_str());
    return false;
  }
  Leases().push_back(std::move(*folder));
  return true;
}

std::vector<std::string> PruneVersions(const Folder& master, const std::string& component_name) {
  std::vector<VersionEntry> installed;
  for (const std::string& entry : master.List()) {
    if (!FolderNameMatches(entry, component_name)) continue;
    const int64_t version = FolderVersion(entry);
    std::optional<struct stat> st = master.Stat(entry);
    if (version < 0 || !st || !S_ISDIR(st->st_mode)) continue;
    if (!UntrustedReason(master, entry, geteuid()).empty()) continue;
    installed.push_back({entry, version});
  }
  std::vector<int64_t> versions;
  for (const VersionEntry& i : installed) versions.push_back(i.version);
  std::sort(versions.begin(), versions.end(), std::greater<int64_t>());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  std::vector<std::string> removed;
  if (versions.size() <= kKeptVersions) return removed;
  const int64_t lowest_kept = versions[kKeptVersions - 1];
  for (const VersionEntry& i : installed) {
    if (i.version >= lowest_kept) continue;
    std::optional<Folder> folder = master.OpenChild(i.entry);
    if (!folder) continue;
    if (flock(folder->fd(), LOCK_EX | LOCK_NB) != 0) {
      LogMessage("[Extractor] Keeping the older version %s: a running copy uses it\n",
                 master.PathOf(i.entry).c_str());
      continue;
    }
    if (RemoveVersion(master, i.entry)) {
      LogMessage("[Extractor] Removed the older version %s (the newest %zu of %s stay)\n",
                 master.PathOf(i.entry).c_str(), kKeptVersions, component_name.c_str());
      removed.push_back(i.entry);
    }
  }
  return removed;
}
