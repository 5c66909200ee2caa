#include "jvm/spawner.h"

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "util/logging.h"
#include "util/process.h"

namespace {

// Starts the child of the filled table; the pid on success, -1 after the error line.
pid_t StartSpawnerChild(Spawner* spawner) {
  if (!spawner || !spawner->slots[0]) {
    LogMessage("[Spawner] Error - ret:%d\n", EINVAL);
    return -1;
  }
  pid_t pid = -1;
  // posix_spawn never writes to the vector; the const of the slots is the caller's promise.
  int ret = ::StartChild(&pid, spawner->slots[0], const_cast<char* const*>(spawner->slots));
  if (ret != 0) {
    LogMessage("[Spawner] Error - ret:%d\n", ret);
    return -1;
  }
  LogMessage("[Spawner] Success - pid:%d\n", static_cast<int>(pid));
  return pid;
}

// Starts the child and waits for it; its wait status, or nullopt after the line that says why
// there is none.
[[nodiscard]] std::optional<int> StartAndWait(Spawner* spawner) {
  pid_t pid = StartSpawnerChild(spawner);
  if (pid < 0) return std::nullopt;
  int status = 0;
  if (WaitForChild(pid, &status) < 0) {
    int error = errno;
    LogMessage("[Spawner] Error waiting for pid:%d - errno:%d (%s)\n", static_cast<int>(pid), error,
               strerror(error));
    return std::nullopt;
  }
  LogMessage("[Spawner] Spawn call done pid:%d status:%d.\n", static_cast<int>(pid), status);
  return status;
}

}  // namespace

Spawner* SpawnerCreate() {
  LogMessage("[Spawner] Creating spawner\n");
  return new Spawner();
}

void SpawnerSetExe(Spawner* spawner, const char* path) {
  LogMessage("[Spawner] Setting spawner exe to %s\n", path ? path : "(null)");
  SpawnerAppend(spawner, path);
}

void SpawnerAppend(Spawner* spawner, const char* argument) {
  // The last slot stays empty: it terminates the argument vector of a full table.
  int free_slot = 0;
  while (spawner && free_slot < kSpawnerSlots - 1 && spawner->slots[free_slot]) ++free_slot;
  if (!spawner || !argument || free_slot >= kSpawnerSlots - 1) {
    LogMessage("[Spawner] WARNING: couldn't append argument %s\n", argument ? argument : "(null)");
    return;
  }
  spawner->slots[free_slot] = argument;
  LogMessage("[Spawner] Appended argument %s\n", argument);
}

int runSpawnerAndWait(Spawner* spawner) {
  std::optional<int> status = StartAndWait(spawner);
  if (!status) return -1;
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  // A child ended by a signal counts as 0, the result of the start.
  LogMessage("[Spawner] runSpawnerAndWait returned %d\n", 0);
  return 0;
}

int runSpawnerAndWaitForStatus(Spawner* spawner) {
  std::optional<int> status = StartAndWait(spawner);
  if (!status) return -1;
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  const int signal_number = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  LogMessage("[Spawner] The child was ended by signal %d\n", signal_number);
  return 128 + signal_number;
}

int runSpawner(Spawner* spawner) {
  return StartSpawnerChild(spawner) < 0 ? -1 : 0;
}

void SpawnerFree(Spawner* spawner) {
  delete spawner;
}
