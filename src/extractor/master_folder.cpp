#include "extractor/master_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "extractor/home.h"
#include "extractor/install_tree.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

using install_tree::EndsWith;
using install_tree::LogModeChange;
using install_tree::MoveAsideUntrusted;
using install_tree::User;

constexpr const char* kSystemSharedDir = "/Library/Application Support";
constexpr char kHomeLevels[] = "/Library/Application Support";
constexpr mode_t kLibraryMode = 0700;
constexpr mode_t kSharedFolderMode = 0755;
constexpr mode_t kSharedStateAllUsersMode = 01777;
constexpr mode_t kUnrestrictedUserMode = 0700;
constexpr char kUnrestrictedName[] = "unrestricted";

// A level on the way to the master folder (or the master folder itself) that the run may use:
// owned by the user or by root, and private, or sticky when root's (as /tmp). One of the user's
// own that others may write is made private here. False, after the alert, when it may not be
// used.
bool UsableLevel(const Folder& level, const char* tag, mode_t private_mode) {
  std::optional<struct stat> st = level.StatSelf();
  if (!st || !S_ISDIR(st->st_mode)) {
    LogAlert("%s %s cannot be looked at. Cannot run!\n", tag, level.path().c_str());
    return false;
  }
  const bool others_write = (st->st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (st->st_uid == User() && others_write) {
    const mode_t mode = (st->st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH | S_ISVTX)) |
                        (private_mode & 0700);
    LogMessage("%s %s could be written by group or others; making it private\n", tag,
               level.path().c_str());
    LogModeChange(level.path(), mode);
    if (level.SetMode(mode) != 0) {
      LogAlert("%s Unable to make %s private: %s. Cannot run!\n", tag, level.path().c_str(),
               strerror(errno));
      return false;
    }
    return true;
  }
  if (st->st_uid == User() || (st->st_uid == 0 && (!others_write || (st->st_mode & S_ISVTX)))) {
    return true;
  }
  LogAlert("%s %s is not this user's own folder (%s). Cannot run!\n", tag, level.path().c_str(),
           TrustProblem(*st, User(), true).c_str());
  return false;
}

// Opens the level name of parent, making it with mode when missing and create is set. *missing
// when it is not there and was not made. A link there is refused, not removed: it is the user's
// own home, and the install tree is never made through a link.
[[nodiscard]] std::optional<Folder> OpenHomeLevel(const Folder& parent, const std::string& name,
                                                  mode_t mode, bool create, const char* tag,
                                                  bool* missing) {
  const std::string path = parent.PathOf(name);
  int err = 0;
  std::optional<struct stat> st = parent.Stat(name, &err);
  if (st && S_ISLNK(st->st_mode)) {
    LogAlert("%s %s is a link; the install tree is never made through a link. Cannot run!\n", tag,
             path.c_str());
    return std::nullopt;
  }
  std::optional<Folder> level = parent.OpenChild(name, &err);
  if (!level && err == ENOENT && create) {
    level = parent.CreateChild(name, mode, &err);
    if (level) LogModeChange(path, mode);
    // Another run made it in the meantime: it is opened as if it had been there.
    if (!level && err == EEXIST) level = parent.OpenChild(name, &err);
  }
  if (!level && err == ENOENT && !create) {
    *missing = true;
    return std::nullopt;
  }
  if (!level) {
    LogAlert("%s Unable to create %s: %s. Cannot run!\n", tag, path.c_str(), strerror(err));
    return std::nullopt;
  }
  if (!UsableLevel(*level, tag, mode)) return std::nullopt;
  return level;
}

}  // namespace

bool InstallsForAllUsers(const std::string& install_type) {
  return install_type == "perm_all";
}

std::string SharedDir(const std::string& install_type, const std::optional<std::string>& home) {
  if (InstallsForAllUsers(install_type)) {
    LogMessage("Permanent install for all users\n");
    return kSystemSharedDir;
  }
  if (install_type == "perm_user") {
    LogMessage("Permanent install for current user\n");
  } else {
    LogMessage("Temporary install\n");
  }
  std::string home_dir = home ? *home : HomeFolder().value_or("");
  LogMessage("HomeDir is %s\n", home_dir.c_str());
  return PathJoin(home_dir, {"Library", "Application Support"});
}

MasterOutcome OpenMasterFolder(const std::string& shared, const std::string& master,
                               const std::string& install_type, bool create,
                               const char* component_tag, std::optional<Folder>* opened) {
  const bool all_users = InstallsForAllUsers(install_type);
  bool missing = false;
  std::optional<Folder> shared_folder;
  if (all_users) {
    // The system's folder: never made, and what it holds is the installing account's.
    int err = 0;
    shared_folder = Folder::OpenResolved(shared, &err);
    if (!shared_folder) return MasterOutcome::kMissing;
    if (!UsableLevel(*shared_folder, component_tag, kSharedFolderMode)) {
      return MasterOutcome::kRefused;
    }
  } else {
    std::string home = shared;
    if (EndsWith(home, kHomeLevels)) home.resize(home.size() - strlen(kHomeLevels));
    int err = 0;
    std::optional<Folder> home_folder = Folder::OpenResolved(home.empty() ? "/" : home, &err);
    if (!home_folder) {
      LogAlert("%s The home folder %s cannot be opened: %s. Cannot run!\n", component_tag,
               home.c_str(), strerror(err));
      return MasterOutcome::kRefused;
    }
    std::optional<Folder> library =
        OpenHomeLevel(*home_folder, "Library", kLibraryMode, create, component_tag, &missing);
    if (library) {
      shared_folder = OpenHomeLevel(*library, "Application Support", kSharedFolderMode, create,
                                    component_tag, &missing);
    }
    if (!shared_folder) return missing ? MasterOutcome::kMissing : MasterOutcome::kRefused;
  }

  const size_t slash = master.rfind('/');
  const std::string name = slash == std::string::npos ? master : master.substr(slash + 1);
  int err = 0;
  std::optional<struct stat> st = shared_folder->Stat(name, &err);
  if (st && S_ISLNK(st->st_mode)) {
    LogMessage("%s %s is a link; removing it (never following it)\n", component_tag,
               master.c_str());
    // A link that stays makes the master folder's creation below fail, which says why.
    (void)shared_folder->RemoveFile(name);
    st.reset();
    err = ENOENT;
  }
  if (st && !S_ISDIR(st->st_mode)) {
    LogAlert("%s %s is not a folder. Cannot run!\n", component_tag, master.c_str());
    return MasterOutcome::kRefused;
  }
  std::optional<Folder> folder;
  if (st) {
    folder = shared_folder->OpenChild(name, &err);
  } else if (err == ENOENT && create) {
    folder = shared_folder->CreateChild(name, kSharedFolderMode, &err);
    if (folder) LogModeChange(master, kSharedFolderMode);
    // Another run made it in the meantime: it is opened as if it had been there.
    if (!folder && err == EEXIST) folder = shared_folder->OpenChild(name, &err);
    // An install for every user is made by the elevated preparation run; any other run that
    // cannot make the folder finds nothing installed and says so where it would install.
    if (!folder && all_users) return MasterOutcome::kMissing;
  } else if (err == ENOENT) {
    return MasterOutcome::kMissing;
  }
  if (!folder) {
    LogAlert("%s Unable to create %s: %s. Cannot run!\n", component_tag, master.c_str(),
             strerror(err));
    return MasterOutcome::kRefused;
  }
  if (!UsableLevel(*folder, component_tag, kSharedFolderMode)) return MasterOutcome::kRefused;
  *opened = std::move(folder);
  return MasterOutcome::kOpen;
}

mode_t SharedStateMode(bool all_users) {
  return all_users ? kSharedStateAllUsersMode : kFolderMode;
}

mode_t UnrestrictedMode(bool all_users) {
  return all_users ? kSharedStateAllUsersMode : kUnrestrictedUserMode;
}

void EnsureMasterSubfolders(const Folder& master, bool all_users) {
  for (const char* sub : {"logs", "QNApps", "QNAppsSharedConfig"}) {
    const mode_t mode =
        strcmp(sub, "QNAppsSharedConfig") == 0 ? kFolderMode : SharedStateMode(all_users);
    std::optional<struct stat> st = master.Stat(sub);
    if (st && S_ISDIR(st->st_mode) && st->st_uid != User() && st->st_uid != 0) {
      // Logged when it fails; the folder then stays as it stands, and no mode is given to it
      // below, where only the user's own folders are changed.
      (void)MoveAsideUntrusted(master, sub);
    }
    bool created = false;
    int err = 0;
    std::optional<Folder> folder = EnsureOwnFolder(master, sub, mode, &created, &err);
    if (!folder) {
      LogMessage("[Extractor] Unable to create %s: %s\n", master.PathOf(sub).c_str(),
                 strerror(err));
      continue;
    }
    std::optional<struct stat> now = folder->StatSelf();
    if (created || !now || now->st_uid != User()) continue;
    const bool others_write = (now->st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool wants_sticky = (mode & S_ISVTX) != 0;
    if ((others_write && !wants_sticky) || (wants_sticky && (now->st_mode & 07777) != mode)) {
      LogModeChange(folder->path(), mode);
      if (int err = folder->SetMode(mode); err != 0) {
        LogMessage("[Extractor] Unable to change the mode of %s: %s\n", folder->path().c_str(),
                   strerror(err));
      }
    }
  }
}

void EnsureMasterSubfolders(const std::string& master_folder) {
  std::optional<Folder> master = Folder::Open(master_folder);
  if (!master) {
    LogMessage("[Extractor] Unable to open %s: %s\n", master_folder.c_str(), strerror(errno));
    return;
  }
  EnsureMasterSubfolders(*master, false);
}

std::optional<Folder> EnsureUnrestrictedFolder(const Folder& folder, bool all_users) {
  LogMessage("[Extractor] Creating unrestricted directory under %s\n", folder.path().c_str());
  const std::string path = folder.PathOf(kUnrestrictedName);
  std::optional<struct stat> st = folder.Stat(kUnrestrictedName);
  if (st && !S_ISDIR(st->st_mode)) {
    LogMessage("[Extractor] %s is not a folder; replacing it\n", path.c_str());
    // One that stays makes the folder's creation below fail, which says why.
    (void)folder.RemoveFile(kUnrestrictedName);
  } else if (st && st->st_uid != User() && st->st_uid != 0) {
    LogMessage("[Extractor] %s is another user's; replacing it\n", path.c_str());
    // Another user's folder is never taken for ours: when it can neither go nor be moved aside
    // (logged), there is no unrestricted folder.
    if (folder.RemoveTree(kUnrestrictedName) != 0 &&
        !MoveAsideUntrusted(folder, kUnrestrictedName)) {
      return std::nullopt;
    }
  }
  const mode_t mode = UnrestrictedMode(all_users);
  bool created = false;
  int err = 0;
  std::optional<Folder> unrestricted =
      EnsureOwnFolder(folder, kUnrestrictedName, mode, &created, &err);
  if (!unrestricted) {
    LogMessage("[Extractor] Unable to create %s: %s\n", path.c_str(), strerror(err));
    return std::nullopt;
  }
  if (!created) LogModeChange(path, mode);
  // Set whether or not it existed: an older run may have left it open to everyone.
  if (int mode_err = unrestricted->SetMode(mode); mode_err != 0) {
    LogMessage("[Extractor] Unable to change the mode of %s: %s\n", path.c_str(),
               strerror(mode_err));
  }
  return unrestricted;
}

bool EnsureUnrestrictedFolder(const std::string& folder) {
  std::optional<Folder> opened = Folder::Open(folder);
  if (!opened) {
    LogMessage("[Extractor] Creating unrestricted directory under %s\n", folder.c_str());
    LogMessage("[Extractor] Unable to open %s: %s\n", folder.c_str(), strerror(errno));
    return false;
  }
  return EnsureUnrestrictedFolder(*opened, false).has_value();
}
