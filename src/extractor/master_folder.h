// The master folder of an application: where it lies for each install type, how it and the levels
// above it are opened or made, its standard subfolders and the unrestricted folders.
//
// The install tree belongs to its user. For "perm_user" and temporary installs nothing the
// wrapper creates is writable by group or others: folders 0755 (<home>/Library 0700), files 0644
// or 0755, the unrestricted folders 0700 and the launch properties files 0600. A "perm_all" tree
// is made by the elevated preparation run and owned by its account; there, the state that every
// user's runs write (the logs and QNApps folders and each version folder's unrestricted folder)
// lives in sticky folders (01777), each file in them created by its own run exclusively.
//
// Every step inside the master folder works on descriptors relative to an opened folder
// (util/folder.h), never following a link. Nothing here keeps state; every function may be
// called from any thread, but the folders they create are the runner thread's business.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "util/folder.h"

// Whether the install type installs for every user of the machine ("perm_all").
bool InstallsForAllUsers(const std::string& install_type);

// The shared folder of an install type: /Library/Application Support for "perm_all",
// <home>/Library/Application Support for "perm_user" and for anything else (a temporary install),
// with its log lines ("Permanent install for all users", ..., "HomeDir is <home>"). Creates
// nothing (OpenMasterFolder does). home is the seam for tests: when absent, HomeFolder() (an
// empty home when there is none).
std::string SharedDir(const std::string& install_type,
                      const std::optional<std::string>& home = std::nullopt);

// What OpenMasterFolder found.
enum class MasterOutcome {
  kOpen,     // *master holds the master folder, the user's own
  kMissing,  // it does not exist (and was not to be created, or could not be for "perm_all")
  kRefused,  // it or a level above it cannot be used or made: the run ends (an alert says why)
};

// Opens the master folder master (a path inside shared, SharedDir's result), creating what is
// missing when create is set: for a per-user install the levels <home>/Library (mode 0700),
// Application Support (0755) and the master folder (0755); for "perm_all" only the master
// folder, never /Library/Application Support itself. A level that the user owns but that group
// or others may write is made private (logged); one owned by another user, a link at
// <home>/Library or Application Support, or a level that cannot be created for a per-user
// install, is refused with an alert naming it and the system's reason. A link at the master
// folder's own name is removed, never followed. component_tag heads the log lines.
[[nodiscard]] MasterOutcome OpenMasterFolder(const std::string& shared, const std::string& master,
                                             const std::string& install_type, bool create,
                                             const char* component_tag,
                                             std::optional<Folder>* opened);

// The modes of the master folder's standard subfolders: 0755, or for "perm_all" the sticky
// 01777 of the folders every user's runs write into.
mode_t SharedStateMode(bool all_users);
// The mode of an unrestricted folder: 0700 (the Java side runs as the same user), or 01777 for
// "perm_all".
mode_t UnrestrictedMode(bool all_users);

// Ensures the master folder's standard subfolders logs, QNApps and QNAppsSharedConfig, in this
// order, each with EnsureOwnFolder (util/helpers.h). A link at one of the names is replaced; one
// of the user's own that others may write gets its mode (SharedStateMode; QNAppsSharedConfig
// 0755); one owned by another user is moved aside (logged). The run's log file goes into logs,
// so a run makes them before it opens the log (OpenLogFile). The path form opens master first.
void EnsureMasterSubfolders(const Folder& master, bool all_users);
void EnsureMasterSubfolders(const std::string& master_folder);

// Logs, ensures <folder>/unrestricted and gives it UnrestrictedMode whether or not it existed.
// Anything else in its place (a link, a file, another user's folder) is removed first, never
// followed; another user's folder that can neither be removed nor moved aside leaves none.
// Returns the folder, or nullopt when it could not be made (logged); the path form (not for
// every user) whether it was.
[[nodiscard]] std::optional<Folder> EnsureUnrestrictedFolder(const Folder& folder, bool all_users);
[[nodiscard]] bool EnsureUnrestrictedFolder(const std::string& folder);
