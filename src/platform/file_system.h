// The file and descriptor calls that differ between systems: a rename between two opened folders
// that can refuse to replace, or swap two names in one step, flushing every file of a file system
// to the disk, starting a file's data on its way to the disk early, a file's modification time,
// and a pipe whose ends no child inherits.
//
// No process-wide state; any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "platform/unique_fd.h"

namespace platform {

enum class RenameMode {
  kReplace,    // as rename(2): an existing file or empty folder at the target is replaced
  kNoReplace,  // fails with EEXIST when anything exists at the target
  kExchange,   // both names must exist; they swap atomically
};

// Renames from_name in the folder open as from_dir to to_name in the folder open as to_dir.
// Links are never followed: a link at either name is itself what is renamed or replaced.
// Returns 0, or the error number (EINVAL where the system cannot do the mode asked for).
[[nodiscard]] int RenameAt(int from_dir, const char* from_name, int to_dir, const char* to_name,
                           RenameMode mode);

// Writes every changed block of the file system that holds fd to the disk and waits for it
// (syncfs on Linux). Returns 0 or the error number.
[[nodiscard]] int SyncFileSystem(int fd);

// Starts writing the changed pages of bytes offset .. offset + length - 1 of the regular file fd
// to the disk and returns without waiting for them (sync_file_range with SYNC_FILE_RANGE_WRITE
// on Linux). A head start only: it makes nothing durable, and a failure here changes nothing,
// since the fsync that must follow reports whatever keeps the data from the disk.
void StartWriteBack(int fd, off_t offset, off_t length);

// The time of the last change to the data of the file that st describes, to the nanosecond where
// the file system keeps it.
timespec ModifiedTime(const struct stat& st);

// A new pipe, both ends close-on-exec, so that no child started meanwhile by another thread
// inherits either. Returns 0, or the error number (both owners then stay empty).
[[nodiscard]] int OpenPipe(UniqueFd* read_end, UniqueFd* write_end);

}  // namespace platform
