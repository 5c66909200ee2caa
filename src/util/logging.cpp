#include "util/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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

// What the run's end and the log's reopening need to know later, also under g_log_lock. Made
// once and never destroyed, for the same reason as the handle above.
struct LogMemory {
  std::string path;  // the file OpenLogFile made; empty before
  // A descriptor of that file, kept while the stream is closed so that ReopenLogFile reaches
  // the very file again (close-on-exec: no child inherits it; never written through itself).
  int kept_fd = -1;
  std::string last_alert;
  std::string last_line;
};
LogMemory& Memory() {
  static LogMemory* const memory = new LogMemory();
  return *memory;
}

const char kAlertRow[] = "*******************************************\n";
const char kLogFilePrefix[] = "Wrapper-";
const char kLogFileSuffix[] = ".log";

// The last line of an entry that says something, or empty for rows of asterisks, plus or minus
// signs (alert frames, section banners) and blank entries.
std::string MeaningfulLastLine(const std::string& text) {
  size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return std::string();
  size_t start = text.rfind('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string line = text.substr(start, end - start + 1);
  if (line.find_first_not_of("*+- \t") == std::string::npos) return std::string();
  if (line.rfind("+++ Start: ", 0) == 0 || line.rfind("--- End: ", 0) == 0) return std::string();
  return line;
}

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
  std::string line = MeaningfulLastLine(text);
  if (!line.empty()) Memory().last_line = std::move(line);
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
  {
    std::lock_guard<std::mutex> hold(g_log_lock);
    size_t end = text.find_last_not_of("\r\n");
    Memory().last_alert = end == std::string::npos ? std::string() : text.substr(0, end + 1);
  }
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
  LogMemory& memory = Memory();
  if (memory.kept_fd >= 0) close(memory.kept_fd);
  memory.kept_fd = file != nullptr ? fcntl(fileno(file), F_DUPFD_CLOEXEC, 0) : -1;
  memory.path = memory.kept_fd >= 0 ? path : std::string();
}

void CloseLogFile() {
  LogMessage("[Utils] Closing logging file.\n");
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_log_file) fclose(g_log_file);
  g_log_file = nullptr;
}

void ReopenLogFile() {
  {
    std::lock_guard<std::mutex> hold(g_log_lock);
    const LogMemory& memory = Memory();
    if (g_log_file || memory.kept_fd < 0) return;
    // Through the kept descriptor, not the name: the logs folder is open to other users, and
    // whatever stands at the name now need not be the file this run created.
    int fd = fcntl(memory.kept_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    int flags = fcntl(fd, F_GETFL);
    FILE* file = nullptr;
    if (flags != -1 && fcntl(fd, F_SETFL, flags | O_APPEND) == 0) file = fdopen(fd, "a");
    if (file == nullptr) {
      close(fd);
      return;
    }
    g_log_file = file;
  }
  LogMessage("[Utils] Reopened logging file.\n");
}

std::string LogFilePath() {
  std::lock_guard<std::mutex> hold(g_log_lock);
  return Memory().path;
}

std::string LastAlertText() {
  std::lock_guard<std::mutex> hold(g_log_lock);
  return Memory().last_alert;
}

std::string LastLogLine() {
  std::lock_guard<std::mutex> hold(g_log_lock);
  return Memory().last_line;
}

size_t RemoveOldLogFiles(const std::string& master_folder) {
  std::optional<Folder> master = Folder::Open(master_folder);
  std::optional<Folder> logs = master ? master->OpenChild("logs") : std::nullopt;
  if (!logs) return 0;
  struct LogFile {
    timespec written;
    std::string name;
  };
  const uid_t user = geteuid();
  const std::string own_name = [] {
    std::string path = LogFilePath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }();
  const std::string prefix = kLogFilePrefix, suffix = kLogFileSuffix;
  std::vector<LogFile> files;
  for (const std::string& name : logs->List()) {
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::optional<struct stat> st = logs->Stat(name);
    if (!st || !S_ISREG(st->st_mode) || st->st_uid != user) continue;
    files.push_back(LogFile{st->st_mtim, name});
  }
  // Newest first; a run that is still writing has touched its file last.
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec > b.written.tv_sec;
    if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec > b.written.tv_nsec;
    return a.name > b.name;
  });
  size_t removed = 0;
  for (size_t i = kKeptLogFiles; i < files.size(); ++i) {
    if (files[i].name == own_name) continue;
    if (logs->RemoveTree(files[i].name) == 0) ++removed;
  }
  if (removed > 0) {
    LogMessage("[Utils] Removed %zu old log files, keeping the newest %zu\n", removed,
               kKeptLogFiles);
  }
  return removed;
}
