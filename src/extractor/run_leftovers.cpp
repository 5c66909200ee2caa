#include "extractor/run_leftovers.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>

#include "platform/file_system.h"
#include "util/file_ops.h"
#include "util/folder.h"
#include "util/logging.h"

namespace {

constexpr char kVersionFolderPrefix[] = "Quillon-";
constexpr char kLaunchPropertiesPrefix[] = "QNLaunchProperties-";
constexpr char kTempFolderPrefix[] = "QuillonTemp-";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

size_t RemoveEndedLaunchProperties(const std::string& master) {
  std::optional<Folder> folder = Folder::Open(master);
  if (!folder) return 0;
  const uid_t user = geteuid();
  const time_t ended_before =
      time(nullptr) -
      std::chrono::duration_cast<std::chrono::seconds>(kEndedLaunchPropertiesAge).count();
  size_t removed = 0;
  for (const std::string& entry : folder->List()) {
    if (!StartsWith(entry, kVersionFolderPrefix)) continue;
    // OpenChild refuses links: a version folder's name that leads elsewhere is passed over.
    std::optional<Folder> version = folder->OpenChild(entry);
    std::optional<Folder> unrestricted =
        version ? version->OpenChild("unrestricted") : std::nullopt;
    if (!unrestricted) continue;
    for (const std::string& name : unrestricted->List()) {
      if (!StartsWith(name, kLaunchPropertiesPrefix)) continue;
      std::optional<struct stat> st = unrestricted->Stat(name);
      if (!st || !S_ISREG(st->st_mode) || st->st_uid != user) continue;
      if (platform::ModifiedTime(*st).tv_sec >= ended_before) continue;
      if (unrestricted->RemoveTree(name) == 0) ++removed;
    }
  }
  if (removed > 0) {
    LogMessage("[Extractor] Removed %zu launch properties files of ended runs\n", removed);
  }
  return removed;
}

void RemoveLeftoversOfEndedRuns(const std::string& master) {
  RemoveOldLogFiles(master);
  RemoveEndedLaunchProperties(master);
}

size_t RemoveLeftoverTempFolders(const Folder& master) {
  size_t removed = 0;
  for (const std::string& entry : master.List()) {
    if (!StartsWith(entry, kTempFolderPrefix)) continue;
    const std::string problem = UntrustedReason(master, entry, geteuid());
    if (!problem.empty()) {
      LogMessage("[Extractor] Leaving the temporary folder %s alone: %s\n",
                 master.PathOf(entry).c_str(), problem.c_str());
      continue;
    }
    // OpenChild refuses links: what is emptied is the folder that was checked.
    std::optional<Folder> left = master.OpenChild(entry);
    // An update that downloads without the install lock holds its folder locked until it ends.
    if (left && flock(left->fd(), LOCK_EX | LOCK_NB) != 0) {
      LogMessage("[Extractor] Leaving the temporary folder %s alone: a running update fills it\n",
                 master.PathOf(entry).c_str());
      continue;
    }
    // What cannot be emptied keeps the folder, and the removal below says so.
    if (left) (void)DeleteFolder(*left);
    if (master.RemoveEmptyFolder(entry) == 0) {
      LogMessage("[Extractor] Removed the temporary folder %s of a run that ended early\n",
                 master.PathOf(entry).c_str());
      ++removed;
    } else {
      LogMessage("[Extractor] Could not remove the temporary folder %s\n",
                 master.PathOf(entry).c_str());
    }
  }
  return removed;
}
