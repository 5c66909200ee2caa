#include "extractor/run_end.h"

#include <unistd.h>

#include <cstdio>

void EndRun(int status) {
  std::fflush(nullptr);
  _exit(status);
}
