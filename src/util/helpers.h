// File and text helpers shared by both executables: existence tests, folder creation,
// permission changes, hex and Base64 decoding, string search and split. Most of them log what
// they do (util/logging.h).
//
// Folders and modes are handled by descriptor (util/folder.h): the last component of a path is
// never followed when it is a link, and no program is started for any of it. Nothing these
// helpers create is writable by group or others.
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
#include <optional>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/folder.h"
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

// The mode of every folder the programs create, unless a caller asks for another one.
constexpr mode_t kFolderMode = 0755;

// The folder name inside parent, made with mode when missing; a link at the name is removed
// first (the link itself, never what it leads to). Anything else that is not a folder stays and
// makes it fail with ENOTDIR; an existing folder is used as it is. *created (may be null) says
// whether it was made here. Logs "[ChMod] Executing chmod <mode> "<path>"" for a folder it
// made, the line every mode change logs, unless quiet. *error (may be null) gets the error
// number.
[[nodiscard]] std::optional<Folder> EnsureOwnFolder(const Folder& parent, const std::string& name,
                                                    mode_t mode, bool* created = nullptr,
                                                    int* error = nullptr, bool quiet = false);

// EnsureOwnFolder of the last component of path (mode 0755) in its parent, which is opened as
// the system resolves it. Returns 0 when the folder exists or was made, -1 when it could not be.
[[nodiscard]] int EnsureFolder(const std::string& path);

// The mode changes that the system's chmod -R made before: every folder and file below path
// (path included) gets mode 0755, or gains execute permission for everyone (u+x, g+x, o+x)
// with no write permission for group or others. Done by descriptor: the last component of path
// and everything below it are never followed when they are links (links are left as they are).
// Each logs "[ChMod] Executing chmod -R <mode> "<path>"" first. Returns 0, or 1 when something
// could not be changed (chmod's status for that). Any thread.
[[nodiscard]] int ChMod755Recursive(const std::string& path);
[[nodiscard]] int ChModAddExecRecursive(const std::string& path);

// The same for the entry name of an open folder (and what is below it); path is only logged.
[[nodiscard]] int ChMod755Recursive(const Folder& folder, const std::string& name);
[[nodiscard]] int ChModAddExecRecursive(const Folder& folder, const std::string& name);

// Sets the mode of the entry name of folder, which must not be a link, and logs
// "[ChMod] Executing chmod <mode> "<path>"" first. Returns 0 or the error number.
[[nodiscard]] int ChModEntry(const Folder& folder, const std::string& name, mode_t mode);

// Decodes hex pairs ("%2x") into out, then stores a zero byte; returns the decoded count.
// Never writes past capacity (which counts the zero byte).
[[nodiscard]] int HexToBytes(unsigned char* out, int capacity, const char* hex);

// Standard Base64 (RFC 4648, '=' pad). Returns false (after a log line) when the length is not
// a multiple of 4; otherwise fills out with the decoded bytes and returns true.
[[nodiscard]] bool Base64Decode(const char* text, size_t length, std::vector<unsigned char>* out);
