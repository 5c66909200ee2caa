// What an install tree remembers of its own past: the highest version of each component, by
// component and name, that a run installed from a verified archive whose release record named it
// (archive/release.h). A version lower than that is a downgrade, whatever an update site says; a
// version folder's name alone (one an earlier wrapper installed under whatever version its site
// named) is never taken for it.
//
// The memory is <master>/QNApps/HighestVersions: release records one after another (component,
// name, version, each a NUL-ended field), the highest of each component and name counting, in a
// file of mode 0600 that only the user may write, read and written through descriptors. Each raise
// adds a record at its end (a rename of the whole file costs this file system milliseconds, a
// write microseconds); a record cut short by a run that ended in the middle of it is passed over
// and written over. It is not flushed to the disk: a power cut may lose the last raise. A file
// that is missing, damaged, full or not the user's own private file counts as remembering nothing
// (the bundle's floor still holds) and is replaced at the next install by a new one, written
// beside it and renamed over it.
//
// Runner thread; a run changes it only while it holds the install lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/release.h"
#include "util/folder.h"

constexpr char kHighestVersionsFile[] = "HighestVersions";
// The file is a handful of short records; a larger one is not ours.
constexpr size_t kMaxHighestVersionsBytes = 64 * 1024;

// Versions as the install tree compares them: whole numbers (the text-to-number rule).
int64_t VersionNumber(const std::string& version);

// The highest version of component and name that master remembers; nullopt when none.
[[nodiscard]] std::optional<std::string> HighestInstalled(const Folder& master,
                                                          const std::string& component,
                                                          const std::string& name);

// Why the release record directly inside folder does not back wanted, for an alert that names
// the archive as what: "<what> has no release record", "<what>'s release record cannot be read",
// or ReleaseMismatch's sentence; empty when it backs it.
std::string ReleaseRefusal(const Folder& folder, const Release& wanted, const std::string& what);

// The folder of a JRE tree being installed (a bundle: Contents/Home, or Contents/Home/jre for a
// JDK) that holds its release record; a tree without a JRE home is no JRE, and any other
// component keeps its record at the root, which is then returned (nullopt only when even the
// tree cannot be opened again).
[[nodiscard]] std::optional<Folder> JreReleaseFolder(const Folder& jre_tree);

// Whether the installed version folder entry of master is backed by its release record: one of
// component whose version is the folder name's (as numbers). The name is the folder's own (a JRE
// may be installed under the master folder's override of the name the bundle gave it, and the
// name is checked when it is installed); the version is what a folder name could inflate. A
// folder of version 0 (a copied system JRE, installed from no archive) needs none.
[[nodiscard]] bool InstalledFolderBacked(const Folder& master, const std::string& entry,
                                         const std::string& component);

// Under the strict rules (strict), the archive extracted into folder (a component's temporary
// folder, before it gets its version name) must carry the release record of wanted. False, after
// the alert "Unable to install the <component>: <ReleaseRefusal>", when it does not: the caller
// removes the folder. Always true without the rules.
[[nodiscard]] bool ReleaseBacksInstall(bool strict, const Folder& folder, const Release& wanted,
                                       const std::string& what);

// Notes for the failure alert (util/run_failure.h) that a component of the bundle ("GU", "JRE",
// "application") could not be installed, for cause: the folder or the disk did not take it when
// write_failed (kFixFolder), a damaged bundle otherwise (kReinstall).
void NoteInstallFailure(const char* component, const char* cause, bool write_failed);

// Under the strict rules, RememberInstalled for what a verified archive just installed. A memory
// that cannot be written costs only the downgrade check of later runs, which the bundle's floor
// still makes: the install stands (the failure is logged).
void RememberRelease(bool strict, const Folder& master, const Release& release);

// Remembers release as installed: its version becomes the highest of its component and name
// unless a higher one is remembered already. False, after a log line, when the file cannot be
// written (the install itself stands).
[[nodiscard]] bool RememberInstalled(const Folder& master, const Release& release);
