// The folder an extraction writes into, opened once by descriptor, and the record of what the
// extraction has made there. An archive's entries arrive before its signature is checked, so
// whatever they make must be undone exactly when the check fails, and nothing else: the target
// may hold the user's own files (quillon-pack extract --dir), and those are never removed.
//
// Every step works relative to the opened target with the calls of util/folder.h, one level at
// a time, so no path is ever followed through a link:
//   - a symbolic link standing where a folder or a file is wanted is removed (the link, never
//     its target) and replaced;
//   - an entry this extraction made itself may be replaced by a later entry of the same name;
//   - any other entry in the way (the user's file, say) is set aside under a hidden name in the
//     same folder and put back if the extraction is undone; a folder of the user's is entered,
//     never set aside or removed.
// Modes are set through the descriptor (fchmod), so no umask trims them and no link is
// followed: folders kExtractedFolderMode, files kExtractedFileMode, never executable.
//
// An archive and the archives nested in it share one target (and one record), so the failure
// of any of them undoes all of them. Only the extraction that opened the target settles it
// (Commit, Undo or Restore). The functions may be called from the threads of the nested
// extractions in turn; a lock keeps the record whole.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "util/folder.h"

// Nothing an archive makes is writable by group or others: the install tree belongs to its user.
constexpr mode_t kExtractedFolderMode = 0755;
constexpr mode_t kExtractedFileMode = 0644;

class ExtractionTarget {
 public:
  // Opens the existing folder at path (its last component not a link). Null, with the error
  // number in *error, when it cannot be opened.
  static std::shared_ptr<ExtractionTarget> Open(const std::string& path, int* error = nullptr);

  ExtractionTarget(const ExtractionTarget&) = delete;
  ExtractionTarget& operator=(const ExtractionTarget&) = delete;

  // The path the target was opened by, for log lines and for programs that take paths.
  const std::string& path() const { return path_; }

  // The folder at the relative path of components (no empty, "." or ".." among them) below the
  // target, each missing level made and recorded. nullopt with *error when a level cannot be
  // made or entered (a name over 255 bytes, a full disk, a file the system will not move).
  [[nodiscard]] std::optional<Folder> MakeFolders(const std::vector<std::string>& components,
                                                  int* error);

  // A new regular file name in parent (reached by parent_components from the target), open
  // for writing and recorded. A folder standing at the name is refused (EISDIR).
  [[nodiscard]] platform::UniqueFd MakeFile(const Folder& parent,
                                            const std::vector<std::string>& parent_components,
                                            const std::string& name, int* error);

  // Makes room for a program to write name in parent (a link removed, an entry of this
  // extraction's removed, any other set aside). False with *error when the name stays taken.
  [[nodiscard]] bool ClearName(const Folder& parent,
                               const std::vector<std::string>& parent_components,
                               const std::string& name, int* error);

  // Records that name in parent was made by this extraction through a program (an unpacked
  // pack200 entry), so that undoing removes it too.
  void NoteMade(const std::vector<std::string>& parent_components, const std::string& name);

  // The folder at components below the target without making anything (links refused).
  [[nodiscard]] std::optional<Folder> OpenFolders(const std::vector<std::string>& components,
                                                  int* error = nullptr) const;

  // The extraction stands: what was set aside is removed; the record is cleared.
  void Commit();
  // The extraction failed: everything it made is removed, newest first, and what was set aside
  // is put back. Returns 0 or the first error number met (what could be removed is removed).
  [[nodiscard]] int Undo();
  // The extraction ended damaged and what arrived stays, except that each entry set aside
  // takes its name back from the one that replaced it. The record is cleared.
  void Restore();

 private:
  struct SetAside {
    std::vector<std::string> parent;
    std::string aside_name;
    std::string name;
  };

  ExtractionTarget(Folder root, std::string path)
      : root_(std::move(root)), path_(std::move(path)) {}

  // Frees name in folder for a new entry; the lock is held.
  [[nodiscard]] int ClearLocked(const Folder& folder, const std::vector<std::string>& parent,
                                const std::string& name, bool for_folder);
  void RecordLocked(const std::string& relative);
  void PutBackLocked(const SetAside& aside);
  std::string FullPath(const std::vector<std::string>& parent, const std::string& name) const;

  Folder root_;
  std::string path_;
  mutable std::mutex lock_;
  std::vector<std::string> made_;  // relative paths, in the order made
  std::set<std::string> made_set_;
  std::vector<SetAside> set_aside_;
  unsigned aside_count_ = 0;
};

// The content of one extracted file, written as the archive stream brings it. What is written
// is started on its way to the disk every kWriteBackStep bytes and when the file is done
// (platform::StartWriteBack), while the rest of the stream still arrives: the flush that must
// come before the install gets its name (MakeDurable) then finds the data written, or on its
// way, instead of starting all of it at once.
class ExtractedFileWriter {
 public:
  // Bytes written between two write-backs: enough that each one is a long run of the disk's
  // work, few enough that the data goes out while the stream arrives.
  static constexpr off_t kWriteBackStep = 8 << 20;

  // Writes to fd, which stays the caller's.
  explicit ExtractedFileWriter(int fd) : fd_(fd) {}

  // Appends n bytes: 0, or the error number of the write that failed (a short write is retried
  // until the system says why it cannot go on).
  [[nodiscard]] int Write(const unsigned char* bytes, size_t n);

  // The file is complete: starts what has not gone out yet.
  void Finish();

 private:
  int fd_;
  off_t written_ = 0;  // bytes written
  off_t started_ = 0;  // bytes before this offset are on their way
};

// The relative path of components and a last name, joined with '/'.
std::string JoinRelative(const std::vector<std::string>& components, const std::string& name = "");
