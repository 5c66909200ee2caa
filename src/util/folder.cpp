#include "util/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using platform::UniqueFd;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void SetError(int* error, int value) {
  if (error) *error = value;
}

bool IsDotName(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Removes everything inside the folder open as dir_fd. Returns 0 or the first error met.
[[nodiscard]] int RemoveContentsOf(int dir_fd) {
  int listing_fd = dup(dir_fd);
  if (listing_fd < 0) return errno;
  DIR* raw = fdopendir(listing_fd);
  if (!raw) {
    int err = errno;
    close(listing_fd);
    return err;
  }
  platform::UniqueDir listing(raw);
  // The names are taken first: removing entries while the stream reads the folder may skip some.
  std::vector<std::string> names;
  while (struct dirent* entry = listing.Next()) {
    if (!IsDotName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  listing.reset();
  int first_error = 0;
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && first_error == 0) first_error = errno;
      continue;
    }
    int err = 0;
    if (S_ISDIR(st.st_mode)) {
      UniqueFd child(openat(dir_fd, name.c_str(), kFolderFlags));
      if (!child) {
        err = errno;
      } else {
        err = RemoveContentsOf(child.get());
        child.reset();
        if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && err == 0) err = errno;
      }
    } else if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
      err = errno;
    }
    if (err == ENOENT) err = 0;
    if (err != 0 && first_error == 0) first_error = err;
  }
  return first_error;
}

[[nodiscard]] int RemoveEntry(int dir_fd, const std::string& name) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    return errno;
  }
  UniqueFd child(openat(dir_fd, name.c_str(), kFolderFlags));
  if (!child) return errno;
  int err = RemoveContentsOf(child.get());
  child.reset();
  if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && err == 0) err = errno;
  return err;
}

// Opens fd's regular file after an open that could not block; clears O_NONBLOCK again.
[[nodiscard]] UniqueFd CheckRegular(UniqueFd fd, struct stat* st_out, int* error) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    SetError(error, errno);
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return UniqueFd();
  }
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (st_out) *st_out = st;
  return fd;
}

}  // namespace

std::string Folder::ChildPath(const std::string& name) const {
  if (path_.empty() || path_.back() == '/') return path_ + name;
  return path_ + "/" + name;
}

std::optional<Folder> Folder::Open(const std::string& path, int* error) {
  UniqueFd fd(open(path.c_str(), kFolderFlags));
  if (!fd) {
    SetError(error, errno);
    return std::nullopt;
  }
  return Folder(std::move(fd), path);
}

std::optional<Folder> Folder::OpenResolved(const std::string& path, int* error) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    SetError(error, errno);
    return std::nullopt;
  }
  return Folder(std::move(fd), path);
}

std::optional<Folder> Folder::OpenParentOf(const std::string& path, std::string* name, int* error) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string parent = slash == std::string::npos ? "." : trimmed.substr(0, slash);
  if (parent.empty()) parent = "/";
  *name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (trimmed == "/") name->clear();
  return OpenResolved(parent, error);
}

std::optional<Folder> Folder::OpenChild(const std::string& name, int* error) const {
  UniqueFd fd(openat(fd_.get(), name.c_str(), kFolderFlags));
  if (!fd) {
    SetError(error, errno);
    return std::nullopt;
  }
  return Folder(std::move(fd), ChildPath(name));
}

std::optional<Folder> Folder::EnsureChild(const std::string& name, mode_t mode, bool set_mode,
                                          int* error) const {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    if (fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        int err = RemoveEntry(fd_.get(), name);
        if (err != 0) {
          SetError(error, err);
          return std::nullopt;
        }
        continue;
      }
      int err = 0;
      std::optional<Folder> child = OpenChild(name, &err);
      if (child && set_mode && fchmod(child->fd(), mode) != 0) err = errno;
      if (child && err == 0) return child;
      if (err != ELOOP && err != ENOTDIR) {
        SetError(error, err);
        return std::nullopt;
      }
      continue;  // swapped for a link between the two steps: look again
    }
    if (errno != ENOENT) {
      SetError(error, errno);
      return std::nullopt;
    }
    int err = 0;
    std::optional<Folder> child = CreateChild(name, mode, &err);
    if (child || err != EEXIST) {
      SetError(error, err);
      return child;
    }
  }
  SetError(error, EAGAIN);
  return std::nullopt;
}

std::optional<Folder> Folder::CreateChild(const std::string& name, mode_t mode, int* error) const {
  if (mkdirat(fd_.get(), name.c_str(), 0700) != 0) {
    SetError(error, errno);
    return std::nullopt;
  }
  std::optional<Folder> child = OpenChild(name, error);
  if (child && fchmod(child->fd(), mode) != 0) {
    SetError(error, errno);
    return std::nullopt;
  }
  return child;
}

std::optional<Folder> Folder::OpenPath(const std::string& relative, bool create, mode_t mode,
                                       int* error) const {
  UniqueFd current(dup(fd_.get()));
  if (!current) {
    SetError(error, errno);
    return std::nullopt;
  }
  Folder folder(std::move(current), path_);
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      SetError(error, EINVAL);
      return std::nullopt;
    }
    std::optional<Folder> next =
        create ? folder.EnsureChild(part, mode, false, error) : folder.OpenChild(part, error);
    if (!next) return std::nullopt;
    folder = std::move(*next);
  }
  return folder;
}

UniqueFd Folder::CreateFile(const std::string& name, mode_t mode, int flags, bool replace,
                            int* error) const {
  const int open_flags = flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(openat(fd_.get(), name.c_str(), open_flags, 0600));
  if (!fd && errno == EEXIST && replace) {
    int err = RemoveEntry(fd_.get(), name);
    if (err != 0) {
      SetError(error, err);
      return UniqueFd();
    }
    fd.reset(openat(fd_.get(), name.c_str(), open_flags, 0600));
  }
  if (!fd) {
    SetError(error, errno);
    return UniqueFd();
  }
  if (fchmod(fd.get(), mode) != 0) {
    SetError(error, errno);
    return UniqueFd();
  }
  return fd;
}

UniqueFd Folder::OpenRegular(const std::string& name, struct stat* st, int* error) const {
  UniqueFd fd(openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    SetError(error, errno);
    return UniqueFd();
  }
  return CheckRegular(std::move(fd), st, error);
}

std::optional<struct stat> Folder::Stat(const std::string& name, int* error) const {
  struct stat st {};
  if (fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    SetError(error, errno);
    return std::nullopt;
  }
  return st;
}

std::optional<struct stat> Folder::StatSelf(int* error) const {
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) {
    SetError(error, errno);
    return std::nullopt;
  }
  return st;
}

std::vector<std::string> Folder::List(int* error) const {
  std::vector<std::string> names;
  int listing_fd = openat(fd_.get(), ".", kFolderFlags);
  DIR* raw = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
  if (!raw) {
    SetError(error, errno);
    if (listing_fd >= 0) close(listing_fd);
    return names;
  }
  platform::UniqueDir listing(raw);
  while (struct dirent* entry = listing.Next()) {
    if (!IsDotName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int Folder::RemoveTree(const std::string& name) const {
  return RemoveEntry(fd_.get(), name);
}

int Folder::RemoveContents() const {
  return RemoveContentsOf(fd_.get());
}

int Folder::Rename(const std::string& from, const Folder& to_folder, const std::string& to_name,
                   platform::RenameMode mode) const {
  return platform::RenameAt(fd_.get(), from.c_str(), to_folder.fd(), to_name.c_str(), mode);
}

int Folder::Symlink(const std::string& target, const std::string& name) const {
  return symlinkat(target.c_str(), fd_.get(), name.c_str()) == 0 ? 0 : errno;
}

std::optional<std::string> Folder::ReadLink(const std::string& name, int* error) const {
  std::string text(256, '\0');
  for (;;) {
    ssize_t n = readlinkat(fd_.get(), name.c_str(), text.data(), text.size());
    if (n < 0) {
      SetError(error, errno);
      return std::nullopt;
    }
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

int Folder::SetModeOf(const std::string& name, mode_t mode) const {
  if (fchmodat(fd_.get(), name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  // The C library refuses a link here with EOPNOTSUPP: a link's mode is never changed, and
  // its target is never reached.
  return errno == EOPNOTSUPP ? ELOOP : errno;
}

int Folder::SetMode(mode_t mode) const {
  return fchmod(fd_.get(), mode) == 0 ? 0 : errno;
}

int Folder::Sync() const {
  return platform::SyncFileSystem(fd_.get());
}

std::optional<Folder> Folder::Duplicate(int* error) const {
  UniqueFd fd(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd) {
    SetError(error, errno);
    return std::nullopt;
  }
  return Folder(std::move(fd), path_);
}

int Folder::RemoveFile(const std::string& name) const {
  struct stat st {};
  if (fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return unlinkat(fd_.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::RemoveEmptyFolder(const std::string& name) const {
  return unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

std::optional<std::string> ReadRegularFile(const Folder& folder, const std::string& name,
                                           size_t limit, int* error) {
  struct stat st {};
  UniqueFd fd = folder.OpenRegular(name, &st, error);
  if (!fd) return std::nullopt;
  std::string content;
  char chunk[8192];
  for (;;) {
    ssize_t got = read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetError(error, errno);
      return std::nullopt;
    }
    if (got == 0) return content;
    if (content.size() + static_cast<size_t>(got) > limit) {
      SetError(error, EFBIG);
      return std::nullopt;
    }
    content.append(chunk, static_cast<size_t>(got));
  }
}

UniqueFd OpenRegularPath(const std::string& path, struct stat* st, int* error) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    SetError(error, errno);
    return UniqueFd();
  }
  return CheckRegular(std::move(fd), st, error);
}

bool OwnedByAndPrivate(const struct stat& st, uid_t user) {
  return (st.st_uid == user || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool SafeParentFolder(const struct stat& st, uid_t user) {
  return S_ISDIR(st.st_mode) && (st.st_uid == user || st.st_uid == 0) &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

std::string TrustProblem(const struct stat& st, uid_t user, bool parent) {
  if (S_ISLNK(st.st_mode)) return "a link";
  if (parent ? !S_ISDIR(st.st_mode) : !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    return parent ? "not a folder" : "not a regular file or folder";
  }
  if (st.st_uid != user && st.st_uid != 0) {
    return "owned by user " + std::to_string(static_cast<unsigned>(st.st_uid));
  }
  if (parent ? !SafeParentFolder(st, user) : !OwnedByAndPrivate(st, user)) {
    return "writable by group or others";
  }
  return std::string();
}

std::string UntrustedReason(const Folder& base, const std::string& relative, uid_t user,
                            struct stat* st_out, int* error) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      SetError(error, EPERM);
      return "leads out of " + base.path();
    }
    parts.push_back(std::move(part));
  }
  std::optional<struct stat> self = base.StatSelf();
  if (!self) {
    SetError(error, EPERM);
    return base.path() + " cannot be looked at";
  }
  std::string problem = TrustProblem(*self, user, !parts.empty());
  if (!problem.empty()) {
    SetError(error, EPERM);
    return base.path() + " is " + problem;
  }
  if (parts.empty()) {
    if (st_out) *st_out = *self;
    return std::string();
  }
  std::optional<Folder> owned_level;
  const Folder* level = &base;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    int err = 0;
    std::optional<struct stat> st = level->Stat(parts[i], &err);
    if (!st) {
      SetError(error, err == ENOENT ? ENOENT : EPERM);
      return level->PathOf(parts[i]) + (err == ENOENT ? " is missing" : " cannot be looked at");
    }
    problem = TrustProblem(*st, user, !last);
    if (!problem.empty()) {
      SetError(error, EPERM);
      return level->PathOf(parts[i]) + " is " + problem;
    }
    if (last) {
      if (st_out) *st_out = *st;
      return std::string();
    }
    std::optional<Folder> next = level->OpenChild(parts[i], &err);
    if (!next) {
      SetError(error, EPERM);
      return level->PathOf(parts[i]) + " cannot be opened: " + strerror(err);
    }
    // The folder opened must be the one just looked at, not one swapped in meanwhile.
    std::optional<struct stat> opened = next->StatSelf();
    if (!opened || opened->st_ino != st->st_ino || opened->st_dev != st->st_dev) {
      SetError(error, EPERM);
      return level->PathOf(parts[i]) + " changed while it was looked at";
    }
    owned_level = std::move(next);
    level = &*owned_level;
  }
  return std::string();
}

namespace {

[[nodiscard]] int ChangeModeTreeAt(int dir_fd, const std::string& name,
                                   const std::function<mode_t(const struct stat&)>& mode_for,
                                   int depth) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return 0;
  if (!S_ISDIR(st.st_mode)) {
    if (fchmodat(dir_fd, name.c_str(), mode_for(st), AT_SYMLINK_NOFOLLOW) == 0) return 0;
    return errno == EOPNOTSUPP ? 0 : errno;  // turned into a link meanwhile: left alone
  }
  // A tree deeper than any real one is a loop made on purpose (bind mounts): stop there.
  if (depth > 256) return ELOOP;
  UniqueFd child(openat(dir_fd, name.c_str(), kFolderFlags));
  if (!child) return errno == ELOOP || errno == ENOTDIR ? 0 : errno;
  int first_error = fchmod(child.get(), mode_for(st)) == 0 ? 0 : errno;
  int listing_fd = dup(child.get());
  DIR* raw = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
  if (!raw) {
    if (listing_fd >= 0) close(listing_fd);
    return first_error != 0 ? first_error : errno;
  }
  platform::UniqueDir listing(raw);
  std::vector<std::string> names;
  while (struct dirent* entry = listing.Next()) {
    if (!IsDotName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  listing.reset();
  for (const std::string& entry : names) {
    int err = ChangeModeTreeAt(child.get(), entry, mode_for, depth + 1);
    if (err != 0 && first_error == 0) first_error = err;
  }
  return first_error;
}

}  // namespace

int ChangeModeTree(const Folder& folder, const std::string& name,
                   const std::function<mode_t(const struct stat&)>& mode_for) {
  return ChangeModeTreeAt(folder.fd(), name, mode_for, 0);
}

int CopyIntoNewFile(int source, const Folder& to, const std::string& to_name, mode_t mode,
                    bool flush) {
  int err = 0;
  UniqueFd out = to.CreateFile(to_name, mode, O_WRONLY, false, &err);
  if (!out) return err;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t got = read(source, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      err = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got && err == 0;) {
      ssize_t put = write(out.get(), chunk.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) err = errno;
      if (put > 0) done += put;
    }
    if (err != 0) break;
  }
  if (flush && err == 0 && fsync(out.get()) != 0) err = errno;
  if (!out.Close() && err == 0) err = errno;
  if (err != 0) unlinkat(to.fd(), to_name.c_str(), 0);
  return err;
}
