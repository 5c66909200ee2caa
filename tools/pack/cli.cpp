#include "pack/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pack {

UsageError::UsageError(const std::string& option, const std::string& value, const std::string& rule)
    : std::invalid_argument(option + " " + (value.empty() ? "\"\"" : value) + ": " + rule) {}

std::string SystemFailure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return "";
  std::string result = resolved;
  free(resolved);
  return result;
}

bool IsWithin(const std::string& path, const std::string& folder) {
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || folder == "/" || path[folder.size()] == '/');
}

std::string UnreadableReason(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
    const int error = errno;
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    const std::string link = "is a link to " + std::string(target, n > 0 ? n : 0);
    if (error == ENOENT || error == ENOTDIR) return link + ", which does not exist";
    if (error == ELOOP) return link + ", which leads round in a loop of links";
    return link + ": " + std::strerror(error);
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return "";
}

void PrintError(const std::string& command, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "quillon-pack%s%s: %s\n", command.empty() ? "" : " ", command.c_str(),
               message.c_str());
}

void RunCommand(const std::string& command, const std::function<void()>& body) {
  try {
    body();
  } catch (const CLI::RuntimeError&) {
    throw;
  } catch (const std::invalid_argument& error) {
    PrintError(command, error.what());
    throw CLI::RuntimeError(kExitUsage);
  } catch (const std::exception& error) {
    PrintError(command, error.what());
    throw CLI::RuntimeError(kExitFailure);
  }
}

}  // namespace pack
