// The system log here: one line on standard error in the shape NSLog gives it.
#include "platform/system_log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex g_system_log_lock;
SystemLogSink g_sink = nullptr;  // guarded by g_system_log_lock

const char* ProcessName() {
  // program_invocation_short_name is glibc's copy of the basename of argv[0].
  return program_invocation_short_name ? program_invocation_short_name : "quillon";
}

}  // namespace

void SystemLogText(const char* text) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  size_t len = strlen(text);
  bool has_newline = len > 0 && text[len - 1] == '\n';
  std::lock_guard<std::mutex> hold(g_system_log_lock);
  if (g_sink != nullptr) {
    char head[160];
    snprintf(head, sizeof head, "%s.%03ld %s[%d] ", stamp, static_cast<long>(tv.tv_usec / 1000),
             ProcessName(), static_cast<int>(getpid()));
    g_sink((std::string(head) + text + (has_newline ? "" : "\n")).c_str());
    return;
  }
  fprintf(stderr, "%s.%03ld %s[%d] %s%s", stamp, static_cast<long>(tv.tv_usec / 1000),
          ProcessName(), static_cast<int>(getpid()), text, has_newline ? "" : "\n");
  fflush(stderr);
}

void SetSystemLogSink(SystemLogSink sink) {
  std::lock_guard<std::mutex> hold(g_system_log_lock);
  g_sink = sink;
}

}  // namespace platform
