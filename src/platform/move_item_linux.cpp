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

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsDotName(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// The entry names of the folder open as fd (which stays open), without "." and "..".
[[nodiscard]] int ListNames(int fd, std::vector<std::string>* names) {
  int listing_fd = dup(fd);
  if (listing_fd < 0) return errno;
  DIR* raw = fdopendir(listing_fd);
  if (!raw) {
    int err = errno;
    close(listing_fd);
    return err;
  }
  UniqueDir listing(raw);
  while (dirent* e = listing.Next()) {
    if (!IsDotName(e->d_name)) names->emplace_back(e->d_name);
  }
  return 0;
}

// Removes name in dir and, for a real folder, everything in it. Links are removed, never
// followed.
[[nodiscard]] int RemoveTreeAt(int dir, const std::string& name) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (!S_ISDIR(st.st_mode)) return unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
  UniqueFd child(openat(dir, name.c_str(), kFolderFlags));
  if (!child) return errno;
  std::vector<std::string> names;
  int first_error = ListNames(child.get(), &names);
  for (const std::string& entry : names) {
    int rc = RemoveTreeAt(child.get(), entry);
    if (rc != 0 && first_error == 0) first_error = rc;
  }
  child.reset();
  if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && first_error == 0) first_error = errno;
  return first_error;
}

[[nodiscard]] int CopyRegularAt(int from_dir, const std::string& from, int to_dir,
                                const std::string& to, mode_t mode) {
  UniqueFd in(openat(from_dir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return errno;
  struct stat st;
  if (fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return ENOTSUP;
  UniqueFd out(
      openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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

// Copies from (file, folder or link) in from_dir to the not yet existing to in to_dir, keeping
// modes.
[[nodiscard]] int CopyTreeAt(int from_dir, const std::string& from, int to_dir,
                             const std::string& to) {
  struct stat st;
  if (fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    // st_size is the link text's length, without a terminating zero.
    std::vector<char> link(static_cast<size_t>(st.st_size) + 2);
    ssize_t n = readlinkat(from_dir, from.c_str(), link.data(), link.size() - 1);
    if (n < 0) return errno;
    link[static_cast<size_t>(n)] = '\0';
    return symlinkat(link.data(), to_dir, to.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISREG(st.st_mode)) return CopyRegularAt(from_dir, from, to_dir, to, st.st_mode);
  if (!S_ISDIR(st.st_mode)) return ENOTSUP;  // devices, FIFOs and sockets are not moved
  if (mkdirat(to_dir, to.c_str(), 0700) != 0) return errno;
  UniqueFd source(openat(from_dir, from.c_str(), kFolderFlags));
  if (!source) return errno;
  UniqueFd target(openat(to_dir, to.c_str(), kFolderFlags));
  if (!target) return errno;
  std::vector<std::string> names;
  if (int rc = ListNames(source.get(), &names); rc != 0) return rc;
  for (const std::string& name : names) {
    int rc = CopyTreeAt(source.get(), name, target.get(), name);
    if (rc != 0) return rc;
  }
  return fchmod(target.get(), st.st_mode & 07777) == 0 ? 0 : errno;
}

bool IsEmptyFolderAt(int dir, const std::string& name) {
  UniqueFd fd(openat(dir, name.c_str(), kFolderFlags));
  if (!fd) return false;
  std::vector<std::string> names;
  return ListNames(fd.get(), &names) == 0 && names.empty();
}

bool Fail(std::string* error, const std::string& source, const std::string& target, int err) {
  if (error) {
    *error = "\"" + source + "\" couldn't be moved to \"" + target + "\": " + strerror(err);
  }
  return false;
}

// The folder above the last component of path, resolved as the system does, and that
// component.
[[nodiscard]] UniqueFd OpenParent(const std::string& path, std::string* name) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string parent = slash == std::string::npos ? "." : trimmed.substr(0, slash);
  if (parent.empty()) parent = "/";
  *name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  return UniqueFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

bool MoveItemAt(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name,
                const std::string& source, const std::string& target, std::string* error) {
  if (renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str()) == 0) return true;
  if (errno != EXDEV) return Fail(error, source, target, errno);

  struct stat from, to;
  if (fstatat(from_dir, from_name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(error, source, target, errno);
  }
  if (fstatat(to_dir, to_name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0) {
    // Replace the target only where rename(2) would have.
    bool from_dir_kind = S_ISDIR(from.st_mode), to_dir_kind = S_ISDIR(to.st_mode);
    if (from_dir_kind && !to_dir_kind) return Fail(error, source, target, ENOTDIR);
    if (!from_dir_kind && to_dir_kind) return Fail(error, source, target, EISDIR);
    if (to_dir_kind && !IsEmptyFolderAt(to_dir, to_name)) {
      return Fail(error, source, target, ENOTEMPTY);
    }
    if (unlinkat(to_dir, to_name.c_str(), to_dir_kind ? AT_REMOVEDIR : 0) != 0) {
      return Fail(error, source, target, errno);
    }
  }
  int rc = CopyTreeAt(from_dir, from_name, to_dir, to_name);
  if (rc != 0) {
    // The copy's own failure is the one reported.
    (void)RemoveTreeAt(to_dir, to_name);
    return Fail(error, source, target, rc);
  }
  rc = RemoveTreeAt(from_dir, from_name);
  if (rc != 0) return Fail(error, source, target, rc);
  return true;
}

bool MoveItem(const std::string& source, const std::string& target, std::string* error) {
  std::string from_name, to_name;
  UniqueFd from_dir = OpenParent(source, &from_name);
  if (!from_dir) return Fail(error, source, target, errno);
  UniqueFd to_dir = OpenParent(target, &to_name);
  if (!to_dir) return Fail(error, source, target, errno);
  return MoveItemAt(from_dir.get(), from_name, to_dir.get(), to_name, source, target, error);
}

}  // namespace platform
