#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int RenameAt(int from_dir, const char* from_name, int to_dir, const char* to_name,
             RenameMode mode) {
  unsigned int flags = 0;
  if (mode == RenameMode::kNoReplace) flags = RENAME_NOREPLACE;
  if (mode == RenameMode::kExchange) flags = RENAME_EXCHANGE;
  return renameat2(from_dir, from_name, to_dir, to_name, flags) == 0 ? 0 : errno;
}

int SyncFileSystem(int fd) {
  return syncfs(fd) == 0 ? 0 : errno;
}

void StartWriteBack(int fd, off_t offset, off_t length) {
  if (length > 0) sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

timespec ModifiedTime(const struct stat& st) {
  return st.st_mtim;
}

int OpenPipe(UniqueFd* read_end, UniqueFd* write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end->reset(fds[0]);
  write_end->reset(fds[1]);
  return 0;
}

}  // namespace platform
