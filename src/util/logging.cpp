#include "util/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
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
// Where standard output and error stand (logging.h, "Who the console belongs to").
enum class ConsoleState {
  kFree,         // the process's own, as it found them: entries are written there too
  kHeld,         // undecided: both go into the caught files
  kQuiet,        // decided for the log file, which is not open yet: still caught
  kQuietInFile,  // both are the log file; entries go to the file alone
  kHandedOver,   // given back to the Java program; the wrapper writes nothing there
};

struct LogMemory {
  ConsoleState console = ConsoleState::kFree;
  // The console as the process found it, and what was written while it was held; -1 when none.
  int saved_out = -1;
  int saved_err = -1;
  int caught_out = -1;
  int caught_err = -1;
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
// output (unless the console is held from the wrapper's lines), each behind the same prefix.
void WriteEntry(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  LogMemory& memory = Memory();
  std::string line = MeaningfulLastLine(text);
  if (!line.empty()) memory.last_line = std::move(line);
  uint64_t now = NowMillis();
  // A clock that stepped back must not show as an elapsed time of centuries.
  uint64_t elapsed =
      (g_previous_entry_ms == 0 || now < g_previous_entry_ms) ? 0 : now - g_previous_entry_ms;
  std::string prefix = LogPrefix(elapsed);
  const bool to_stdout =
      memory.console != ConsoleState::kQuietInFile && memory.console != ConsoleState::kHandedOver;
  // Standard output may be the log file itself: what was printed there first comes first.
  fflush(stdout);
  fflush(stderr);
  if (g_log_file) {
    fputs(prefix.c_str(), g_log_file);
    fwrite(text.data(), 1, text.size(), g_log_file);
    fflush(g_log_file);
  }
  if (to_stdout) {
    fputs(prefix.c_str(), stdout);
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
  }
  g_previous_entry_ms = NowMillis();
}

// A file of the process's own that nobody can open by a name (it has none), for what standard
// output or error receive while they are held; -1 when none can be made.
[[nodiscard]] int NewCatchFile() {
  FILE* file = tmpfile();
  if (file == nullptr) return -1;
  int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
  fclose(file);
  return fd;
}

// Appends everything from's file holds to the descriptor to. Write errors are ignored, as every
// write to the console is.
void CopyCaught(int from, int to) {
  if (from < 0 || to < 0 || lseek(from, 0, SEEK_SET) != 0) return;
  char chunk[8192];
  for (;;) {
    ssize_t got = read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t done = 0; done < got;) {
      ssize_t wrote = write(to, chunk + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return;
      done += wrote;
    }
  }
}

void CloseDescriptor(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Puts standard output and error back where the process found them, after sending on what they
// caught when replay is set. Under g_log_lock.
void GiveConsoleBack(LogMemory& memory, bool replay) {
  fflush(stdout);
  fflush(stderr);
  if (replay) {
    CopyCaught(memory.caught_out, memory.saved_out);
    CopyCaught(memory.caught_err, memory.saved_err);
  }
  if (memory.saved_out >= 0) dup2(memory.saved_out, STDOUT_FILENO);
  if (memory.saved_err >= 0) dup2(memory.saved_err, STDERR_FILENO);
  CloseDescriptor(&memory.saved_out);
  CloseDescriptor(&memory.saved_err);
  CloseDescriptor(&memory.caught_out);
  CloseDescriptor(&memory.caught_err);
}

// The system log's lines once standard error is the Java program's: into the log file while one
// is open, as they went while standard error led there; nowhere otherwise.
void SystemLogIntoLogFile(const char* line) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_log_file == nullptr) return;
  fputs(line, g_log_file);
  fflush(g_log_file);
}

// A quiet run's log file is open: it gets what was caught so far, and standard output and error
// lead into it from here. Under g_log_lock.
void MoveConsoleIntoLogFile(LogMemory& memory, FILE* file) {
  fflush(stdout);
  fflush(stderr);
  const int fd = fileno(file);
  CopyCaught(memory.caught_out, fd);
  CopyCaught(memory.caught_err, fd);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  CloseDescriptor(&memory.caught_out);
  CloseDescriptor(&memory.caught_err);
  memory.console = ConsoleState::kQuietInFile;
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
  if (memory.console == ConsoleState::kQuiet) {
    if (file != nullptr) {
      MoveConsoleIntoLogFile(memory, file);
    } else {
      // Without a log file the console is the run's only record.
      GiveConsoleBack(memory, true);
      memory.console = ConsoleState::kFree;
    }
  }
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

void HoldConsole() {
  const char* wanted = getenv(kConsoleLogVariable);
  if (wanted != nullptr && std::string(wanted) == "1") return;
  std::lock_guard<std::mutex> hold(g_log_lock);
  LogMemory& memory = Memory();
  if (memory.console != ConsoleState::kFree || memory.saved_out >= 0) return;
  fflush(stdout);
  fflush(stderr);
  memory.saved_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  memory.saved_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  memory.caught_out = NewCatchFile();
  memory.caught_err = NewCatchFile();
  if (memory.saved_out < 0 || memory.saved_err < 0 || memory.caught_out < 0 ||
      memory.caught_err < 0 || dup2(memory.caught_out, STDOUT_FILENO) < 0 ||
      dup2(memory.caught_err, STDERR_FILENO) < 0) {
    // Nothing can be held: every line goes to the console, as for a bundle that wants them.
    GiveConsoleBack(memory, true);
    return;
  }
  memory.console = ConsoleState::kHeld;
}

void DecideConsole(bool wrapper_lines) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  LogMemory& memory = Memory();
  if (memory.console != ConsoleState::kHeld) return;
  if (wrapper_lines) {
    GiveConsoleBack(memory, true);
    memory.console = ConsoleState::kFree;
  } else if (g_log_file != nullptr) {
    MoveConsoleIntoLogFile(memory, g_log_file);
  } else {
    memory.console = ConsoleState::kQuiet;
  }
}

void ReturnConsole() {
  bool handed_over = false;
  {
    std::lock_guard<std::mutex> hold(g_log_lock);
    LogMemory& memory = Memory();
    switch (memory.console) {
      case ConsoleState::kHeld:
        // Never decided: the lines go where they always have.
        GiveConsoleBack(memory, true);
        memory.console = ConsoleState::kFree;
        break;
      case ConsoleState::kQuiet:
        // No log file ever took the lines: they go to the console rather than nowhere.
        GiveConsoleBack(memory, true);
        handed_over = true;
        break;
      case ConsoleState::kQuietInFile:
        GiveConsoleBack(memory, false);
        handed_over = true;
        break;
      case ConsoleState::kFree:
      case ConsoleState::kHandedOver:
        break;
    }
    if (handed_over) memory.console = ConsoleState::kHandedOver;
  }
  // Outside the log lock: the sink takes it under the system log's own lock.
  if (handed_over) platform::SetSystemLogSink(&SystemLogIntoLogFile);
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
    files.push_back(LogFile{platform::ModifiedTime(*st), name});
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
