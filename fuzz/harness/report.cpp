#include "harness/report.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {
namespace {

void (*g_end)() = nullptr;

}  // namespace

void Fail(const std::string& message, const std::string* log) {
  if (log && !log->empty()) {
    const size_t kTail = 20000;
    size_t from = log->size() > kTail ? log->size() - kTail : 0;
    fprintf(stderr, "[fuzz] ---- the child's log%s ----\n%s\n[fuzz] ---- end of the log ----\n",
            from ? " (its end)" : "", log->c_str() + from);
  }
  fprintf(stderr, "[fuzz] FAILED: %s\n", message.c_str());
  if (g_end) g_end();
  abort();
}

void SetFailEnd(void (*end)()) {
  g_end = end;
}

}  // namespace fuzz
