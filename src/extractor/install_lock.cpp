#include "extractor/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extractor/install_tree.h"
#include "platform/environment.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

using install_tree::User;

constexpr mode_t kLockFileMode = 0600;
constexpr char kLockFolder[] = "QNApps";
constexpr char kLockName[] = "InstallLock";
constexpr int kDefaultLockWaitMillis = 120 * 1000;
constexpr int kLockPollMillis = 50;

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

int InstallLockWaitMillis() {
  const char* seam = platform::SecureEnvironmentValue("QUILLON_TEST_LOCK_WAIT_MS");
  if (seam != nullptr && seam[0] != '\0') {
    long value = std::strtol(seam, nullptr, 10);
    if (value >= 0 && value <= kDefaultLockWaitMillis) return static_cast<int>(value);
  }
  return kDefaultLockWaitMillis;
}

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
