// Version folders: <dir>/Quillon-<name>-<version>-complete for each installed version of a
// component, the rule that picks the latest installed version from the folders in a folder, and
// how a finished component is moved into place. The component name sits between the first and
// second "-", the version between the second and the third, so a component name with a "-" in it
// can never be picked again.
//
// Trust: a version folder (a JRE's bundle beside it included), the JRE name override file and
// the other files read as configuration are used only when they and every folder above them up
// to the master folder are owned by the running user or by root and are not writable by group
// or others (sticky folders may stand above them): folder.h's UntrustedReason. Anything else is
// logged and ignored as if absent, never removed or followed; a new install of the same version
// takes a name of its own beside it (VersionFolderName).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/folder.h"

// <folder>/Quillon-<name>-<version>-complete, name and version as given.
std::string VersionFolderPath(const std::string& folder, const std::string& name,
                              const std::string& version);

// The entry name that a new install of version of name takes in master: Quillon-<name>-<version>
// -complete, unless something that is not the user's own private folder holds that name (or,
// with bundle, that name followed by ".plugin"): then the first of the same name followed by
// "-1", "-2", ... that is free or the user's own. Those keep the name and the version where
// FolderNameMatches and FolderVersion read them, so PickFolder finds the new install and passes
// over what it was installed beside. Logs each name it passes over.
std::string VersionFolderName(const Folder& master, const std::string& name,
                              const std::string& version, bool bundle);

// True when the entry takes part in picking for the component name: not a ".plugin" name, and the
// text between its first and second "-" is exactly the name.
bool FolderNameMatches(const std::string& entry, const std::string& component);

// The number between the second and third "-" of the name (text-to-number rule: no digits is 0),
// or -1 when the name has fewer than three "-".
int64_t FolderVersion(const std::string& entry);

// The entry name (not a path) in folder with the highest version for the component, the first
// listed among equals; nullopt when none matches with a version above -1 or the folder cannot be
// listed. Only folders take part, and only those the running user may trust (UntrustedReason,
// for the entry and, when there is one, the bundle "<entry>.plugin" beside it); each one passed
// over is logged. A folder that is not itself the user's own picks nothing.
[[nodiscard]] std::optional<std::string> PickFolder(const Folder& folder,
                                                    const std::string& component);
[[nodiscard]] std::optional<std::string> PickFolder(const std::string& folder,
                                                    const std::string& component);

// Moves the complete temporary folder temp to its version folder name folder (entries of
// master). A folder of the user's own at that name (the same version installed again) is first
// moved aside whole, under a new temporary name, and removed afterwards: emptied in place, it
// would leave a run that ends half-way a version folder that is not whole under the name that
// later runs take as installed. A link or a file at the name is removed; anything else there
// (another user's folder: VersionFolderName never chooses such a name) is moved aside and left.
// Logs what it moved aside and removed. Returns 0 once folder holds temp's tree, else the error
// number of the move that failed (RenameWithFallback, which logs its steps): temp then stays
// where it is, and a folder that was moved aside takes its name back. The path form opens master
// (its error number when it cannot) and takes the last components of temp and folder.
[[nodiscard]] int MoveIntoPlace(const Folder& master, const std::string& temp,
                                const std::string& folder);
[[nodiscard]] int MoveIntoPlace(const std::string& master, const std::string& temp,
                                const std::string& folder);
