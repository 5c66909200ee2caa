#include "support/thread_wait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testsupport {
namespace {

std::string TaskFile(pid_t id, const char* name) {
  return "/proc/self/task/" + std::to_string(id) + "/" + name;
}

// The futex the thread sleeps in, or 0 when it is not sleeping in one.
uintptr_t FutexOf(pid_t id) {
  std::ifstream in(TaskFile(id, "syscall"));
  long number = -1;
  std::string address;
  if (!(in >> number >> address) || number != SYS_futex) return 0;
  return static_cast<uintptr_t>(std::stoull(address, nullptr, 16));
}

long VoluntarySwitches(pid_t id) {
  std::ifstream in(TaskFile(id, "status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      return std::stol(line.substr(line.find(':') + 1));
    }
  }
  return -1;
}

}  // namespace

void WatchedThread::Start() {
  id_ = static_cast<pid_t>(syscall(SYS_gettid));
}

bool SleepsIn(WatchedThread& thread, const void* object, size_t size,
              std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const uintptr_t first = reinterpret_cast<uintptr_t>(object);
  while (std::chrono::steady_clock::now() < until && !thread.returned()) {
    const pid_t id = thread.id_;
    if (id != 0) {
      // The switches are read after the futex: a thread that woke and slept again in between
      // counts with its latest sleep, and one that woke and still runs has not counted yet.
      const uintptr_t futex = FutexOf(id);
      const long switches = VoluntarySwitches(id);
      if (futex >= first && futex < first + size && switches > thread.switches_) {
        thread.switches_ = switches;
        return !thread.returned();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace testsupport
