// Owners for the two kinds of POSIX handle that every layer opens: a file descriptor and a
// directory stream. Each closes what it holds on every way out of a scope; where the outcome of
// the close matters (the last step of a write that must reach the disk), Close() reports it.
//
// Header only and free of any other module, so that the platform layer itself and everything
// above it share one definition. An owner belongs to one thread at a time.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Gives up ownership: the caller closes the descriptor.
  int release() { return std::exchange(fd_, -1); }

  // Closes what is held (ignoring the outcome) and takes fd.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes now and says whether close succeeded (false also when nothing was held). A failing
  // close can be the first report of a lost write.
  [[nodiscard]] bool Close() {
    if (fd_ < 0) return false;
    return ::close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_ = -1;
};

class UniqueDir {
 public:
  UniqueDir() = default;
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  ~UniqueDir() { reset(); }
  UniqueDir(UniqueDir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  UniqueDir& operator=(UniqueDir&& other) noexcept {
    if (this != &other) reset(std::exchange(other.dir_, nullptr));
    return *this;
  }
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;

  DIR* get() const { return dir_; }
  explicit operator bool() const { return dir_ != nullptr; }

  // The next entry, or null at the end (or on an error, as readdir).
  struct dirent* Next() {
    return dir_ ? readdir(dir_) : nullptr;
  }

  void reset(DIR* dir = nullptr) {
    if (dir_) closedir(dir_);
    dir_ = dir;
  }

 private:
  DIR* dir_ = nullptr;
};

}  // namespace platform
