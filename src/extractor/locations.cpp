#include "extractor/locations.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "archive/record_stream.h"
#include "util/file_ops.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

constexpr const char* kSystemSharedDir = "/Library/Application Support";
// Names tried by MakeTempFolder before it gives up: far more than runs or leftovers in one
// second, so only a folder stuffed on purpose exhausts them.
constexpr long kTempFolderNames = 1000;

// Entries a listing returns, "." and ".." included; 0 when the folder cannot be listed.
long CountEntries(const std::string& folder) {
  platform::UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return 0;
  long count = 0;
  while (dir.Next() != nullptr) ++count;
  return count;
}

}  // namespace

std::string HomeFolder() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> storage(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  uid_t uid = getuid();
  if (getpwuid_r(uid, &entry, storage.data(), storage.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  const char* env_home = std::getenv("HOME");
  std::string fallback = (env_home != nullptr && env_home[0] == '/') ? env_home : "/tmp";
  LogMessage("[Extractor] No home folder for user id %u in the user database, using %s\n",
             static_cast<unsigned>(uid), fallback.c_str());
  return fallback;
}

std::string SharedDir(const std::string& install_type, const std::optional<std::string>& home) {
  if (install_type == "perm_all") {
    LogMessage("Permanent install for all users\n");
    return kSystemSharedDir;
  }
  if (install_type == "perm_user") {
    LogMessage("Permanent install for current user\n");
  } else {
    LogMessage("Temporary install\n");
  }
  std::string home_dir = home ? *home : HomeFolder();
  LogMessage("HomeDir is %s\n", home_dir.c_str());
  std::string shared = PathJoin(home_dir, {"Library", "Application Support"});
  EnsureFolder(shared);
  return shared;
}

void EnsureMasterSubfolders(const std::string& master_folder) {
  for (const char* sub : {"logs", "QNApps", "QNAppsSharedConfig"}) {
    EnsureFolder(PathJoin(master_folder, {sub}));
  }
}

void EnsureUnrestrictedFolder(const std::string& folder) {
  LogMessage("[Extractor] Creating unrestricted directory under %s\n", folder.c_str());
  std::string unrestricted = PathJoin(folder, {"unrestricted"});
  struct stat st {};
  if (lstat(unrestricted.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    LogMessage("[Extractor] %s is not a folder; replacing it\n", unrestricted.c_str());
    unlink(unrestricted.c_str());
  }
  EnsureFolder(unrestricted);
  ChMod777(unrestricted);
}

std::string VersionFolderPath(const std::string& folder, const std::string& name,
                              const std::string& version) {
  return PathJoin(folder, {"Quillon-" + name + "-" + version + "-complete"});
}

namespace {

std::string TempFolderName(const std::string& folder, long seconds, long count) {
  char name[96];
  std::snprintf(name, sizeof name, "QuillonTemp-%ld-%ld-app", seconds, count);
  return PathJoin(folder, {name});
}

}  // namespace

std::string TempFolderPath(const std::string& folder) {
  return TempFolderName(folder, static_cast<long>(std::time(nullptr)), CountEntries(folder));
}

std::string MakeTempFolder(const std::string& folder) {
  const long seconds = static_cast<long>(std::time(nullptr));
  const long count = CountEntries(folder);
  for (long step = 0; step < kTempFolderNames; ++step) {
    std::string path = TempFolderName(folder, seconds, count + step);
    if (mkdir(path.c_str(), 0777) == 0) {
      ChMod777(path);
      return path;
    }
    if (errno != EEXIST) {
      LogMessage("[Extractor] Could not create %s: %s\n", path.c_str(), strerror(errno));
      return std::string();
    }
    if (step == 0) {
      LogMessage("[Extractor] %s exists already; choosing another name\n", path.c_str());
    }
  }
  LogMessage("[Extractor] No free temporary folder name in %s\n", folder.c_str());
  return std::string();
}

std::string LaunchPropertiesPath(const std::string& folder) {
  char name[96];
  std::snprintf(name, sizeof name, "QNLaunchProperties-%lu-%ld",
                static_cast<unsigned long>(NowMillis()), CountEntries(folder));
  return PathJoin(folder, {"unrestricted", name});
}

bool FolderNameMatches(const std::string& entry, const std::string& component) {
  static const std::string kPluginSuffix = ".plugin";
  if (entry.size() >= kPluginSuffix.size() &&
      entry.compare(entry.size() - kPluginSuffix.size(), kPluginSuffix.size(), kPluginSuffix) ==
          0) {
    return false;
  }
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

std::optional<std::string> PickFolder(const std::string& folder, const std::string& component) {
  platform::UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  int64_t best = -1;
  std::optional<std::string> kept;
  while (dirent* item = dir.Next()) {
    std::string name = item->d_name;
    if (name.size() <= 2) continue;
    if (!FolderNameMatches(name, component)) continue;
    int64_t version = FolderVersion(name);
    LogMessage("[PickFolder] Folder %s matches %s with version %" PRId64 "\n", name.c_str(),
               component.c_str(), version);
    if (version > best) {
      best = version;
      kept = name;
      LogMessage("[PickFolder] Set latest to %" PRId64 " %s\n", version, name.c_str());
    }
  }
  if (best == -1) return std::nullopt;
  return kept;
}

bool JreNameAllowed(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/-\0", 3)) == std::string::npos;
}

std::optional<std::string> TestHomeOverride(const char* component_tag) {
  // secure_getenv gives nothing in a set-user-id or set-group-id process.
  const char* value = secure_getenv(kTestHomeVariable);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  struct stat st {};
  bool usable = getuid() == geteuid() && getgid() == getegid() && value[0] == '/' &&
                lstat(value, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
                (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!usable) {
    LogMessage("%s Ignoring %s=%s: not a folder of this user's that only it may write\n",
               component_tag, kTestHomeVariable, value);
    return std::nullopt;
  }
  LogMessage("%s Home folder is %s (from %s)\n", component_tag, value, kTestHomeVariable);
  return std::string(value);
}

void MoveIntoPlace(const std::string& master, const std::string& temp, const std::string& folder) {
  struct stat st {};
  std::string aside;
  if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    aside = MakeTempFolder(master);
    // A folder replaces the empty folder just made under the new name in one step.
    if (!aside.empty() && rename(folder.c_str(), aside.c_str()) == 0) {
      LogMessage("[Extractor] Moved the existing %s aside to %s\n", folder.c_str(), aside.c_str());
    } else if (!aside.empty()) {
      rmdir(aside.c_str());
      aside.clear();
    }
  }
  RenameWithFallback(temp, folder);
  if (aside.empty()) return;
  DeleteFolder(aside);
  if (rmdir(aside.c_str()) == 0) {
    LogMessage("[Extractor] Removed the replaced folder %s\n", aside.c_str());
  } else {
    LogMessage("[Extractor] Could not remove the replaced folder %s\n", aside.c_str());
  }
}

void InstallLock::Take(const std::string& master) {
  std::string path = PathJoin(master, {"QNApps", "InstallLock"});
  fd_.reset(open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  struct stat st {};
  if (fd_ && (fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    fd_.reset();
    errno = EINVAL;
  }
  if (!fd_) {
    LogMessage("[Extractor] No install lock at %s (%s); going on without it\n", path.c_str(),
               strerror(errno));
    return;
  }
  if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
  LogMessage("[Extractor] Another run is installing into %s; waiting for it\n", master.c_str());
  int taken;
  while ((taken = flock(fd_.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (taken != 0) {
    LogMessage("[Extractor] Could not wait for the install lock (%s); going on without it\n",
               strerror(errno));
    Release();
    return;
  }
  LogMessage("[Extractor] The other run has finished; going on\n");
}

std::optional<std::string> ReadJreNameOverride(const std::string& master_folder,
                                               const char* opened_line) {
  std::string path = PathJoin(master_folder, {"QNApps", kJreNameOverrideFile});
  FilePtr file(fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  if (opened_line != nullptr) LogMessage("%s", opened_line);
  return ReadStringN(file.get(), "JRE Override App Name", kJreNameOverrideSize);
}
