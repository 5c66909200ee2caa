#include "extractor/locations.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "archive/record_stream.h"
#include "platform/environment.h"
#include "util/file_ops.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

constexpr const char* kSystemSharedDir = "/Library/Application Support";
constexpr char kHomeLevels[] = "/Library/Application Support";
constexpr mode_t kLibraryMode = 0700;
constexpr mode_t kSharedFolderMode = 0755;
constexpr mode_t kSharedStateAllUsersMode = 01777;
constexpr mode_t kUnrestrictedUserMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr char kUnrestrictedName[] = "unrestricted";
constexpr char kLockFolder[] = "QNApps";
constexpr char kLockName[] = "InstallLock";
constexpr char kPluginSuffix[] = ".plugin";
constexpr int kDefaultLockWaitMillis = 120 * 1000;
constexpr int kLockPollMillis = 50;
// Names tried by MakeTempFolder before it gives up: far more than runs or leftovers in one
// second, so only a folder stuffed on purpose exhausts them.
constexpr long kTempFolderNames = 1000;
// Names tried beside a version folder that is not the user's own.
constexpr int kBesideNames = 1000;

uid_t User() {
  return geteuid();
}

// The entry names of the folder open as fd, in the order the system lists them, without "."
// and "..".
std::vector<std::string> ListedNames(int fd, bool* listed = nullptr) {
  std::vector<std::string> names;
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

// Entries a listing returns, "." and ".." included; 0 when the folder cannot be listed.
long CountEntries(int fd) {
  bool listed = false;
  std::vector<std::string> names = ListedNames(fd, &listed);
  return listed ? static_cast<long>(names.size()) + 2 : 0;
}

long CountEntries(const std::string& folder) {
  platform::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd ? CountEntries(fd.get()) : 0;
}

std::string ModeText(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

void LogModeChange(const std::string& path, mode_t mode) {
  LogMessage("[ChMod] Executing chmod %s \"%s\"\n", ModeText(mode).c_str(), path.c_str());
}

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

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string TempFolderName(long seconds, long count) {
  char name[96];
  std::snprintf(name, sizeof name, "QuillonTemp-%ld-%ld-app", seconds, count);
  return name;
}

// Whether a new install may take the name in master: free, or held by something it replaces (a
// link or a file, which MoveIntoPlace removes, or a folder of the user's own).
bool NameUsableForInstall(const Folder& master, const std::string& name, std::string* why) {
  int err = 0;
  std::optional<struct stat> st = master.Stat(name, &err);
  if (!st) return err == ENOENT;
  if (!S_ISDIR(st->st_mode)) return true;
  *why = UntrustedReason(master, name, User());
  return why->empty();
}

// Moves the entry name of master out of the way under a name that no rule ever picks.
[[nodiscard]] bool MoveAsideUntrusted(const Folder& master, const std::string& name) {
  const std::string aside =
      "Untrusted." + name + "." + std::to_string(time(nullptr)) + "." + std::to_string(getpid());
  if (int err = master.Rename(name, master, aside); err != 0) {
    LogMessage("[Extractor] Could not move %s out of the way: %s\n", master.PathOf(name).c_str(),
               strerror(err));
    return false;
  }
  LogMessage("[Extractor] %s is not this user's own; moved it aside to %s\n",
             master.PathOf(name).c_str(), master.PathOf(aside).c_str());
  return true;
}

}  // namespace

std::optional<std::string> HomeFolder() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> storage(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  uid_t uid = getuid();
  if (getpwuid_r(uid, &entry, storage.data(), storage.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  const char* env_home = std::getenv("HOME");
  if (env_home != nullptr && env_home[0] == '/') {
    LogMessage("[Extractor] No home folder for user id %u in the user database, using %s\n",
               static_cast<unsigned>(uid), env_home);
    return std::string(env_home);
  }
  LogMessage(
      "[Extractor] No home folder for user id %u in the user database, and HOME is not an "
      "absolute path\n",
      static_cast<unsigned>(uid));
  return std::nullopt;
}

namespace {

// Why the test home value may not be used; empty when it may.
std::string TestHomeProblem(const std::string& value) {
  if (getuid() != geteuid() || getgid() != getegid()) return "the process runs with other ids";
  if (value.empty() || value[0] != '/') return "not an absolute path";
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::string("cannot be looked at: ") + strerror(errno);
  if (S_ISLNK(st.st_mode)) return "a link";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != getuid()) return "not owned by this user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  // Every folder above it: another user who may rename one of them could put any folder there.
  for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    const std::string above = path.substr(0, slash);
    struct stat level {};
    if (lstat(above.c_str(), &level) != 0) return above + " cannot be looked at";
    if (S_ISLNK(level.st_mode)) {
      if (level.st_uid != 0 && level.st_uid != getuid()) return above + " is another user's link";
      if (stat(above.c_str(), &level) != 0) return above + " leads nowhere";
    }
    if (!S_ISDIR(level.st_mode)) return above + " is not a folder";
    const bool others_write = (level.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if ((level.st_uid != 0 && level.st_uid != getuid()) ||
        (others_write && (level.st_mode & S_ISVTX) == 0)) {
      return "inside " + above + ", which others may change";
    }
  }
  return std::string();
}

}  // namespace

std::optional<std::string> TestHomeOverride(const char* component_tag, bool* refused) {
  if (refused) *refused = false;
  // Nothing in a set-user-id or set-group-id process.
  const char* value = platform::SecureEnvironmentValue(kTestHomeVariable);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::string problem = TestHomeProblem(value);
  if (!problem.empty()) {
    LogMessage("%s Refusing %s=%s: %s\n", component_tag, kTestHomeVariable, value, problem.c_str());
    if (refused) *refused = true;
    return std::nullopt;
  }
  LogMessage("%s Home folder is %s (from %s)\n", component_tag, value, kTestHomeVariable);
  return std::string(value);
}

bool ChooseRunHome(const char* component_tag, bool needed, std::optional<std::string>* home) {
  bool refused = false;
  std::optional<std::string> test_home = TestHomeOverride(component_tag, &refused);
  if (refused) {
    LogAlert("%s cannot be used as the home folder. Cannot run!\n", kTestHomeVariable);
    return false;
  }
  if (test_home) {
    *home = test_home;
    return true;
  }
  if (!needed) return true;
  *home = HomeFolder();
  if (!*home) {
    LogAlert("No home folder for user id %u. Cannot run!\n", static_cast<unsigned>(getuid()));
    return false;
  }
  return true;
}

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
    if (NameUsableForInstall(master, candidate, &why) &&
        (!bundle || NameUsableForInstall(master, candidate + kPluginSuffix, &why))) {
      return candidate;
    }
    LogMessage("[Extractor] %s is not this user's own (%s); installing beside it\n",
               master.PathOf(candidate).c_str(), why.c_str());
  }
  return candidate;
}

std::string TempFolderPath(const std::string& folder) {
  return PathJoin(folder,
                  {TempFolderName(static_cast<long>(std::time(nullptr)), CountEntries(folder))});
}

namespace {

// The test seam QUILLON_TEST_HOLD_AFTER_TEMP_FOLDER=<n>:<path> (read as the test home is): right
// after the n-th temporary folder of the process is made and logged, the run waits (30 s at
// most) until something exists at <path>, so that a test can change the new folder at that
// exact step. Nothing happens without the variable.
void HoldForTestsAfterTempFolder() {
  static std::atomic<int> count{0};
  const int made = ++count;
  const char* seam = platform::SecureEnvironmentValue("QUILLON_TEST_HOLD_AFTER_TEMP_FOLDER");
  if (seam == nullptr) return;
  char* rest = nullptr;
  long n = std::strtol(seam, &rest, 10);
  if (n != made || rest == nullptr || *rest != ':') return;
  const std::string release = rest + 1;
  for (int waited = 0; waited < 3000; ++waited) {
    struct stat st {};
    if (lstat(release.c_str(), &st) == 0) return;
    SleepMillis(10);
  }
}

}  // namespace

std::optional<Folder> MakeTempFolder(const Folder& master, std::string* name, int* error) {
  const long seconds = static_cast<long>(std::time(nullptr));
  const long count = CountEntries(master.fd());
  for (long step = 0; step < kTempFolderNames; ++step) {
    std::string candidate = TempFolderName(seconds, count + step);
    int err = 0;
    std::optional<Folder> made = master.CreateChild(candidate, kFolderMode, &err);
    if (made) {
      LogModeChange(made->path(), kFolderMode);
      *name = candidate;
      HoldForTestsAfterTempFolder();
      return made;
    }
    if (err != EEXIST) {
      LogMessage("[Extractor] Could not create %s: %s\n", master.PathOf(candidate).c_str(),
                 strerror(err));
      if (error != nullptr) *error = err;
      return std::nullopt;
    }
    if (step == 0) {
      LogMessage("[Extractor] %s exists already; choosing another name\n",
                 master.PathOf(candidate).c_str());
    }
  }
  LogMessage("[Extractor] No free temporary folder name in %s\n", master.path().c_str());
  if (error != nullptr) *error = EEXIST;
  return std::nullopt;
}

std::string MakeTempFolder(const std::string& folder) {
  std::optional<Folder> master = Folder::Open(folder);
  if (!master) {
    LogMessage("[Extractor] Could not create a temporary folder in %s: %s\n", folder.c_str(),
               strerror(errno));
    return std::string();
  }
  std::string name;
  std::optional<Folder> made = MakeTempFolder(*master, &name);
  return made ? made->path() : std::string();
}

std::string LaunchPropertiesPath(const std::string& folder) {
  // In an install for every user the unrestricted folder is shared: a name that anyone could
  // work out ahead (the time, a count) could be taken by another user before this run creates
  // it. The system's random source gives a name nobody can take ahead.
  uint64_t random = 0;
  if (getentropy(&random, sizeof random) != 0) {
    std::random_device device;
    random = (static_cast<uint64_t>(device()) << 32) | device();
  }
  char name[96];
  std::snprintf(name, sizeof name, "QNLaunchProperties-%lu-%016" PRIx64,
                static_cast<unsigned long>(NowMillis()), random);
  return PathJoin(folder, {"unrestricted", name});
}

bool FolderNameMatches(const std::string& entry, const std::string& component) {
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
  size_t second = first == std::string::npos ? first : entry.find('-', first + 1);
  size_t third = second == std::string::npos ? second : entry.find('-', second + 1);
  if (third == std::string::npos) return -1;
  return TextToLong(entry.substr(second + 1, third - second - 1).c_str());
}

std::optional<std::string> PickFolder(const Folder& folder, const std::string& component) {
  std::optional<struct stat> self = folder.StatSelf();
  if (!self || !SafeParentFolder(*self, User())) {
    LogMessage("[PickFolder] Ignoring %s: %s\n", folder.path().c_str(),
               self ? TrustProblem(*self, User(), true).c_str() : "cannot be looked at");
    return std::nullopt;
  }
  bool listed = false;
  std::vector<std::string> names = ListedNames(folder.fd(), &listed);
  if (!listed) return std::nullopt;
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
    if (problem.empty() && folder.Stat(name + kPluginSuffix)) {
      struct stat bundle {};
      problem = UntrustedReason(folder, name + kPluginSuffix, User(), &bundle);
      if (problem.empty() && !S_ISDIR(bundle.st_mode)) problem = "its bundle is not a folder";
    }
    if (!problem.empty()) {
      LogMessage("[PickFolder] Ignoring %s: %s\n", name.c_str(), problem.c_str());
      continue;
    }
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

bool JreNameAllowed(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/-\0", 3)) == std::string::npos;
}

namespace {

// fsync of every regular file and folder below folder, and of folder itself: only the tree's own
// data is waited for. One syncfs would also wait for whatever else the file system holds unwritten
// (the bundle just downloaded, other programs' writes): for the jlink JRE, 26 to 32 ms on a quiet
// file system but 133 to 147 ms beside 100 MB written just before, where this takes 35 to 46 ms
// either way. 0 or the first error number; *unopened is set when a file could not be opened for
// its fsync (no read permission), which the caller then covers with one syncfs.
[[nodiscard]] int FlushEachFile(const Folder& folder, bool* unopened) {
  for (const std::string& name : folder.List()) {
    std::optional<struct stat> st = folder.Stat(name);
    if (!st) continue;
    int err = 0;
    if (S_ISREG(st->st_mode)) {
      platform::UniqueFd fd = folder.OpenRegular(name, nullptr, &err);
      if (!fd && err == EACCES) {
        *unopened = true;
        continue;
      }
      if (!fd) return err;
      if (fsync(fd.get()) != 0) return errno;
    } else if (S_ISDIR(st->st_mode)) {
      std::optional<Folder> child = folder.OpenChild(name, &err);
      if (!child) return err;
      if ((err = FlushEachFile(*child, unopened)) != 0) return err;
    }
  }
  return fsync(folder.fd()) == 0 ? 0 : errno;
}

}  // namespace

int MakeDurable(const Folder& master, const std::string& temp) {
  const uint64_t started = NowMillis();
  int err = 0;
  std::optional<Folder> folder = master.OpenChild(temp, &err);
  bool unopened = false;
  if (folder) err = FlushEachFile(*folder, &unopened);
  if (err == 0 && unopened) err = folder->Sync();
  if (err != 0) {
    LogMessage("[Extractor] Could not flush %s to the disk: %s\n", master.PathOf(temp).c_str(),
               strerror(err));
    return err;
  }
  LogMessage("[Extractor] Flushed %s to the disk in %llu ms\n", master.PathOf(temp).c_str(),
             static_cast<unsigned long long>(NowMillis() - started));
  return 0;
}

int MoveIntoPlace(const Folder& master, const std::string& temp, const std::string& folder) {
  std::optional<struct stat> st = master.Stat(folder);
  std::string aside;
  if (st && S_ISDIR(st->st_mode)) {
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
  return 0;
}

int MoveIntoPlace(const std::string& master, const std::string& temp, const std::string& folder) {
  std::optional<Folder> opened = Folder::Open(master);
  if (!opened) {
    const int err = errno;
    LogMessage("[Extractor] Unable to open %s: %s\n", master.c_str(), strerror(err));
    return err;
  }
  auto last = [](const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  return MoveIntoPlace(*opened, last(temp), last(folder));
}

int InstallLockWaitMillis() {
  const char* seam = platform::SecureEnvironmentValue("QUILLON_TEST_LOCK_WAIT_MS");
  if (seam != nullptr && seam[0] != '\0') {
    long value = std::strtol(seam, nullptr, 10);
    if (value >= 0 && value <= kDefaultLockWaitMillis) return static_cast<int>(value);
  }
  return kDefaultLockWaitMillis;
}

namespace {

// Whether the lock file open as fd is the user's private one: a regular file of the user's own
// that nobody else may open.
[[nodiscard]] bool PrivateLockFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == User() &&
         (st.st_mode & 077) == 0;
}

// Whether fd is still the file at the lock's name (a run that replaced the lock meanwhile made
// another one, and the turn is taken on that one).
bool StillTheLock(const Folder& folder, int fd) {
  struct stat held {};
  std::optional<struct stat> named = folder.Stat(kLockName);
  return fstat(fd, &held) == 0 && named && named->st_ino == held.st_ino &&
         named->st_dev == held.st_dev;
}

// A new private lock file put in place of whatever holds the name (renamed over it in one step),
// open; an invalid descriptor when that cannot be done.
[[nodiscard]] platform::UniqueFd ReplaceLockFile(const Folder& folder) {
  const std::string spare = std::string(kLockName) + ".new-" + std::to_string(getpid());
  // One left by a run of the same pid that ended on the way; one that stays fails the creation.
  (void)folder.RemoveFile(spare);
  platform::UniqueFd fd = folder.CreateFile(spare, kLockFileMode, O_RDONLY, false);
  if (!fd) return fd;
  if (folder.Rename(spare, folder, kLockName, platform::RenameMode::kReplace) != 0) {
    // A spare that stays is removed by the next run of this pid, and is never a lock.
    (void)folder.RemoveFile(spare);
    return platform::UniqueFd();
  }
  return fd;
}

}  // namespace

InstallLock::Outcome InstallLock::Take(const Folder& master, int wait_ms,
                                       const std::function<void()>& on_wait) {
  const std::string path = master.PathOf(std::string(kLockFolder) + "/" + kLockName);
  int err = 0;
  std::optional<Folder> folder = master.OpenChild(kLockFolder, &err);
  if (!folder) {
    LogMessage("[Extractor] No install lock at %s (%s); going on without it\n", path.c_str(),
               strerror(err));
    return Outcome::kWithout;
  }
  bool waited = false;
  const uint64_t deadline = NowMillis() + static_cast<uint64_t>(wait_ms);
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd_.reset(openat(folder->fd(), kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    err = fd_ ? 0 : errno;
    if (!fd_ && err == ENOENT) {
      fd_ = folder->CreateFile(kLockName, kLockFileMode, O_RDONLY, false, &err);
      if (!fd_ && err == EEXIST) continue;  // another run made it first
    }
    if ((fd_ && !PrivateLockFile(fd_.get())) || (!fd_ && err == ELOOP)) {
      // Anyone who could open the old file could hold the turn for ever.
      LogMessage("[Extractor] The install lock %s is not this user's private file; replacing it\n",
                 path.c_str());
      fd_ = ReplaceLockFile(*folder);
      err = fd_ ? 0 : errno;
    }
    if (!fd_) {
      LogMessage("[Extractor] No install lock at %s (%s); going on without it\n", path.c_str(),
                 strerror(err));
      return Outcome::kWithout;
    }
    int taken = flock(fd_.get(), LOCK_EX | LOCK_NB);
    while (taken != 0 && errno == EWOULDBLOCK && NowMillis() < deadline) {
      if (!waited) {
        waited = true;
        LogMessage("[Extractor] Another run is installing into %s; waiting for it\n",
                   master.path().c_str());
        if (on_wait) on_wait();
      }
      SleepMillis(kLockPollMillis);
      taken = flock(fd_.get(), LOCK_EX | LOCK_NB);
    }
    if (taken != 0 && errno == EWOULDBLOCK) {
      Release();
      return Outcome::kTimedOut;
    }
    if (taken != 0) {
      LogMessage("[Extractor] Could not wait for the install lock (%s); going on without it\n",
                 strerror(errno));
      Release();
      return Outcome::kWithout;
    }
    if (!StillTheLock(*folder, fd_.get())) continue;  // replaced while we waited: take the new one
    if (waited) LogMessage("[Extractor] The other run has finished; going on\n");
    return Outcome::kTaken;
  }
  LogMessage("[Extractor] The install lock %s keeps changing; going on without it\n", path.c_str());
  Release();
  return Outcome::kWithout;
}

std::optional<std::string> ReadJreNameOverride(const Folder& master_folder, const char* opened_line,
                                               const char* component_tag) {
  const std::string relative = std::string("QNApps/") + kJreNameOverrideFile;
  const std::string path = master_folder.PathOf(relative);
  int err = 0;
  struct stat checked {};
  std::string problem = UntrustedReason(master_folder, relative, User(), &checked, &err);
  if (err == ENOENT) return std::nullopt;
  platform::UniqueFd fd;
  if (problem.empty()) {
    std::optional<Folder> qnapps = master_folder.OpenChild("QNApps", &err);
    struct stat st {};
    if (qnapps) fd = qnapps->OpenRegular(kJreNameOverrideFile, &st, &err);
    if (!fd) {
      problem = std::string("cannot be read as a file: ") + strerror(err);
    } else if (st.st_ino != checked.st_ino || !OwnedByAndPrivate(st, User())) {
      problem = "changed while it was looked at";
    }
  }
  if (!problem.empty()) {
    LogMessage("%s Ignoring %s: %s\n", component_tag, path.c_str(), problem.c_str());
    return std::nullopt;
  }
  FilePtr file(fdopen(fd.get(), "rb"));
  if (!file) return std::nullopt;
  fd.release();
  if (opened_line != nullptr) LogMessage("%s", opened_line);
  return ReadStringN(file.get(), "JRE Override App Name", kJreNameOverrideSize);
}

std::optional<std::string> ReadJreNameOverride(const std::string& master_folder,
                                               const char* opened_line, const char* component_tag) {
  std::optional<Folder> master = Folder::Open(master_folder);
  if (!master) return std::nullopt;
  return ReadJreNameOverride(*master, opened_line, component_tag);
}
