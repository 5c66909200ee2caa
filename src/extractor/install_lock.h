// The install lock: the turn that runs sharing a master folder take.
#pragma once

#include <functional>

#include "platform/unique_fd.h"
#include "util/folder.h"

// How long a run waits for the install lock before it gives up: 120 s, or the milliseconds of
// the test seam QUILLON_TEST_LOCK_WAIT_MS (read as the test home is) when that is set.
int InstallLockWaitMillis();

// The turn of runs that share a master folder, from their look at what is installed to their
// launch: a run deciding while another installs would extract into the same version folders,
// replace them under the other's launch, or take the other's JRE, half set up, for a broken one.
// The turn is an flock on <master>/QNApps/InstallLock, a file of mode 0600 owned by the user (for
// "perm_all", by the installing account) in a folder only the user may write: nobody else can
// open it, so nobody else can hold the turn. A lock file that is not so (left by an older
// version, or another user's) is replaced by a new one, never followed or written. A run that
// cannot open the lock at all (another account's "perm_all" tree, which it cannot install into
// anyway) goes on without it, after a log line. The end of the process releases the lock as well.
// Owned by one thread (the runner thread).
class InstallLock {
 public:
  enum class Outcome { kTaken, kWithout, kTimedOut };

  InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  // Takes the turn, waiting at most wait_ms while another run holds it (logged before and after
  // the wait); on_wait runs once when a wait begins (the wrapper shows its splash). kTimedOut
  // when the other run still holds it at the end (the caller ends the run with an alert).
  Outcome Take(const Folder& master, int wait_ms, const std::function<void()>& on_wait = {});

  // Lets the turn go; before the launch, since the launched application may run for hours and
  // other runs of it must not wait for that. Idempotent.
  void Release() { fd_.reset(); }

  // Whether this run holds the turn now.
  bool held() const { return static_cast<bool>(fd_); }

 private:
  platform::UniqueFd fd_;
};
