// Folders opened by descriptor, and every step that creates, opens, renames, changes or removes
// an entry inside one. Each operation names an entry directly inside an opened folder (or walks
// a relative path one level at a time) and never follows a symbolic link: another process that
// swaps a name for a link between two steps reaches nothing through it. This is how all work
// inside the master folder, its temporary folders and /tmp is done.
//
// Modes are set with fchmod after creation, so the umask never trims them and a mode is never
// set through a name. A link or other non-folder standing where a folder is wanted is removed
// (the link itself, never its target) where the operation says so.
//
// Every function returns its failure as an error number (0 for success) or as an empty result
// with the error number in *error when error is not null. No logging: callers log in their own
// words. A Folder belongs to one thread at a time; distinct Folders may be used at once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/unique_fd.h"

class Folder {
 public:
  // Opens the folder at path. The last component must be a folder itself, not a link to one;
  // the components before it are resolved as the system does (they are the user's home and its
  // levels, or a system folder, never a name inside the master folder).
  [[nodiscard]] static std::optional<Folder> Open(const std::string& path, int* error = nullptr);

  // Opens the folder at path with every component resolved as the system does, the last one
  // included: for the folder above the entry a step works on, when that folder is given by a
  // path from outside (a command line, a caller that holds only a path).
  [[nodiscard]] static std::optional<Folder> OpenResolved(const std::string& path,
                                                          int* error = nullptr);

  // The folder that holds the last component of path (trailing "/" ignored), opened with
  // OpenResolved, and that component in *name ("" for "/"). nullopt when it cannot be opened.
  [[nodiscard]] static std::optional<Folder> OpenParentOf(const std::string& path,
                                                          std::string* name, int* error = nullptr);

  // The folder name directly inside this one; a link at the name is not followed (ELOOP or
  // ENOTDIR).
  [[nodiscard]] std::optional<Folder> OpenChild(const std::string& name,
                                                int* error = nullptr) const;

  // The folder name directly inside this one, created with mode when missing. A link or a
  // non-folder standing at the name is removed first. An existing folder keeps its mode unless
  // set_mode is given, in which case it gets mode too.
  [[nodiscard]] std::optional<Folder> EnsureChild(const std::string& name, mode_t mode,
                                                  bool set_mode = false,
                                                  int* error = nullptr) const;

  // A new folder name directly inside this one, with mode; EEXIST when anything holds the name
  // already (a name is taken only by creating it).
  [[nodiscard]] std::optional<Folder> CreateChild(const std::string& name, mode_t mode,
                                                  int* error = nullptr) const;

  // The folder at a relative path below this one ("a/b/c": empty and "." components skipped,
  // ".." refused with EINVAL), each level opened without following a link. With create, missing
  // levels are made with mode and links or non-folders in the way are removed.
  [[nodiscard]] std::optional<Folder> OpenPath(const std::string& relative, bool create,
                                               mode_t mode, int* error = nullptr) const;

  // Creates a new regular file name with mode, opened with flags (O_WRONLY or O_RDWR, plus
  // O_APPEND...) and O_CREAT | O_EXCL | O_NOFOLLOW. With replace, whatever stands at the name
  // (a file, a link; a folder is emptied and removed) goes first; without it, EEXIST.
  [[nodiscard]] platform::UniqueFd CreateFile(const std::string& name, mode_t mode, int flags,
                                              bool replace, int* error = nullptr) const;

  // Opens an existing regular file for reading without following a link and without blocking
  // on a FIFO or a device: anything that is not a regular file is refused (EINVAL for a FIFO,
  // socket or device, ELOOP for a link, EISDIR for a folder). *st (may be null) gets its status.
  [[nodiscard]] platform::UniqueFd OpenRegular(const std::string& name, struct stat* st = nullptr,
                                               int* error = nullptr) const;

  // The status of the entry itself (a link is not followed); nullopt when it cannot be had.
  [[nodiscard]] std::optional<struct stat> Stat(const std::string& name,
                                                int* error = nullptr) const;

  // The status of this folder.
  [[nodiscard]] std::optional<struct stat> StatSelf(int* error = nullptr) const;

  // The entry names, without "." and "..", sorted bytewise. Empty when the folder cannot be
  // listed (*error says why).
  std::vector<std::string> List(int* error = nullptr) const;

  // Removes the entry: a file or link is unlinked, a folder is emptied depth first and removed.
  // Links are removed, never followed. A name that does not exist counts as removed. Returns 0
  // or the first error number met; what could be removed is removed.
  [[nodiscard]] int RemoveTree(const std::string& name) const;

  // Removes everything inside this folder; the folder itself stays. Returns as RemoveTree.
  [[nodiscard]] int RemoveContents() const;

  // Renames from directly inside this folder to to_name inside to_folder (which may be this
  // folder). Returns 0 or the error number.
  [[nodiscard]] int Rename(const std::string& from, const Folder& to_folder,
                           const std::string& to_name,
                           platform::RenameMode mode = platform::RenameMode::kNoReplace) const;

  // Creates a symbolic link name holding target. Returns 0 or the error number (EEXIST when the
  // name is taken).
  [[nodiscard]] int Symlink(const std::string& target, const std::string& name) const;

  // The text of the link name; nullopt when it is not a link or cannot be read.
  [[nodiscard]] std::optional<std::string> ReadLink(const std::string& name,
                                                    int* error = nullptr) const;

  // Sets the mode of the entry name, which must not be a link (ELOOP). Returns 0 or the error.
  [[nodiscard]] int SetModeOf(const std::string& name, mode_t mode) const;

  // Sets this folder's own mode. Returns 0 or the error number.
  [[nodiscard]] int SetMode(mode_t mode) const;

  // Flushes the whole file system that holds this folder to the disk. Returns 0 or the error.
  [[nodiscard]] int Sync() const;

  // A second descriptor of the same folder, under the same path (a Folder cannot be copied).
  [[nodiscard]] std::optional<Folder> Duplicate(int* error = nullptr) const;

  // Unlinks the entry name when it is anything but a folder (a link is removed itself, never
  // what it leads to): EISDIR for a folder. Returns 0 or the error number (ENOENT included).
  [[nodiscard]] int RemoveFile(const std::string& name) const;

  // Removes the empty folder name (ENOTEMPTY otherwise, ENOTDIR for anything else). Returns 0
  // or the error number.
  [[nodiscard]] int RemoveEmptyFolder(const std::string& name) const;

  // The path of the entry name inside this folder, for log lines.
  std::string PathOf(const std::string& name) const { return ChildPath(name); }

  int fd() const { return fd_.get(); }
  // The path the folder was reached by, for log lines and for programs that take a path; the
  // name may have changed since it was opened, the descriptor has not.
  const std::string& path() const { return path_; }

 private:
  Folder(platform::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  std::string ChildPath(const std::string& name) const;

  platform::UniqueFd fd_;
  std::string path_;
};

// Reads the whole regular file name in folder into memory, refusing what OpenRegular refuses
// and anything longer than limit bytes (EFBIG). Never blocks on open.
[[nodiscard]] std::optional<std::string> ReadRegularFile(const Folder& folder,
                                                         const std::string& name, size_t limit,
                                                         int* error = nullptr);

// Opens the regular file at path for reading (the last component not a link), never blocking
// on a FIFO or a device; for files outside the master folder such as the bundle's params file.
[[nodiscard]] platform::UniqueFd OpenRegularPath(const std::string& path, struct stat* st = nullptr,
                                                 int* error = nullptr);

// Whether an entry with this status may be trusted as the user's own: owned by user or by root,
// and writable by neither group nor others.
bool OwnedByAndPrivate(const struct stat& st, uid_t user);

// Whether a folder with this status may stand above a trusted entry: a folder owned by user or
// by root that is either private (OwnedByAndPrivate) or sticky, so that nobody else can rename
// or remove in it what they do not own (a name someone else adds is theirs, and is refused by
// the owner test of the entry itself).
bool SafeParentFolder(const struct stat& st, uid_t user);

// Why the entry at relative (one or more names joined by "/", walked one level at a time
// below base) may not be used as the user's own; empty when it may: base and every folder on
// the way pass SafeParentFolder, the entry itself passes OwnedByAndPrivate and is a regular
// file or a folder, and no level is a link. "." and empty names are skipped, ".." is refused.
// *error (may be null) gets ENOENT when a level is missing, EPERM for any other reason; *st
// (may be null) the entry's status when it may be used.
std::string UntrustedReason(const Folder& base, const std::string& relative, uid_t user,
                            struct stat* st = nullptr, int* error = nullptr);

// The reason OwnedByAndPrivate or SafeParentFolder (as parent says) refuses st; empty when it
// does not. For log lines: "a link", "owned by user 1001", "writable by group or others"...
std::string TrustProblem(const struct stat& st, uid_t user, bool parent);

// Sets the mode of the entry name of folder and, when it is a folder, of everything below it,
// each to mode_for(its status). Links are left as they are and never followed; a folder gets
// its new mode before its entries are visited. Returns 0 or the first error number met; what
// could be changed is changed.
[[nodiscard]] int ChangeModeTree(const Folder& folder, const std::string& name,
                                 const std::function<mode_t(const struct stat&)>& mode_for);

// Copies everything from the open descriptor source (read from its current position to its
// end) into a new regular file to_name of to (created as CreateFile does, without replace) with
// mode; with flush, the copy reaches the disk (fsync) before this returns. A file that could not
// be written whole is removed again. Returns 0 or the error number.
[[nodiscard]] int CopyIntoNewFile(int source, const Folder& to, const std::string& to_name,
                                  mode_t mode, bool flush = false);
