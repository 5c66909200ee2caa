#include "util/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/move_item.h"
#include "platform/system_log.h"
#include "platform/unique_fd.h"
#include "util/clock.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/path.h"

namespace {

using platform::UniqueFd;

constexpr size_t kCopyChunk = 50000;
constexpr int kMoveAttempts = 10;
constexpr int kMoveRetryMillis = 300;
constexpr mode_t kCopiedFileMode = 0644;
constexpr char kCopyFolderPrefix[] = "QuillonTemp-copy.";
constexpr int kCopyFolderNames = 100;

// Shared by CopyFolder and CopyFile; both run on the runner thread only.
unsigned char g_copy_buffer[kCopyChunk];

// ".", ".." and every other two-character name that starts with a dot are left alone.
bool IsShortDotName(const char* name) {
  return name[0] == '.' && strlen(name) < 3;
}

// The names in the folder open as fd, in listing order, short dot names left out.
std::vector<std::string> NamesIn(int fd) {
  std::vector<std::string> names;
  int listing_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* raw = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
  if (!raw) {
    if (listing_fd >= 0) close(listing_fd);
    return names;
  }
  platform::UniqueDir listing(raw);
  while (dirent* entry = listing.Next()) {
    if (!IsShortDotName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  return names;
}

// Copies in 50000-byte chunks to the end of the source. Returns false when a read failed or a
// write fell short, so a copy that lost data is never taken for a good one.
[[nodiscard]] bool ChunkCopy(int from, int to) {
  for (;;) {
    ssize_t got = read(from, g_copy_buffer, kCopyChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, g_copy_buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

// The file of the source to copy, read through links as a copy always has been; refuses what is
// not a regular file without blocking on it.
[[nodiscard]] UniqueFd OpenSourceFile(int dir_fd, const std::string& name) {
  UniqueFd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// A new file name in folder, for a copy: a link or a file at the name goes first (never written
// through); a folder or anything else there is kept, and the copy fails.
[[nodiscard]] UniqueFd CreateCopyTarget(const Folder& folder, const std::string& name,
                                        mode_t mode = kCopiedFileMode) {
  std::optional<struct stat> st = folder.Stat(name);
  if (st && (S_ISLNK(st->st_mode) || S_ISREG(st->st_mode))) {
    if (folder.RemoveFile(name) != 0) return UniqueFd();
  } else if (st) {
    return UniqueFd();
  }
  return folder.CreateFile(name, mode, O_WRONLY, false);
}

// The folders being copied, by device and inode: a link that leads back into one of them would
// copy for ever.
using Ancestors = std::set<std::pair<dev_t, ino_t>>;

// How a copy treats what it makes: CopyFolder's default modes and a line per entry, or the
// source's own modes (without write permission for group or others) and lines for failures only.
struct CopyStyle {
  bool keep_modes = false;
  bool log_entries = true;
};

[[nodiscard]] int CopyFolderAt(int source_fd, const std::string& source, const Folder& target,
                               Ancestors* ancestors, const CopyStyle& style) {
  for (const std::string& name : NamesIn(source_fd)) {
    const std::string from = PathJoin(source, {name});
    const std::string to = target.PathOf(name);
    struct stat st {};
    // Links are followed: what a link in the source leads to is what is copied.
    const bool is_folder = fstatat(source_fd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    if (is_folder) {
      if (style.log_entries) LogMessage("[CopyFolder] Copying DIR %s\n", to.c_str());
      std::optional<Folder> child =
          EnsureOwnFolder(target, name, kFolderMode, nullptr, nullptr, !style.log_entries);
      if (!child) {
        LogMessage(
            "[CopyFolder] *************************** Failed to copy %s to %s (could not create "
            "target folder)\n",
            from.c_str(), to.c_str());
        return -1;
      }
      UniqueFd child_source(openat(source_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      int rc = 1;
      if (child_source && ancestors->insert({st.st_dev, st.st_ino}).second) {
        rc = CopyFolderAt(child_source.get(), from, *child, ancestors, style);
        ancestors->erase({st.st_dev, st.st_ino});
      } else if (child_source) {
        LogMessage("[CopyFolder] %s leads back into a folder being copied\n", from.c_str());
      }
      if (rc != 0) {
        LogMessage("[CopyFolder] *************************** Failed to copy %s to %s\n",
                   from.c_str(), to.c_str());
        return rc;
      }
      continue;
    }
    if (style.log_entries) LogMessage("[CopyFolder] Copying FILE %s\n", to.c_str());
    UniqueFd in = OpenSourceFile(source_fd, name);
    if (!in) {
      LogMessage(
          "[CopyFolder] *************************** Unable to open source file for copy %s\n",
          from.c_str());
      return 1;
    }
    const mode_t mode =
        style.keep_modes && fstat(in.get(), &st) == 0 ? st.st_mode & 0755 : kCopiedFileMode;
    UniqueFd out = CreateCopyTarget(target, name, mode);
    if (!out) {
      LogMessage(
          "[CopyFolder] *************************** Unable to open destination file for copy %s\n",
          to.c_str());
      return 1;
    }
    bool copied = ChunkCopy(in.get(), out.get());
    if (!out.Close() || !copied) {
      LogMessage("[CopyFolder] *************************** Unable to write destination file %s\n",
                 to.c_str());
      return 1;
    }
  }
  return 0;
}

[[nodiscard]] int CopyFolderFrom(const std::string& source, const Folder& target,
                                 const CopyStyle& style = CopyStyle()) {
  UniqueFd source_fd(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!source_fd || fstat(source_fd.get(), &st) != 0) {
    LogMessage("[CopyFolder] SourceDir from '%s' is NULL\n", source.c_str());
    return 1;
  }
  Ancestors ancestors = {{st.st_dev, st.st_ino}};
  return CopyFolderAt(source_fd.get(), source, target, &ancestors, style);
}

// The two lines of the existence test that every rename logs, for the entry itself
// (a link counts as existing: it is what is in the way).
bool EntryExists(const Folder& folder, const std::string& name) {
  const std::string path = folder.PathOf(name);
  if (folder.Stat(name)) {
    LogMessage("[Utils] File exists: %s\n", path.c_str());
    return true;
  }
  LogMessage("[Utils] File does NOT exist: %s\n", path.c_str());
  return false;
}

// Clears the target name for a rename: a link or a file is removed, a folder emptied. What
// stays makes the rename fail, and the rename reports that with its reason.
void ClearTarget(const Folder& folder, const std::string& name) {
  std::optional<struct stat> st = folder.Stat(name);
  if (!st) return;
  if (!S_ISDIR(st->st_mode)) {
    (void)folder.RemoveFile(name);
    return;
  }
  std::optional<Folder> target = folder.OpenChild(name);
  if (target) {
    (void)DeleteFolder(*target);
  } else {
    LogMessage("[DeleteFolder] Deleting from '%s' is NULL\n", folder.PathOf(name).c_str());
  }
}

}  // namespace

int DeleteFolder(const Folder& folder) {
  for (const std::string& name : NamesIn(folder.fd())) {
    const std::string path = folder.PathOf(name);
    std::optional<struct stat> st = folder.Stat(name);
    // A link is removed as a link: following it would empty a folder outside this tree.
    if (st && S_ISDIR(st->st_mode)) {
      LogMessage("Deleting DIR %s\n", path.c_str());
      std::optional<Folder> child = folder.OpenChild(name);
      if (!child || DeleteFolder(*child) != 0) {
        LogMessage("Failed to delete %s\n", path.c_str());
      } else {
        child.reset();
        // Fails quietly when a short dot name was kept inside: the folder stays, as it must.
        (void)folder.RemoveEmptyFolder(name);
      }
    } else {
      LogMessage("Deleting FILE %s\n", path.c_str());
      int err = folder.RemoveFile(name);
      if (err != 0 && err != ENOENT) LogMessage("Failed to delete file %s\n", path.c_str());
    }
  }
  return 0;
}

int DeleteFolder(const std::string& folder) {
  std::optional<Folder> opened = Folder::Open(folder);
  if (!opened) {
    LogMessage("[DeleteFolder] Deleting from '%s' is NULL\n", folder.c_str());
    return 1;
  }
  return DeleteFolder(*opened);
}

int CopyFolder(const std::string& source, const std::string& target) {
  std::optional<Folder> target_folder = Folder::Open(target);
  if (!target_folder) {
    LogMessage(
        "[CopyFolder] *************************** Failed to copy %s to %s (could not create "
        "target folder)\n",
        source.c_str(), target.c_str());
    return -1;
  }
  return CopyFolderFrom(source, *target_folder);
}

int CopyTreeKeepingModes(const std::string& source, const Folder& target) {
  CopyStyle style;
  style.keep_modes = true;
  style.log_entries = false;
  return CopyFolderFrom(source, target, style);
}

void CopyFile(const std::string& source, const Folder& target_folder, const std::string& name) {
  const std::string target = target_folder.PathOf(name);
  LogMessage("[Extractor] Copying FILE %s\n", target.c_str());
  UniqueFd in = OpenSourceFile(AT_FDCWD, source);
  if (!in) {
    LogMessage("[Extractor] *************************** Unable to open source file for copy %s\n",
               source.c_str());
    return;
  }
  UniqueFd out = CreateCopyTarget(target_folder, name);
  if (!out) {
    LogMessage(
        "[Extractor] *************************** Unable to open destination file for copy %s\n",
        target.c_str());
    return;
  }
  bool copied = ChunkCopy(in.get(), out.get());
  if (!out.Close() || !copied) {
    LogMessage("[Extractor] *************************** Unable to write destination file %s\n",
               target.c_str());
  }
}

void CopyFile(const std::string& source, const std::string& target) {
  std::string name;
  std::optional<Folder> folder = Folder::OpenParentOf(target, &name);
  if (!folder || name.empty()) {
    LogMessage("[Extractor] Copying FILE %s\n", target.c_str());
    LogMessage(
        "[Extractor] *************************** Unable to open destination file for copy %s\n",
        target.c_str());
    return;
  }
  CopyFile(source, *folder, name);
}

namespace {

// A new folder in to for the copy of a rename that failed, beside the target so that the copy
// can be renamed to it. Its name starts as the temporary folders' do, so that a run which ends
// during the copy leaves nothing that a later run cleaning up would miss, and has a single "-",
// so that no picking rule ever takes it for a version folder.
[[nodiscard]] std::optional<Folder> MakeCopyFolder(const Folder& to, std::string* name,
                                                   int* error) {
  for (int attempt = 0;; ++attempt) {
    *name =
        std::string(kCopyFolderPrefix) + std::to_string(getpid()) + "." + std::to_string(attempt);
    std::optional<Folder> made = to.CreateChild(*name, kFolderMode, error);
    if (made || *error != EEXIST || attempt >= kCopyFolderNames) return made;
  }
}

// The copy fallback of a rename that failed with rename_errno: the source is copied into a new
// folder beside the target, which then takes the target's name in one rename. The target never
// holds a part copy. Returns 0, or an error number: rename_errno when no copy could be made,
// else that of the copy's rename.
[[nodiscard]] int RenameACopy(const Folder& from, const std::string& from_name, const Folder& to,
                              const std::string& to_name, int rename_errno) {
  const std::string source = from.PathOf(from_name);
  const std::string target = to.PathOf(to_name);
  std::string copy_name;
  int err = 0;
  std::optional<Folder> copy = MakeCopyFolder(to, &copy_name, &err);
  if (!copy) {
    LogMessage("[Rename] Could not create a folder beside %s for the copy: %s\n", target.c_str(),
               strerror(err));
    LogMessage("[Rename] Copy failed too! Severe filesystem issues.\n");
    return rename_errno;
  }
  const std::string copy_path = copy->path();
  LogMessage("[Rename] Created folder %s\n", copy_path.c_str());
  int result = rename_errno;
  if (CopyFolderFrom(source, *copy) == 0) {
    LogMessage("[Rename] Copied %s to %s\n", source.c_str(), copy_path.c_str());
    copy.reset();
    result = to.Rename(copy_name, to, to_name, platform::RenameMode::kReplace);
    if (result == 0) {
      LogMessage("[Rename] File '%s' renamed to '%s'\n", copy_path.c_str(), target.c_str());
      return 0;
    }
    LogMessage("[Rename] Could not rename '%s' to '%s' [%d]\n", copy_path.c_str(), target.c_str(),
               result);
  }
  LogMessage("[Rename] Copy failed too! Severe filesystem issues.\n");
  if (int left = to.RemoveTree(copy_name); left != 0) {
    LogMessage("[Rename] Could not remove the copy %s: %s\n", copy_path.c_str(), strerror(left));
  }
  return result;
}

}  // namespace

int RenameWithFallback(const Folder& from, const std::string& from_name, const Folder& to,
                       const std::string& to_name) {
  const std::string source = from.PathOf(from_name);
  const std::string target = to.PathOf(to_name);
  LogWorkingDirectory();
  if (EntryExists(to, to_name)) {
    LogMessage("[Rename] The target already exists. Deleting.\n");
    ClearTarget(to, to_name);
  }
  int rename_errno = from.Rename(from_name, to, to_name, platform::RenameMode::kReplace);
  bool done = rename_errno == 0;
  for (int attempts = 0; !done && attempts < kMoveAttempts; attempts++) {
    LogMessage("[Rename] Could not rename '%s' to '%s' [%d]\n", source.c_str(), target.c_str(),
               rename_errno);
    std::string error;
    if (platform::MoveItemAt(from.fd(), from_name, to.fd(), to_name, source, target, &error)) {
      LogMessage("[Rename] OSX Rename worked.\n");
      done = true;
      break;
    }
    platform::SystemLog("[Rename] Unable to move item: %s", error.c_str());
    SleepMillis(kMoveRetryMillis);
    rename_errno = from.Rename(from_name, to, to_name, platform::RenameMode::kReplace);
    done = rename_errno == 0;
  }
  if (done) {
    LogMessage("[Rename] File '%s' renamed to '%s'\n", source.c_str(), target.c_str());
    return 0;
  }
  LogMessage("[Rename] [FAIL] Could not rename '%s' to '%s' [%d]\n", source.c_str(), target.c_str(),
             rename_errno);
  LogMessage("[Rename] Can do no better than a copy on this filesystem\n");
  return RenameACopy(from, from_name, to, to_name, rename_errno);
}

int RenameWithFallback(const std::string& source, const std::string& target) {
  std::string from_name, to_name;
  int err = 0;
  std::optional<Folder> from = Folder::OpenParentOf(source, &from_name, &err);
  std::optional<Folder> to = from ? Folder::OpenParentOf(target, &to_name, &err) : std::nullopt;
  if (!from || !to) {
    LogWorkingDirectory();
    LogMessage("[Rename] [FAIL] Could not rename '%s' to '%s' [%d]\n", source.c_str(),
               target.c_str(), err);
    LogMessage("[Rename] Copy failed too! Severe filesystem issues.\n");
    return err != 0 ? err : EINVAL;
  }
  return RenameWithFallback(*from, from_name, *to, to_name);
}

void LogWorkingDirectory() {
  char* cwd = getcwd(nullptr, 0);
  // An unreadable working directory shows as empty quotes.
  LogMessage("[Extractor] Working dir is '%s'\n", cwd ? cwd : "");
  free(cwd);
}
