#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"

namespace {

bool IsTrailingBlank(char c) {
  return c == ' ' || c == '\n' || c == '\r';
}

// The argument vector of argv for posix_spawn; the strings stay argv's.
std::vector<char*> ArgumentVector(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace

int StartChild(pid_t* pid, const char* path, char* const argv[], const ChildOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, STDOUT_FILENO);
  }
  if (options.stderr_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, STDERR_FILENO);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int result = posix_spawn(pid, path, &actions, &attributes, argv, platform::Environment());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

pid_t WaitForChild(pid_t pid, int* status) {
  pid_t waited;
  do {
    waited = waitpid(pid, status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

int RunAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args = ArgumentVector(argv);
  pid_t pid = -1;
  if (StartChild(&pid, args[0], args.data()) != 0) return -1;
  int status = 0;
  if (WaitForChild(pid, &status) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::optional<std::string> RunAndCapture(const std::vector<std::string>& argv, bool merge_stderr,
                                         size_t capture_limit) {
  if (argv.empty()) return std::nullopt;
  platform::UniqueFd read_end;
  platform::UniqueFd write_end;
  if (platform::OpenPipe(&read_end, &write_end) != 0) return std::nullopt;
  ChildOptions options;
  options.stdout_fd = write_end.get();
  if (merge_stderr) options.stderr_fd = write_end.get();
  std::vector<char*> args = ArgumentVector(argv);
  pid_t pid = -1;
  int started = StartChild(&pid, args[0], args.data(), options);
  // The child holds its own copy; ours must go, or the reads below never see the end.
  write_end.reset();
  if (started != 0) return std::nullopt;

  std::string output;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(read_end.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_t room = capture_limit > output.size() ? capture_limit - output.size() : 0;
    output.append(chunk, std::min(room, static_cast<size_t>(got)));
  }
  read_end.reset();
  int status = 0;
  // Only what the child printed is the result; the wait reaps it, whatever its status.
  (void)WaitForChild(pid, &status);

  while (!output.empty() && IsTrailingBlank(output.back())) output.pop_back();
  return output;
}
