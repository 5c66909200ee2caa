// The process spawner: the argument vector of one child process, filled one argument at a time
// and then started with posix_spawn, waiting for the child or not. The child never goes through
// a shell: the program path and every argument reach it unchanged, and the path is used as
// given (no search along PATH), so callers pass full paths. The child inherits the environment
// as it is at the moment of the run, and the process's descriptors and working directory.
// Logs under the tag "[Spawner]".
//
// A Spawner belongs to one thread from creation to release and has no lock; the functions keep
// no process-wide state, so threads may use Spawners of their own at the same time.
#pragma once

#include <memory>

// Slot 0 holds the program path, the following slots the arguments in the order appended. The
// first empty slot ends the argument vector, so one slot always stays empty: at most
// kSpawnerSlots - 1 entries, program path included. The strings are the caller's, not copied:
// they must stay alive until the run function has returned.
constexpr int kSpawnerSlots = 500;

struct Spawner {
  const char* slots[kSpawnerSlots] = {};
};

// Logs "[Spawner] Creating spawner" and returns an empty table, released with SpawnerFree.
Spawner* SpawnerCreate();

// Logs "[Spawner] Setting spawner exe to <path>" and appends the path; called once, on an empty
// Spawner, so the path lands in slot 0.
void SpawnerSetExe(Spawner* spawner, const char* path);

// Stores the argument in the first empty slot and logs "[Spawner] Appended argument <arg>".
// When no slot may be used (or the argument is null) logs "[Spawner] WARNING: couldn't append
// argument <arg>" and drops it.
void SpawnerAppend(Spawner* spawner, const char* argument);

// Starts the child and waits for it. Returns -1 when it could not be started ("[Spawner] Error -
// ret:<errno>") or could not be waited for; its exit status (0..255) when it exited; 0 when a
// signal ended it. An interrupted wait is resumed. Blocks only the calling thread, without a
// time-out.
[[nodiscard]] int runSpawnerAndWait(Spawner* spawner);

// Starts the child and waits for it, for a caller that ends with the child's status as its own:
// -1 when it could not be started or waited for, its exit status (0..255) when it exited, and
// 128 + the signal's number when a signal ended it (as a shell reports it). Logs as
// runSpawnerAndWait does.
[[nodiscard]] int runSpawnerAndWaitForStatus(Spawner* spawner);

// Starts the child and returns at once: 0 when it was started, -1 otherwise. The child is not
// waited for and keeps running after the caller has ended.
[[nodiscard]] int runSpawner(Spawner* spawner);

// Releases the table, never the strings. Null is ignored.
void SpawnerFree(Spawner* spawner);

struct SpawnerDeleter {
  void operator()(Spawner* spawner) const { SpawnerFree(spawner); }
};
using SpawnerPtr = std::unique_ptr<Spawner, SpawnerDeleter>;
