// Install locations: where the master folder of an application lies for each install type, the
// names of the version, temporary and launch-properties entries made in it, the rule that picks
// the latest installed version of a component from the folders in a folder, how a finished
// component is moved into place, the turn that runs sharing a master folder take, and the JRE
// name override file kept there.
//
// Folder names: <dir>/Quillon-<name>-<version>-complete for a version folder,
// <dir>/QuillonTemp-<seconds>-<count>-app while a component is being extracted. The component name
// sits between the first and second "-", the version between the second and the third, so a
// component name with a "-" in it can never be picked again.
//
// The install tree belongs to its user. For "perm_user" and temporary installs nothing the
// wrapper creates is writable by group or others: folders 0755 (<home>/Library 0700), files 0644
// or 0755, the unrestricted folders 0700 and the launch properties files 0600. A "perm_all" tree
// is made by the elevated preparation run and owned by its account; there, the state that every
// user's runs write (the logs and QNApps folders and each version folder's unrestricted folder)
// lives in sticky folders (01777), each file in them created by its own run exclusively.
//
// Trust: a version folder (a JRE's bundle beside it included), the JRE name override file and
// the other files read as configuration are used only when they and every folder above them up
// to the master folder are owned by the running user or by root and are not writable by group
// or others (sticky folders may stand above them): folder.h's UntrustedReason. Anything else is
// logged and ignored as if absent, never removed or followed; a new install of the same version
// takes a name of its own beside it (VersionFolderName).
//
// Every step inside the master folder works on descriptors relative to an opened folder
// (util/folder.h), never following a link. Nothing here keeps state; every function may be
// called from any thread, but the folders they create are the runner thread's business.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "util/folder.h"

// The home folder that the user database gives for the process's real user id, else an absolute
// $HOME; nullopt (after a log line) when there is neither. Never a fallback such as /tmp.
[[nodiscard]] std::optional<std::string> HomeFolder();

// The one way to give a run another home folder than the user database's, for tests that must
// not write into the real home. Honoured only when the process runs with its own ids (not
// set-user-id or set-group-id: platform::SecureEnvironmentValue reads the variable) and the value
// is the absolute path of an existing folder that is not a link (with or without a trailing "/"),
// owned by the real user and writable by nobody else, whose every folder above it is owned by root
// or the real user and is writable by nobody else unless sticky (so a folder in /tmp is fine).
constexpr char kTestHomeVariable[] = "QUILLON_TEST_HOME";

// The home folder that kTestHomeVariable gives, by the rules above; nullopt when it is unset,
// empty or refused, and *refused (may be null) set for a value that is refused. Logs what it
// decides when the variable is set, under component_tag (for example "[Extractor]").
[[nodiscard]] std::optional<std::string> TestHomeOverride(const char* component_tag,
                                                          bool* refused = nullptr);

// The home folder a run installs below: kTestHomeVariable's when it is set, else HomeFolder().
// When the variable is set but refused, or no home is known at all, the run cannot go on: false
// after an alert (LogAlert). needed false (a "perm_all" install, which uses no home) looks up no
// home and fails only for a refused variable. Both programs take their home through it.
[[nodiscard]] bool ChooseRunHome(const char* component_tag, bool needed,
                                 std::optional<std::string>* home);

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

// Whether a JRE name from the params file or the override file may name folders and URLs: not
// empty, not "." or "..", and without "/", "-" or NUL. A name with "-" could never be picked.
bool JreNameAllowed(const std::string& name);

// Makes what was written below the temporary folder temp (an entry of master) durable before it
// gets the name that later runs take as installed, so a power cut after the move cannot leave a
// whole-looking folder of empty files: an fsync of each of its files and folders (docs/wrapper.md).
// Returns 0, or the error number after a log line when the flush fails: the data may not be on
// the disk, and the folder must not be moved into place.
[[nodiscard]] int MakeDurable(const Folder& master, const std::string& temp);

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

// How long a run waits for the install lock before it gives up: 120 s, or the milliseconds of
// the test seam QUILLON_TEST_LOCK_WAIT_MS (read as the test home is) when that is set.
int InstallLockWaitMillis();

// The turn of runs that share a master folder, from their look at what is installed to their
// launch: a run deciding while another installs would extract into the same version folders,
// replace them under the other's launch, or take the other's JRE, half set up, for a broken one.
// The turn is an flock on <master>/QNApps/InstallLock, a file of mode 0600 owned by the user (for
// "perm_all", by the installing account) in a folder only the user may write: nobody else can
// open it, so nobody else can hold the turn. A lock file that is not so (left by an older
// version, or another user's) is replaced by a new one, never followed or written. A run that
// cannot open the lock at all (another account's "perm_all" tree, which it cannot install into
// anyway) goes on without it, after a log line. The end of the process releases the lock as well.
// Owned by one thread (the runner thread).
class InstallLock {
 public:
  enum class Outcome { kTaken, kWithout, kTimedOut };

  InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  // Takes the turn, waiting at most wait_ms while another run holds it (logged before and after
  // the wait); on_wait runs once when a wait begins (the wrapper shows its splash). kTimedOut
  // when the other run still holds it at the end (the caller ends the run with an alert).
  Outcome Take(const Folder& master, int wait_ms, const std::function<void()>& on_wait = {});

  // Lets the turn go; before the launch, since the launched application may run for hours and
  // other runs of it must not wait for that. Idempotent.
  void Release() { fd_.reset(); }

  // Whether this run holds the turn now.
  bool held() const { return static_cast<bool>(fd_); }

 private:
  platform::UniqueFd fd_;
};

// The file in <master>/QNApps whose first field may replace the JRE name of a run.
constexpr char kJreNameOverrideFile[] = "JreNameOverride";
// Its field is read with a buffer of this many bytes: 499 characters at most.
constexpr int kJreNameOverrideSize = 500;

// The JRE name override of the master folder: the file's bytes up to its first NUL or its end, at
// most 499, taken as they stand (a line end in the file is part of the name); nullopt when the
// file cannot be opened, is not a regular file (a FIFO, a device, a link: never waited for), or
// may not be trusted (UntrustedReason; logged under component_tag). opened_line, when given, is
// logged as soon as the file is open, before it is read. Whether the text may replace the JRE
// name is the caller's rule (the wrapper and the launcher apply their own).
[[nodiscard]] std::optional<std::string> ReadJreNameOverride(
    const Folder& master_folder, const char* opened_line = nullptr,
    const char* component_tag = "[JREOverride]");
[[nodiscard]] std::optional<std::string> ReadJreNameOverride(
    const std::string& master_folder, const char* opened_line = nullptr,
    const char* component_tag = "[JREOverride]");
