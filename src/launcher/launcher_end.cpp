#include "launcher/launcher_end.h"

#include <unistd.h>

#include <cstdio>

void EndLauncher(int status) {
  std::fflush(nullptr);
  _exit(status);
}
