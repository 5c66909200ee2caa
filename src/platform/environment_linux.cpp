#include "platform/environment.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// The kernel's link to the file the process was started from.
constexpr char kOwnExecutable[] = "/proc/self/exe";

}  // namespace

char** Environment() {
  return environ;
}

const char* SecureEnvironmentValue(const char* name) {
  return secure_getenv(name);
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink(kOwnExecutable, buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(length));
}

UniqueFd OpenExecutable() {
  return UniqueFd(open(kOwnExecutable, O_RDONLY | O_CLOEXEC));
}

}  // namespace platform
