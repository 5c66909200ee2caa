#include "util/file_ops.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/move_item.h"
#include "platform/system_log.h"
#include "platform/unique_fd.h"
#include "util/clock.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/path.h"

namespace {

constexpr size_t kCopyChunk = 50000;
constexpr int kMoveAttempts = 10;
constexpr int kMoveRetryMillis = 300;

// Shared by CopyFolder and CopyFile; both run on the runner thread only.
unsigned char g_copy_buffer[kCopyChunk];

// Closes now and tells whether everything written reached the file.
bool CloseWritten(FilePtr& file) {
  return fclose(file.release()) == 0;
}

// ".", ".." and every other two-character name that starts with a dot are left alone.
bool IsShortDotName(const char* name) {
  return name[0] == '.' && strlen(name) < 3;
}

bool IsFolder(const std::string& path) {
  return static_cast<bool>(platform::UniqueDir(opendir(path.c_str())));
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Copies in 50000-byte chunks while reads come back full. Returns false when a read failed or
// a write fell short, so a copy that lost data is never taken for a good one.
bool ChunkCopy(FILE* from, FILE* to) {
  bool ok = true;
  size_t got;
  do {
    got = fread(g_copy_buffer, 1, kCopyChunk, from);
    if (got > 0 && fwrite(g_copy_buffer, 1, got, to) != got) ok = false;
  } while (ok && got == kCopyChunk);
  if (ferror(from)) ok = false;
  return ok;
}

}  // namespace

int DeleteFolder(const std::string& folder) {
  platform::UniqueDir listing(opendir(folder.c_str()));
  if (!listing) {
    LogMessage("[DeleteFolder] Deleting from '%s' is NULL\n", folder.c_str());
    return 1;
  }
  while (dirent* entry = listing.Next()) {
    if (IsShortDotName(entry->d_name)) continue;
    std::string path = folder;
    PathAppend(path, entry->d_name);
    // A link is removed as a link: following it would empty a folder outside this tree.
    if (!IsLink(path) && IsFolder(path)) {
      LogMessage("Deleting DIR %s\n", path.c_str());
      if (DeleteFolder(path) != 0) {
        LogMessage("Failed to delete %s\n", path.c_str());
      } else {
        rmdir(path.c_str());  // fails quietly when a short dot name was kept inside
      }
    } else {
      LogMessage("Deleting FILE %s\n", path.c_str());
      if (unlink(path.c_str()) != 0) LogMessage("Failed to delete file %s\n", path.c_str());
    }
  }
  return 0;
}

int CopyFolder(const std::string& source, const std::string& target) {
  platform::UniqueDir listing(opendir(source.c_str()));
  if (!listing) {
    LogMessage("[CopyFolder] SourceDir from '%s' is NULL\n", source.c_str());
    return 1;
  }
  while (dirent* entry = listing.Next()) {
    if (IsShortDotName(entry->d_name)) continue;
    std::string from = source, to = target;
    PathAppend(from, entry->d_name);
    PathAppend(to, entry->d_name);
    if (IsFolder(from)) {
      LogMessage("[CopyFolder] Copying DIR %s\n", to.c_str());
      int rc = EnsureFolder(to);
      if (rc != 0) {
        LogMessage(
            "[CopyFolder] *************************** Failed to copy %s to %s (could not create "
            "target folder)\n",
            from.c_str(), to.c_str());
        return rc;
      }
      rc = CopyFolder(from, to);
      if (rc != 0) {
        LogMessage("[CopyFolder] *************************** Failed to copy %s to %s\n",
                   from.c_str(), to.c_str());
        return rc;
      }
      continue;
    }
    LogMessage("[CopyFolder] Copying FILE %s\n", to.c_str());
    FilePtr in(fopen(from.c_str(), "rbe"));
    if (!in) {
      LogMessage(
          "[CopyFolder] *************************** Unable to open source file for copy %s\n",
          from.c_str());
      return 1;
    }
    FilePtr out(fopen(to.c_str(), "wbe"));
    if (!out) {
      LogMessage(
          "[CopyFolder] *************************** Unable to open destination file for copy %s\n",
          to.c_str());
      return 1;
    }
    bool copied = ChunkCopy(in.get(), out.get());
    if (!CloseWritten(out) || !copied) {
      LogMessage("[CopyFolder] *************************** Unable to write destination file %s\n",
                 to.c_str());
      return 1;
    }
  }
  return 0;
}

void CopyFile(const std::string& source, const std::string& target) {
  LogMessage("[Extractor] Copying FILE %s\n", target.c_str());
  FilePtr in(fopen(source.c_str(), "rbe"));
  if (!in) {
    LogMessage("[Extractor] *************************** Unable to open source file for copy %s\n",
               source.c_str());
    return;
  }
  FilePtr out(fopen(target.c_str(), "wbe"));
  if (!out) {
    LogMessage(
        "[Extractor] *************************** Unable to open destination file for copy %s\n",
        target.c_str());
    return;
  }
  bool copied = ChunkCopy(in.get(), out.get());
  if (!CloseWritten(out) || !copied) {
    LogMessage("[Extractor] *************************** Unable to write destination file %s\n",
               target.c_str());
  }
}

void RenameWithFallback(const std::string& source, const std::string& target) {
  LogWorkingDirectory();
  if (FileExists(target)) {
    LogMessage("[Rename] The target already exists. Deleting.\n");
    DeleteFolder(target);
  }
  bool done = rename(source.c_str(), target.c_str()) == 0;
  int rename_errno = done ? 0 : errno;
  for (int attempts = 0; !done && attempts < kMoveAttempts; attempts++) {
    LogMessage("[Rename] Could not rename '%s' to '%s' [%d]\n", source.c_str(), target.c_str(),
               rename_errno);
    std::string error;
    if (platform::MoveItem(source, target, &error)) {
      LogMessage("[Rename] OSX Rename worked.\n");
      done = true;
      break;
    }
    platform::SystemLog("[Rename] Unable to move item: %s", error.c_str());
    SleepMillis(kMoveRetryMillis);
    done = rename(source.c_str(), target.c_str()) == 0;
    rename_errno = done ? 0 : errno;
  }
  if (done) {
    LogMessage("[Rename] File '%s' renamed to '%s'\n", source.c_str(), target.c_str());
    return;
  }
  LogMessage("[Rename] [FAIL] Could not rename '%s' to '%s' [%d]\n", source.c_str(), target.c_str(),
             rename_errno);
  LogMessage("[Rename] Can do no better than a copy on this filesystem\n");
  EnsureFolder(target);
  LogMessage("[Rename] Created folder %s\n", target.c_str());
  if (CopyFolder(source, target) == 0) {
    LogMessage("[Rename] Copied %s to %s\n", source.c_str(), target.c_str());
  } else {
    LogMessage("[Rename] Copy failed too! Severe filesystem issues.\n");
  }
}

void LogWorkingDirectory() {
  char* cwd = getcwd(nullptr, 0);
  // An unreadable working directory shows as empty quotes.
  LogMessage("[Extractor] Working dir is '%s'\n", cwd ? cwd : "");
  free(cwd);
}
