// File and text helpers shared by both executables: existence tests, folder creation,
// permission changes through the system's chmod, hex and Base64 decoding, string search and
// split. Most of them log what they do (util/logging.h).
//
// Path joining (util/path.h) and the clock (util/clock.h) are modules of their own, which the
// log itself uses; they are included here for the callers that have always found them through
// this header.
//
// All functions are re-entrant; Base64Decode builds its reverse table exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/path.h"

// Index of the last occurrence of c, or -1.
int LastIndexOf(const std::string& text, char c);

// Fields between separators; empty fields are kept as empty strings, so the result always
// holds the number of separators plus one fields.
std::vector<std::string> SplitByChar(const std::string& text, char separator);

// Owner of a FILE from fopen or tmpfile; closes it on every path out. Where a write's outcome
// matters, fclose the released pointer instead and look at its result.
struct FileDeleter {
  void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileDeleter>;

// Opens the path for reading (folders count) and logs whether it exists.
bool FileExists(const std::string& path);

// Creates one folder level (mode 0777, then chmod 777) when it cannot be opened as a folder.
// Returns 0 when the folder exists or was made, -1 when the creation failed.
int EnsureFolder(const std::string& path);

// The system's chmod (/bin/chmod) started with an argument vector (never a shell), the path one
// argument after "--" so that no character in it changes what runs; waited for. Each logs
// "[ChMod] Executing %s" first. Returns chmod's exit status (0 on success), or -1 when it
// could not be started or was killed by a signal. Any thread; the child gets an empty signal
// mask even when the caller blocks signals.
int ChMod755Recursive(const std::string& path);
int ChModAddExecRecursive(const std::string& path);
int ChMod777(const std::string& path);

// Decodes hex pairs ("%2x") into out, then stores a zero byte; returns the decoded count.
// Never writes past capacity (which counts the zero byte).
int HexToBytes(unsigned char* out, int capacity, const char* hex);

// Standard Base64 (RFC 4648, '=' pad). Returns false (after a log line) when the length is not
// a multiple of 4; otherwise fills out with the decoded bytes and returns true.
bool Base64Decode(const char* text, size_t length, std::vector<unsigned char>* out);
