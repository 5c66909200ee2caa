#include "platform/move_item.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {
namespace {

std::string Child(const std::string& folder, const char* name) {
  return folder + "/" + name;
}

// Removes path and, for a real folder, everything in it. Links are removed, never followed.
int RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 ? 0 : errno;
  UniqueDir d(opendir(path.c_str()));
  if (!d) return errno;
  int first_error = 0;
  while (dirent* e = d.Next()) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    int rc = RemoveTree(Child(path, e->d_name));
    if (rc != 0 && first_error == 0) first_error = rc;
  }
  if (rmdir(path.c_str()) != 0 && first_error == 0) first_error = errno;
  return first_error;
}

int CopyRegular(const std::string& source, const std::string& target, mode_t mode) {
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return errno;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t got = read(in.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out.get(), chunk.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
    }
  }
  // The mode is set explicitly so that the umask does not trim it.
  if (fchmod(out.get(), mode & 07777) != 0) return errno;
  if (!out.Close()) return errno;
  return 0;
}

// Copies source (file, folder or link) to the not yet existing target, keeping modes.
int CopyTree(const std::string& source, const std::string& target) {
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    // st_size is the link text's length, without a terminating zero.
    std::vector<char> link(static_cast<size_t>(st.st_size) + 2);
    ssize_t n = readlink(source.c_str(), link.data(), link.size() - 1);
    if (n < 0) return errno;
    link[static_cast<size_t>(n)] = '\0';
    return symlink(link.data(), target.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISREG(st.st_mode)) return CopyRegular(source, target, st.st_mode);
  if (!S_ISDIR(st.st_mode)) return ENOTSUP;  // devices, FIFOs and sockets are not moved
  if (mkdir(target.c_str(), 0700) != 0) return errno;
  UniqueDir d(opendir(source.c_str()));
  if (!d) return errno;
  while (dirent* e = d.Next()) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    int rc = CopyTree(Child(source, e->d_name), Child(target, e->d_name));
    if (rc != 0) return rc;
  }
  return chmod(target.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
}

bool IsEmptyFolder(const std::string& path) {
  UniqueDir d(opendir(path.c_str()));
  if (!d) return false;
  while (dirent* e = d.Next()) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) return false;
  }
  return true;
}

bool Fail(std::string* error, const std::string& source, const std::string& target, int err) {
  if (error) {
    *error = "\"" + source + "\" couldn't be moved to \"" + target + "\": " + strerror(err);
  }
  return false;
}

}  // namespace

bool MoveItem(const std::string& source, const std::string& target, std::string* error) {
  if (rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return Fail(error, source, target, errno);

  struct stat from, to;
  if (lstat(source.c_str(), &from) != 0) return Fail(error, source, target, errno);
  if (lstat(target.c_str(), &to) == 0) {
    // Replace the target only where rename(2) would have.
    bool from_dir = S_ISDIR(from.st_mode), to_dir = S_ISDIR(to.st_mode);
    if (from_dir && !to_dir) return Fail(error, source, target, ENOTDIR);
    if (!from_dir && to_dir) return Fail(error, source, target, EISDIR);
    if (to_dir && !IsEmptyFolder(target)) return Fail(error, source, target, ENOTEMPTY);
    if ((to_dir ? rmdir(target.c_str()) : unlink(target.c_str())) != 0) {
      return Fail(error, source, target, errno);
    }
  }
  int rc = CopyTree(source, target);
  if (rc != 0) {
    RemoveTree(target);
    return Fail(error, source, target, rc);
  }
  rc = RemoveTree(source);
  if (rc != 0) return Fail(error, source, target, rc);
  return true;
}

}  // namespace platform
