#include "platform/process_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// The kernel's I/O priority interface (linux/ioprio.h), which the C library does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

}  // namespace

int BecomeBackgroundProcess() {
  int first_error = 0;
  auto note = [&first_error](bool ok) {
    if (!ok && first_error == 0) first_error = errno;
  };
  // A process group leader cannot start a session; one started by another program never is.
  note(setsid() >= 0);
  note(setpriority(PRIO_PROCESS, 0, 19) == 0);
  note(syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift) == 0);
  return first_error;
}

}  // namespace platform
