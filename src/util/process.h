// Starting child programs: the one starter that every child of both executables goes through
// (the system tools, the JRE's java and unpack200, the test programs), waiting for a child, and
// the two ways of running one to its end (its status, or its captured output).
//
// Every child is started with posix_spawn from an argument vector, never through a shell; the
// path is used as given (no search along PATH), so callers pass full paths. The child starts
// with an empty signal mask and the default action for every signal, whatever the calling
// thread blocks or the process ignores: pipeline threads run with every signal blocked, and a
// tool that inherited a blocked or ignored SIGPIPE would not stop when its reader goes.
//
// No process-wide state; any thread may call these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Where a child's standard output and standard error go: -1 leaves the stream as the process
// has it, any other descriptor is duplicated onto it in the child.
struct ChildOptions {
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts path with the argument vector argv (NULL-terminated, argv[0] first) and the process
// environment as it is now. Returns posix_spawn's result: 0 with *pid set, or the error number.
[[nodiscard]] int StartChild(pid_t* pid, const char* path, char* const argv[],
                             const ChildOptions& options = {});

// waitpid(pid, status, 0), retried while a signal interrupts it. Returns what waitpid returned;
// on -1, errno tells why.
[[nodiscard]] pid_t WaitForChild(pid_t pid, int* status);

// Starts argv[0] with the other entries as its arguments and waits for it; its output goes
// where the process's output goes. Returns its exit status, or -1 when it could not be started,
// could not be waited for or was ended by a signal.
[[nodiscard]] int RunAndWait(const std::vector<std::string>& argv);

// Starts argv[0] with its standard output on a pipe (and its standard error too when
// merge_stderr is set), reads the pipe to its end and waits for the program; its exit status is
// not looked at. Returns the first capture_limit bytes of the output with trailing spaces, LFs
// and CRs removed (possibly empty), or nullopt when the program cannot be started. Output past
// the limit is still read, so the program never blocks on a full pipe.
[[nodiscard]] std::optional<std::string> RunAndCapture(const std::vector<std::string>& argv,
                                                       bool merge_stderr, size_t capture_limit);
