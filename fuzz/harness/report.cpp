#include "harness/report.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Fail(const std::string& message) {
  fprintf(stderr, "[fuzz] FAILED: %s\n", message.c_str());
  abort();
}

}  // namespace fuzz
