// What the system tells a process about itself: its environment and its own executable. Child
// processes are started with the environment as it is at the moment of the start, so a variable
// set just before is passed on.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace platform {

// The current NULL-terminated "NAME=value" array (environ here). The array belongs to the C
// library and may move with the next setenv/putenv: read it, pass it on, do not keep it.
char** Environment();

// The value of the environment variable name, or null when it is unset or when the process runs
// set-user-id or set-group-id (then nothing that its caller's environment says is taken). The text
// belongs to the environment, as Environment()'s does.
const char* SecureEnvironmentValue(const char* name);

// The full path of the running executable, as the system recorded it when the program started;
// empty when the system does not tell.
std::string ExecutablePath();

// The running executable opened for reading (close-on-exec): the very file the program was
// started from, even if another has taken its name since. Invalid, with errno set, when it
// cannot be opened.
[[nodiscard]] UniqueFd OpenExecutable();

}  // namespace platform
