/*
 * Names, picks and replaces the version folders of a component inside one master folder. An
 * install asks VersionFolderName for an entry name it may take and hands the finished temporary
 * folder to MoveIntoPlace; a later run finds the result again with PickFolder, which reads
 * component and version back out of the entry name. The three agree only through that name's
 * layout, so a change to it must be made in the naming and in the parsing together. Nothing is
 * remembered between calls: the state is what the master folder holds.
 */
#include "extractor/version_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <vector>

#include "archive/record_stream.h"
#include "extractor/install_tree.h"
#include "extractor/temp_folders.h"
#include "util/file_ops.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

using install_tree::EndsWith;
using install_tree::ListedNames;
using install_tree::User;

constexpr char kPluginSuffix[] = ".plugin";
// Names tried beside a version folder that is not the user's own.
constexpr int kBesideNames = 1000;

// Whether a new install may take the name in master: free, or held by something it replaces (a
// link or a file, which MoveIntoPlace removes, or a folder of the user's own).
bool NameUsableForInstall(const Folder& master, const std::string& name, std::string* why) {
  // Only ENOENT proves the name free; after any other error it counts as taken, since what holds
  // it is unknown.
  int err = 0;
  std::optional<struct stat> st = master.Stat(name, &err);
  if (!st) return err == ENOENT;
  if (!S_ISDIR(st->st_mode)) return true;
  *why = UntrustedReason(master, name, User());
  return why->empty();
}

}  // namespace

// This is always the plain name. An install that had to go beside a foreign folder, under "-1" or
// higher, is not at this path; PickFolder finds it.
std::string VersionFolderPath(const std::string& folder, const std::string& name,
                              const std::string& version) {
  return PathJoin(folder, {"Quillon-" + name + "-" + version + "-complete"});
}

std::string VersionFolderName(const Folder& master, const std::string& name,
                              const std::string& version, bool bundle) {
  const std::string base = "Quillon-" + name + "-" + version + "-complete";
  std::string candidate = base;
  for (int n = 0; n < kBesideNames; ++n) {
    candidate = n == 0 ? base : base + "-" + std::to_string(n);
    std::string why;
    // Folder and bundle must be usable under the same number, because PickFolder looks for the
    // bundle at exactly the entry name plus ".plugin".
    if (NameUsableForInstall(master, candidate, &why) &&
        (!bundle || NameUsableForInstall(master, candidate + kPluginSuffix, &why))) {
      return candidate;
    }
    LogMessage("[Extractor] %s is not this user's own (%s); installing beside it\n",
               master.PathOf(candidate).c_str(), why.c_str());
  }
  return candidate;
}

bool FolderNameMatches(const std::string& entry, const std::string& component) {
  // A bundle such as "Quillon-Java17-170015-complete.plugin" carries the same name and version as
  // its folder, and would otherwise compete with it.
  if (EndsWith(entry, kPluginSuffix)) return false;
  size_t first = entry.find('-');
  if (first == std::string::npos) return false;
  size_t second = entry.find('-', first + 1);
  if (second == std::string::npos) return false;
  return entry.compare(first + 1, second - first - 1, component) == 0 &&
         second - first - 1 == component.size();
}

int64_t FolderVersion(const std::string& entry) {
  size_t first = entry.find('-');
  // A failed search is passed along as npos: npos + 1 wraps to 0 and would restart the search at
  // the beginning. In "Quillon-Java17-170015-complete-1" the dashes found are at 7, 14 and 21, so
  // the version is the six characters from 15, 170015; the "-1" is not read.
  size_t second = first == std::string::npos ? first : entry.find('-', first + 1);
  size_t third = second == std::string::npos ? second : entry.find('-', second + 1);
  if (third == std::string::npos) return -1;
  return TextToLong(entry.substr(second + 1, third - second - 1).c_str());
}

std::optional<std::string> PickFolder(const Folder& folder, const std::string& component) {
  std::optional<struct stat> self = folder.StatSelf();
  // Whoever can write to the folder itself can swap its entries, so it is checked before any of
  // them is considered.
  if (!self || !SafeParentFolder(*self, User())) {
    LogMessage("[PickFolder] Ignoring %s: %s\n", folder.path().c_str(),
               self ? TrustProblem(*self, User(), true).c_str() : "cannot be looked at");
    return std::nullopt;
  }
  bool listed = false;
  std::vector<std::string> names = ListedNames(folder.fd(), &listed);
  if (!listed) return std::nullopt;
  // A name without a version also yields -1, so the strict comparison below can never pick it.
  int64_t best = -1;
  std::optional<std::string> kept;
  for (const std::string& name : names) {
    if (name.size() <= 2) continue;
    if (!FolderNameMatches(name, component)) continue;
    int64_t version = FolderVersion(name);
    LogMessage("[PickFolder] Folder %s matches %s with version %" PRId64 "\n", name.c_str(),
               component.c_str(), version);
    struct stat st {};
    std::string problem = UntrustedReason(folder, name, User(), &st);
    if (problem.empty() && !S_ISDIR(st.st_mode)) problem = "not a folder";
    // A bundle is optional, but one that fails the checks rules out its entry too, and an older
    // version may then be picked.
    if (problem.empty() && folder.Stat(name + kPluginSuffix)) {
      struct stat bundle {};
      problem = UntrustedReason(folder, name + kPluginSuffix, User(), &bundle);
      if (problem.empty() && !S_ISDIR(bundle.st_mode)) problem = "its bundle is not a folder";
    }
    if (!problem.empty()) {
      LogMessage("[PickFolder] Ignoring %s: %s\n", name.c_str(), problem.c_str());
      continue;
    }
    // Strictly greater, so among equal versions the first listed stays.
    if (version > best) {
      best = version;
      kept = name;
      LogMessage("[PickFolder] Set latest to %" PRId64 " %s\n", version, name.c_str());
    }
  }
  if (best == -1) return std::nullopt;
  return kept;
}

std::optional<std::string> PickFolder(const std::string& folder, const std::string& component) {
  std::optional<Folder> opened = Folder::Open(folder);
  if (!opened) return std::nullopt;
  return PickFolder(*opened, component);
}

int MoveIntoPlace(const Folder& master, const std::string& temp, const std::string& folder) {
  std::optional<struct stat> st = master.Stat(folder);
  std::string aside;
  if (st && S_ISDIR(st->st_mode)) {
    // Asked before the rename, while the folder still stands under this name; the answer decides
    // further down whether it may be emptied.
    const std::string problem = UntrustedReason(master, folder, User());
    std::optional<Folder> made = MakeTempFolder(master, &aside);
    made.reset();
    // A folder replaces the empty folder just made under the new name in one step.
    if (!aside.empty() &&
        master.Rename(folder, master, aside, platform::RenameMode::kReplace) == 0) {
      LogMessage("[Extractor] Moved the existing %s aside to %s\n", master.PathOf(folder).c_str(),
                 master.PathOf(aside).c_str());
    } else if (!aside.empty()) {
      // Empty and just made: nothing is lost when it stays, and the next run removes it.
      (void)master.RemoveEmptyFolder(aside);
      aside.clear();
    }
    // From here on, a non-empty aside means a folder of the user's own that must be either put
    // back or deleted.
    if (!aside.empty() && !problem.empty()) {
      // Not the user's own: left where it now is, never emptied.
      LogMessage("[Extractor] %s is not this user's own (%s); it is left there\n",
                 master.PathOf(aside).c_str(), problem.c_str());
      aside.clear();
    }
  } else if (st) {
    LogMessage("[Extractor] Removing %s, which is not a folder\n", master.PathOf(folder).c_str());
    // One that stays makes the move fail, which says why.
    (void)master.RemoveFile(folder);
  }
  const int moved = RenameWithFallback(master, temp, master, folder);
  if (aside.empty()) return moved;
  // The old folder is deleted only after the new one holds the name. Whether or not putting it
  // back works, the caller gets the error of the move.
  if (moved != 0) {
    // The version installed before keeps its name: a failed move takes nothing away.
    if (int err = master.Rename(aside, master, folder); err != 0) {
      LogMessage("[Extractor] Could not move %s back to %s: %s\n", master.PathOf(aside).c_str(),
                 master.PathOf(folder).c_str(), strerror(err));
    } else {
      LogMessage("[Extractor] Moved %s back to %s\n", master.PathOf(aside).c_str(),
                 master.PathOf(folder).c_str());
    }
    return moved;
  }
  std::optional<Folder> replaced = master.OpenChild(aside);
  // What cannot be emptied keeps the folder, and the removal below says so.
  if (replaced) (void)DeleteFolder(*replaced);
  replaced.reset();
  if (master.RemoveEmptyFolder(aside) == 0) {
    LogMessage("[Extractor] Removed the replaced folder %s\n", master.PathOf(aside).c_str());
  } else {
    LogMessage("[Extractor] Could not remove the replaced folder %s\n",
               master.PathOf(aside).c_str());
  }
  // The new version is in place, so a leftover of the old one does not make the install fail.
  return 0;
}

int MoveIntoPlace(const std::string& master, const std::string& temp, const std::string& folder) {
  std::optional<Folder> opened = Folder::Open(master);
  if (!opened) {
    // Saved first, because logging may change errno.
    const int err = errno;
    LogMessage("[Extractor] Unable to open %s: %s\n", master.c_str(), strerror(err));
    return err;
  }
  // Only the last component is kept, "/a/b/x" becoming "x", so temp and folder must both lie
  // directly in master. A path ending in "/" would give an empty name.
  auto last = [](const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  return MoveIntoPlace(*opened, last(temp), last(folder));
}
