#include "util/logging.h"

#include <fcntl.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_log.h"
#include "platform/unique_fd.h"
#include "util/clock.h"
#include "util/folder.h"
#include "util/path.h"

namespace {

// The logging state of the process. g_log_lock guards both values; one entry's writes happen
// under it as one unit, so entries from different threads never interleave. The file handle is
// a plain pointer on purpose: pipeline threads may still log while exit() runs, so nothing here
// may have a destructor (exit() flushes and closes the stream itself).
std::mutex g_log_lock;
FILE* g_log_file = nullptr;
uint64_t g_previous_entry_ms = 0;

const char kAlertRow[] = "*******************************************\n";

// A log file is the user's own record of a run: readable by nobody else.
constexpr mode_t kLogFileMode = 0600;
// Names tried when runs of the same millisecond collide (each takes the next number).
constexpr int kLogNameAttempts = 100;

std::string VFormat(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int needed = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(needed) + 1, '\0');
  va_list fill;
  va_copy(fill, args);
  vsnprintf(text.data(), text.size(), format, fill);
  va_end(fill);
  return std::string(text.data(), static_cast<size_t>(needed));
}

// Writes one entry, formatted once by the caller, to the log file (when open) and to standard
// output, each behind the same prefix.
void WriteEntry(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  uint64_t now = NowMillis();
  // A clock that stepped back must not show as an elapsed time of centuries.
  uint64_t elapsed =
      (g_previous_entry_ms == 0 || now < g_previous_entry_ms) ? 0 : now - g_previous_entry_ms;
  std::string prefix = LogPrefix(elapsed);
  if (g_log_file) {
    fputs(prefix.c_str(), g_log_file);
    fwrite(text.data(), 1, text.size(), g_log_file);
    fflush(g_log_file);
  }
  fputs(prefix.c_str(), stdout);
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
  fflush(stderr);
  g_previous_entry_ms = NowMillis();
}

}  // namespace

std::string LogPrefix(uint64_t elapsed_ms) {
  char prefix[32];
  snprintf(prefix, sizeof prefix, "+%-8llu ", static_cast<unsigned long long>(elapsed_ms));
  return prefix;
}

void LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  WriteEntry(text);
}

void LogAlert(const char* format, ...) {
  LogMessage("%s", kAlertRow);
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  WriteEntry(text);
  // The system log gets the finished text as one argument, so a percent sign that the
  // arguments brought in is never taken for a conversion.
  platform::SystemLogText(text.c_str());
  LogMessage("%s", kAlertRow);
  fflush(stdout);
  fflush(stderr);
}

void LogSectionStart(const char* title) {
  LogMessage("++++++++++++++++++++++++++++++++++++++++++++++++\n");
  LogMessage("+++ Start: %s\n", title);
  LogMessage("++++++++++++++++++++++++++++++++++++++++++++++++\n");
}

void LogSectionEnd(const char* title) {
  LogMessage("------------------------------------------------\n");
  LogMessage("--- End: %s\n", title);
  LogMessage("------------------------------------------------\n");
}

void OpenLogFile(const std::string& master_folder) {
  // One clock reading for both halves of the name, so the milliseconds belong to its second.
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t seconds = tv.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  char stamp[1024];
  if (strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local) == 0) stamp[0] = '\0';
  char name[1100];
  snprintf(name, sizeof name, "%s-%03d.log", stamp, static_cast<int>(tv.tv_usec / 1000));

  std::string path = PathJoin(master_folder, {"logs"});
  PathAppend(path, "Wrapper-");
  path += name;

  // The file is created new, in the logs folder opened without following a link: an existing
  // name (another run of the same millisecond, or a planted link) is never opened or truncated;
  // the run takes the next name instead.
  FILE* file = nullptr;
  std::optional<Folder> logs = Folder::Open(PathJoin(master_folder, {"logs"}));
  std::string file_name = std::string("Wrapper-") + name;
  for (int next = 1; logs && next <= kLogNameAttempts; ++next) {
    int err = 0;
    platform::UniqueFd fd = logs->CreateFile(file_name, kLogFileMode, O_WRONLY, false, &err);
    if (fd) {
      file = fdopen(fd.get(), "w");
      if (file) fd.release();
      break;
    }
    if (err != EEXIST) break;
    char numbered[1200];
    snprintf(numbered, sizeof numbered, "Wrapper-%s-%03d-%d.log", stamp,
             static_cast<int>(tv.tv_usec / 1000), next);
    file_name = numbered;
  }
  if (file) path = PathJoin(master_folder, {"logs", file_name});
  LogMessage("[Extractor] Logging to %s\n", path.c_str());

  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_log_file) fclose(g_log_file);
  g_log_file = file;
}

void CloseLogFile() {
  LogMessage("[Utils] Closing logging file.\n");
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_log_file) fclose(g_log_file);
  g_log_file = nullptr;
}
