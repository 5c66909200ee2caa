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

// The prefix of an entry made elapsed_ms after the previous one: "+%-8llu " (a plus sign, the
// number left-justified in 8 columns or wider, one space).
std::string LogPrefix(uint64_t elapsed_ms);
