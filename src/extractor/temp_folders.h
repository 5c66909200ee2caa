// The temporary entries a run makes in the master folder: <dir>/QuillonTemp-<seconds>-<count>-app
// while a component is being extracted, and the launch properties files in an unrestricted
// folder. Creating a temporary folder is the runner thread's business (MakeTempFolder).
#pragma once

#include <optional>
#include <string>

#include "util/folder.h"

// <folder>/QuillonTemp-<seconds since the epoch>-<entries listed in folder>-app (. and ..
// counted; 0 when folder cannot be listed). Creates nothing.
std::string TempFolderPath(const std::string& folder);

// Creates a new temporary folder (mode 0755) in master under a name of TempFolderPath's form and
// returns it, with its name in *name; nullopt when none can be created (after logging why; the
// error number in *error when given, EEXIST when every name was taken). The
// name is taken only by creating it: two runs that compute the same name (the same second, the
// same entry count) or a name that something planted holds already never share a folder; the
// next count is tried instead. The path form returns the path, or an empty text. Tests may hold
// the run right after a given temporary folder (QUILLON_TEST_HOLD_AFTER_TEMP_FOLDER, see
// docs/development.md); runner thread only.
[[nodiscard]] std::optional<Folder> MakeTempFolder(const Folder& master, std::string* name,
                                                   int* error = nullptr);
[[nodiscard]] std::string MakeTempFolder(const std::string& folder);

// <folder>/unrestricted/QNLaunchProperties-<ms since the epoch>-<16 hex digits from the system's
// random source>: each call a new name that nobody can work out ahead. Creates nothing.
std::string LaunchPropertiesPath(const std::string& folder);
