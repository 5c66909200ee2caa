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
// extractor/master_folder.h). The file is created new (O_CREAT | O_EXCL | O_NOFOLLOW in the logs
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

// --- Who the console belongs to ----------------------------------------------------------------
//
// Standard output and standard error belong to the wrapper or to the Java program it starts. A
// bundle that gives them to the program (the params file's console_log=false) keeps every line of
// the wrapper out of them: log entries, the system log's lines, what the wrapper's own diagnostics
// and the libraries it loads print, and what the JVM says while it is created all go to the log
// file alone, and the program finds the console as `java` would leave it. Other bundles, and any
// run with QUILLON_CONSOLE_LOG=1 in its environment, show the wrapper's lines on the console as
// well.
//
// Until the params file says which (DecideConsole), the process's standard output and error are
// held in unnamed files of the process's own; the decision sends what they caught on to the
// console, or into the log file once that is open. A run that never decides or never gets a log
// file gives what was held to the console when it ends (ReturnConsole), so nothing is lost.
// Every function here may be called from any thread; each swap happens under the log lock, so no
// entry is ever split between two places.

// The environment variable whose value 1 keeps the wrapper's lines on the console for any bundle.
constexpr char kConsoleLogVariable[] = "QUILLON_CONSOLE_LOG";

// Holds standard output and error (see above), unless QUILLON_CONSOLE_LOG=1. Called once, first
// thing, by the wrapper's entry before any other thread exists; without it every line goes to
// the console as it always has (the launcher, the tests, the packager).
void HoldConsole();

// The run's choice: wrapper_lines true puts what was held on the console and leaves it there;
// false keeps the wrapper's lines for the log file. Only the first call decides;
// QUILLON_CONSOLE_LOG=1 has decided for true already.
void DecideConsole(bool wrapper_lines);

// Gives standard output and error back as the process found them: right before the Java
// program's main runs or its child starts, and at the end of a run. What was held and reached
// no log file goes to the console first, so nothing is lost. From then on a quiet run writes
// nothing there (its entries go to the log file while one is open). Nothing happens for a run
// whose lines are on the console, or the second time.
void ReturnConsole();

// The prefix of an entry made elapsed_ms after the previous one: "+%-8llu " (a plus sign, the
// number left-justified in 8 columns or wider, one space).
std::string LogPrefix(uint64_t elapsed_ms);
