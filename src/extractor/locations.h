// Install locations: where the master folder of an application lies for each install type, the
// names of the version, temporary and launch-properties entries made in it, the rule that picks
// the latest installed version of a component from the names in a folder, how a finished
// component is moved into place, the turn that runs sharing a master folder take, and the JRE
// name override file kept there.
//
// Folder names: <dir>/Quillon-<name>-<version>-complete for a version folder,
// <dir>/QuillonTemp-<seconds>-<count>-app while a component is being extracted. The component name
// sits between the first and second "-", the version between the second and the third, so a
// component name with a "-" in it can never be picked again.
//
// Nothing here keeps state; every function may be called from any thread, but the folders they
// create are the runner thread's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

// The home folder that the user database gives for the process's real user id. When the database
// has none, logs it and falls back to $HOME, then to /tmp.
std::string HomeFolder();

// The one way to give a run another home folder than the user database's, for tests that must
// not write into the real home. Honoured only when the process runs with its own ids (not
// set-user-id or set-group-id: the variable is read with secure_getenv) and the value is the
// absolute path of an existing folder (not a link) owned by the real user and writable by
// nobody else. Any other value is refused with a log line and the user database decides.
constexpr char kTestHomeVariable[] = "QUILLON_TEST_HOME";

// The home folder that kTestHomeVariable gives, by the rules above; nullopt when it is unset,
// empty or refused. Logs what it decides when the variable is set, under component_tag (for
// example "[Extractor]"). The wrapper and the launcher both take their home through it.
std::optional<std::string> TestHomeOverride(const char* component_tag);

// The shared folder of an install type: /Library/Application Support for "perm_all" (never
// created), <home>/Library/Application Support for "perm_user" and for anything else (a temporary
// install), created as one folder level when missing. home is the seam for tests: when absent, the
// user database's home (HomeFolder). A creation failure is not reported here.
std::string SharedDir(const std::string& install_type,
                      const std::optional<std::string>& home = std::nullopt);

// Creates the master folder's standard subfolders logs, QNApps and QNAppsSharedConfig, in this
// order, each with EnsureFolder. The master folder itself must exist. The run's log file goes
// into logs, so a run makes them before it opens the log (OpenLogFile).
void EnsureMasterSubfolders(const std::string& master_folder);

// Logs, ensures <folder>/unrestricted and makes it mode 777 whether or not it existed. Anything
// else in its place (a link, a file) is removed first, never followed: the folder is open to
// every local user, and a mode change or a file made through a link would reach whatever the
// link leads to.
void EnsureUnrestrictedFolder(const std::string& folder);

// <folder>/Quillon-<name>-<version>-complete, name and version as given.
std::string VersionFolderPath(const std::string& folder, const std::string& name,
                              const std::string& version);

// <folder>/QuillonTemp-<seconds since the epoch>-<entries listed in folder>-app (. and ..
// counted; 0 when folder cannot be listed). Creates nothing.
std::string TempFolderPath(const std::string& folder);

// Creates a new temporary folder in folder under a name of TempFolderPath's form and returns its
// path, or an empty text when none can be created (after logging why). The name is taken only by
// creating it: two runs that compute the same name (the same second, the same entry count) or a
// name that something planted holds already never share a folder; the next count is tried
// instead. The folder gets mode 777, as EnsureFolder gives it.
std::string MakeTempFolder(const std::string& folder);

// <folder>/unrestricted/QNLaunchProperties-<ms since the epoch>-<entries listed in folder>.
std::string LaunchPropertiesPath(const std::string& folder);

// True when the entry takes part in picking for the component name: not a ".plugin" name, and the
// text between its first and second "-" is exactly the name.
bool FolderNameMatches(const std::string& entry, const std::string& component);

// The number between the second and third "-" of the name (text-to-number rule: no digits is 0),
// or -1 when the name has fewer than three "-".
int64_t FolderVersion(const std::string& entry);

// The entry name (not a path) in folder with the highest version for the component, the first
// listed among equals; nullopt when none matches with a version above -1 or the folder cannot be
// listed. Only names decide: whether an entry is a folder is not looked at.
std::optional<std::string> PickFolder(const std::string& folder, const std::string& component);

// Whether a JRE name from the params file or the override file may name folders and URLs: not
// empty, not "." or "..", and without "/", "-" or NUL. A name with "-" could never be picked.
bool JreNameAllowed(const std::string& name);

// Moves the complete temporary folder temp to its version folder name folder (both in master).
// A folder of that name (the same version installed again) is first moved aside whole, under a
// new temporary name, and removed afterwards: emptied in place, it would leave a run that ends
// half-way a version folder that is not whole under the name that later runs take as installed.
// Logs what it moved aside and removed; failures of the moves are RenameWithFallback's (logged).
void MoveIntoPlace(const std::string& master, const std::string& temp, const std::string& folder);

// The turn of runs that share a master folder, from their look at what is installed to their
// launch: a run deciding while another installs would extract into the same version folders,
// replace them under the other's launch, or take the other's JRE, half set up, for a broken one.
// The turn is an flock on <master>/QNApps/InstallLock, a file that is only ever opened, never
// written, so a link planted in its place (the folder is open to every user) is refused rather
// than followed. Without the lock (no file, a link, no flock) the run goes on alone, as before
// there was one, after a log line. The end of the process releases the lock as well.
// Owned by one thread (the runner thread).
class InstallLock {
 public:
  InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  // Takes the turn, waiting while another run holds it (logged before and after the wait).
  void Take(const std::string& master);

  // Lets the turn go; before the launch, since the launched application may run for hours and
  // other runs of it must not wait for that. Idempotent.
  void Release() { fd_.reset(); }

 private:
  platform::UniqueFd fd_;
};

// The file in <master>/QNApps whose first field may replace the JRE name of a run.
constexpr char kJreNameOverrideFile[] = "JreNameOverride";
// Its field is read with a buffer of this many bytes: 499 characters at most.
constexpr int kJreNameOverrideSize = 500;

// The JRE name override of the master folder: the file's bytes up to its first NUL or its end, at
// most 499, taken as they stand (a line end in the file is part of the name); nullopt when the
// file cannot be opened. opened_line, when given, is logged as soon as the file is open, before
// it is read. Whether the text may replace the JRE name is the caller's rule (the wrapper and the
// launcher apply their own).
std::optional<std::string> ReadJreNameOverride(const std::string& master_folder,
                                               const char* opened_line = nullptr);
