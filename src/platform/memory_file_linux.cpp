#include "platform/memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

UniqueFd CreateMemoryFile(const char* name) {
  // Without MFD_CLOEXEC: the spawned java writes through the inherited descriptor.
  UniqueFd made(memfd_create(name, 0));
  if (!made || made.get() >= 3) return made;
  UniqueFd moved(fcntl(made.get(), F_DUPFD, 3));
  return moved;
}

std::optional<std::string> PathOfMemoryFile(int fd) {
  // Opening /proc/self/fd/N opens the memory file itself anew; the program's unlink of that path
  // fails and changes nothing.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  struct stat st;
  if (fd < 0 || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

}  // namespace platform
