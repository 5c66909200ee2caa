#include "platform/descriptor_path.h"

#include <sys/stat.h>

namespace platform {

std::optional<std::string> PathThroughDescriptor(int dir_fd, const std::string& name) {
  // /proc/self/fd/N is the opened folder itself, whatever its names have become since.
  const std::string folder = "/proc/self/fd/" + std::to_string(dir_fd);
  struct stat st;
  if (dir_fd < 0 || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder + "/" + name;
}

}  // namespace platform
