// Logging: one printf-style entry point that every component reports through. Each entry goes
// to standard output and, once opened, to the run's log file under the master folder, prefixed
// with the milliseconds since the previous entry ended ("+%-8llu "). LogAlert frames serious
// failures with asterisk rows and also sends the bare message to the system log.
//
// Process-wide state (log file, previous entry time) lives in logging.cpp behind one lock; every
// function here may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

// Writes the prefix and the formatted message to the log file (if open) and to standard
// output, flushing both; adds no newline of its own.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Asterisk row, message, asterisk row (three entries), and the message alone to the system log.
void LogAlert(const char* format, ...) __attribute__((format(printf, 1, 2)));

void LogSectionStart(const char* title);
void LogSectionEnd(const char* title);

// Creates <master>/logs/Wrapper-<local time>-<ms>.log (mode 0600) and makes it the log file; the
// caller has made the folder first (the master folder's subfolders belong to
// extractor/locations.h). The file is created new (O_CREAT | O_EXCL | O_NOFOLLOW in the logs
// folder opened without following a link): when the name is taken, by a run of the same
// millisecond or by anything planted there, the next name Wrapper-<time>-<ms>-<n>.log is tried.
// Failure to create leaves logging on stdout alone.
void OpenLogFile(const std::string& master_folder);

// Logs "[Utils] Closing logging file." and closes the file; later entries go to stdout only.
void CloseLogFile();

// Opens the log file that OpenLogFile made again, for appending, after a CloseLogFile that was
// not the run's last (the JRE compatibility test closes it before its child `java` starts, and
// the install goes on). The very file that was made is taken again, through a descriptor kept
// for it, never by its name, where another file or a link may stand by now. Logs "[Utils]
// Reopened logging file.\n" once the file is open. Nothing happens while a file is open or when
// none was ever made.
void ReopenLogFile();

// The path of the log file OpenLogFile made (open or closed since), or empty when none was made.
std::string LogFilePath();

// The text of the process's last LogAlert, without its trailing newline; empty when there was
// none.
std::string LastAlertText();

// The last line of the process's last entry that says something: asterisk rows, section
// banners and empty entries are passed over, the trailing newline is dropped. Empty before any.
std::string LastLogLine();

// How many log files of a user a master folder keeps: the newest ones, by their last write.
constexpr size_t kKeptLogFiles = 20;

// Removes from <master>/logs all but the newest kKeptLogFiles log files ("Wrapper-...log") of
// the calling user: regular files owned by the effective user, newest by modification time
// (ties by name). The file this process logs to is always kept. Other users' files, links and
// anything of another name are neither counted nor touched. Works on descriptors inside the
// master folder; logs one line when something was removed. The caller holds the install lock,
// so two runs never prune at once. Returns how many files were removed.
size_t RemoveOldLogFiles(const std::string& master_folder);

// The prefix of an entry made elapsed_ms after the previous one: "+%-8llu " (a plus sign, the
// number left-justified in 8 columns or wider, one space).
std::string LogPrefix(uint64_t elapsed_ms);
