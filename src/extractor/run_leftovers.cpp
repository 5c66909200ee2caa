#include "extractor/run_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>

#include "util/folder.h"
#include "util/logging.h"

namespace {

constexpr char kVersionFolderPrefix[] = "Quillon-";
constexpr char kLaunchPropertiesPrefix[] = "QNLaunchProperties-";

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
      if (st->st_mtim.tv_sec >= ended_before) continue;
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
