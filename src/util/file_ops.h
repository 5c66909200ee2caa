// Rename, copy and delete with fallbacks: the file-system steps that install a version folder
// (build under a temporary name, then move into place), copy single files, and empty a target
// whose archive failed. Every step is logged; failures show in the result (CopyFile's only in the
// log).
//
// Every create, rename and removal is done on descriptors relative to an opened folder, and no
// link found at a name is ever followed: a link where a folder or file is expected is removed
// (the link itself), never what it leads to. Only the source of a copy is read through links, as
// a copy always has been. What the copies create is writable by nobody but its owner.
//
// Runner thread only: CopyFolder and CopyFile share one process-wide 50000-byte buffer.
#pragma once

#include <string>

#include "util/folder.h"

// Removes everything inside folder (links removed, never followed); the folder itself stays.
// Returns 0 when the folder could be listed, 1 when it could not be opened (a link at the path
// itself is not opened).
[[nodiscard]] int DeleteFolder(const std::string& folder);
[[nodiscard]] int DeleteFolder(const Folder& folder);

// Copies the contents of source into the existing target (links followed in the source, modes
// not kept: files 0644, folders 0755). In the target, a link at an entry's name is replaced,
// never written through. Returns 0, or the first failure's code: 1 for an entry that cannot be
// opened or a file whose copy could not be written completely, -1 for a folder that cannot be
// made (something other than a link or a folder holds its name).
[[nodiscard]] int CopyFolder(const std::string& source, const std::string& target);

// CopyFolder as a recursive copy that follows links (cp -L -R): every file keeps its mode
// without write permission for group or others, folders get 0755, and only failures are logged.
// Returns as CopyFolder.
[[nodiscard]] int CopyTreeKeepingModes(const std::string& source, const Folder& target);

// Copies one file (mode 0644). A regular file or a link at the target is replaced; anything else
// there (a folder, a device) is left alone and logged as a destination that cannot be opened.
// The outcome (including a write that fell short) shows in the log only.
void CopyFile(const std::string& source, const std::string& target);
void CopyFile(const std::string& source, const Folder& target_folder, const std::string& name);

// Renames source to target (rename(2) semantics), retried with the platform move up to 10
// times, then a copy as the last resort. Whatever stands at the target goes first: a link or a
// file is removed, a folder emptied. The copy is made into a new folder beside the target
// ("QuillonTemp-copy.<pid>.<n>"), which then takes the target's name in one rename, so the
// target never holds a part copy; a copy that could not be made or renamed is removed again. The
// source stays where it is after a copy. Returns 0 when the target holds the source's tree, else
// the error number of the rename that failed (the path form: also of a parent that cannot be
// opened); every step is logged.
[[nodiscard]] int RenameWithFallback(const std::string& source, const std::string& target);
[[nodiscard]] int RenameWithFallback(const Folder& from, const std::string& from_name,
                                     const Folder& to, const std::string& to_name);

void LogWorkingDirectory();
