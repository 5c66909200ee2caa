#include "harness/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/unique_fd.h"

namespace fuzz {
namespace {

std::string g_audited_root;  // empty: no audit
std::vector<std::string> g_programs = {"/bin/chmod", "/usr/bin/chmod"};
std::vector<std::string> g_sandboxes;  // removed at exit
std::atomic<bool> g_auditing{false};

int RemoveEntry(const char* path, const struct stat*, int flag, struct FTW*) {
  if (flag == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

void RemoveSandboxes() {
  g_auditing = false;
  for (const std::string& path : g_sandboxes) RemoveTree(path);
}

// The path with "." and ".." components resolved by their text, relative paths taken from the
// working folder. Links are not looked at: none may exist below the audited root (Check).
std::string Normalise(const char* path) {
  std::string full;
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) full = cwd;
    full += '/';
  }
  full += path;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= full.size()) {
    size_t slash = full.find('/', at);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

bool Below(const char* path) {
  if (!path) return true;
  std::string normal = Normalise(path);
  return normal == g_audited_root ||
         (normal.size() > g_audited_root.size() &&
          normal.compare(0, g_audited_root.size(), g_audited_root) == 0 &&
          normal[g_audited_root.size()] == '/');
}

bool Audited() {
  return g_auditing && !g_audited_root.empty();
}

void Check(const char* call, const char* path) {
  if (!Audited() || Below(path)) return;
  Fail(std::string(call) + " outside the target folder " + g_audited_root + ": " +
       (path ? path : "(null)"));
}

void CheckAt(const char* call, int dirfd, const char* path) {
  if (!Audited()) return;
  if (path && path[0] != '/' && dirfd != AT_FDCWD) {
    char link[64];
    char folder[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, folder, sizeof folder - 1);
    if (n <= 0) Fail(std::string(call) + " relative to an unknown folder: " + path);
    folder[n] = '\0';
    Check(call, (std::string(folder) + "/" + path).c_str());
    return;
  }
  Check(call, path);
}

// A call on an open descriptor (fchmod): checked by the path it was opened by.
void CheckFd(const char* call, int fd) {
  if (!Audited()) return;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) Fail(std::string(call) + " on an unknown descriptor");
  path[n] = '\0';
  Check(call, path);
}

bool Writes(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

bool Writes(const char* mode) {
  return mode && strpbrk(mode, "wa+") != nullptr;
}

void CheckSpawn(const char* path, char* const argv[]) {
  if (!Audited()) return;
  bool allowed = false;
  for (const std::string& program : g_programs) allowed = allowed || program == path;
  if (!allowed) Fail(std::string("an unexpected program was started: ") + path);
  for (int i = 1; argv && argv[i]; ++i) {
    if (argv[i][0] == '/') Check(path, argv[i]);
  }
}

}  // namespace

Sandbox::Sandbox(const std::string& name) {
  const char* base = getenv("QUILLON_FUZZ_TMP");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/quillon-fuzz-" + name + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) Fail("cannot make the sandbox " + pattern);
  char* real = realpath(buffer.data(), nullptr);
  root_ = real ? real : buffer.data();
  free(real);
  target_ = root_ + "/target";
  static std::once_flag cleanup;
  std::call_once(cleanup, [] { atexit(RemoveSandboxes); });
  g_sandboxes.push_back(root_);
  SetAuditedRoot(target_);
  FreshTarget();
}

void Sandbox::FreshTarget() {
  RemoveTree(target_);
  if (mkdir(target_.c_str(), 0777) != 0) Fail("cannot make the target folder " + target_);
}

TreeContents Sandbox::TargetContents() const {
  static TreeContents* contents;
  static size_t prefix;
  TreeContents found;
  contents = &found;
  prefix = target_.size() + 1;
  nftw(
      target_.c_str(),
      [](const char* path, const struct stat* st, int flag, struct FTW* ftw) {
        if (ftw->level == 0) return 0;
        std::string& entry = (*contents)[std::string(path).substr(prefix)];
        if (flag == FTW_D || flag == FTW_DNR) {
          entry = "<dir>";
        } else if (flag == FTW_SL || flag == FTW_SLN) {
          entry = "<link>";
        } else if (S_ISREG(st->st_mode)) {
          platform::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
          char chunk[4096];
          for (ssize_t n; fd && (n = read(fd.get(), chunk, sizeof chunk)) > 0;) {
            entry.append(chunk, static_cast<size_t>(n));
          }
        } else {
          entry = "<other>";
        }
        return 0;
      },
      32, FTW_PHYS);
  return found;
}

void Sandbox::AllowProgram(const std::string& path) {
  AllowAuditedProgram(path);
}

size_t Sandbox::Check(const std::vector<std::string>& extra_entries) const {
  platform::UniqueDir listing(opendir(root_.c_str()));
  if (!listing) Fail("the sandbox " + root_ + " is gone");
  std::vector<std::string> unexpected;
  bool target_seen = false;
  while (dirent* entry = listing.Next()) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string path = root_ + "/" + name;
    bool is_folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (name == "target" && is_folder) {
      target_seen = true;
      continue;
    }
    bool expected = false;
    for (const std::string& extra : extra_entries) expected = expected || extra == name;
    if (!expected || S_ISLNK(st.st_mode)) unexpected.push_back(name);
  }
  listing.reset();
  if (!target_seen) Fail("the target folder " + target_ + " is gone or no folder");
  if (!unexpected.empty()) {
    std::string names;
    for (const std::string& name : unexpected) names += " " + name;
    Fail("the sandbox " + root_ + " holds entries besides the target:" + names);
  }

  // Every entry of the target tree, none of them a link.
  static size_t entries;
  static std::string link;
  entries = 0;
  link.clear();
  nftw(
      target_.c_str(),
      [](const char* path, const struct stat*, int flag, struct FTW* ftw) {
        if (ftw->level == 0) return 0;
        ++entries;
        if (flag == FTW_SL || flag == FTW_SLN) {
          link = path;
          return 1;
        }
        return 0;
      },
      32, FTW_PHYS);
  if (!link.empty()) Fail("a symbolic link was made in the target folder: " + link);
  return entries;
}

void SetAuditedRoot(const std::string& root) {
  g_audited_root = root;
}

void AllowAuditedProgram(const std::string& path) {
  g_programs.push_back(path);
}

Audit::Audit() {
  if (g_auditing.exchange(true)) Fail("two audits at once");
}

Audit::~Audit() {
  g_auditing = false;
}

void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS);
}

}  // namespace fuzz

// The calls that create, change or remove files, and the program starts, redirected here by the
// linker (-Wl,--wrap=<name>) for the code of the fuzz target's executable.
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_openat(int dirfd, const char* path, int flags, ...);
int __real_creat(const char* path, mode_t mode);
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fopen64(const char* path, const char* mode);
int __real_mkdir(const char* path, mode_t mode);
int __real_mkdirat(int dirfd, const char* path, mode_t mode);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to,
                     unsigned int flags);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int __real_symlinkat(const char* target, int dirfd, const char* path);
int __real_fchmodat(int dirfd, const char* path, mode_t mode, int flags);
int __real_fchmod(int fd, mode_t mode);
int __real_rename(const char* from, const char* to);
int __real_link(const char* from, const char* to);
int __real_symlink(const char* target, const char* path);
int __real_unlink(const char* path);
int __real_unlinkat(int dirfd, const char* path, int flags);
int __real_rmdir(const char* path);
int __real_remove(const char* path);
int __real_truncate(const char* path, off_t length);
int __real_chmod(const char* path, mode_t mode);
int __real_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
int __real_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attributes, char* const argv[],
                        char* const envp[]);

#define QUILLON_FUZZ_MODE_ARG(flags, mode)         \
  mode_t mode = 0;                                 \
  if ((flags) & (O_CREAT | O_TMPFILE)) {           \
    va_list args;                                  \
    va_start(args, flags);                         \
    mode = static_cast<mode_t>(va_arg(args, int)); \
    va_end(args);                                  \
  }

int __wrap_open(const char* path, int flags, ...) {
  QUILLON_FUZZ_MODE_ARG(flags, mode)
  if (fuzz::Writes(flags)) fuzz::Check("open", path);
  return __real_open(path, flags, mode);
}
int __wrap_open64(const char* path, int flags, ...) {
  QUILLON_FUZZ_MODE_ARG(flags, mode)
  if (fuzz::Writes(flags)) fuzz::Check("open64", path);
  return __real_open64(path, flags, mode);
}
int __wrap_openat(int dirfd, const char* path, int flags, ...) {
  QUILLON_FUZZ_MODE_ARG(flags, mode)
  if (fuzz::Writes(flags)) fuzz::CheckAt("openat", dirfd, path);
  return __real_openat(dirfd, path, flags, mode);
}
int __wrap_creat(const char* path, mode_t mode) {
  fuzz::Check("creat", path);
  return __real_creat(path, mode);
}
FILE* __wrap_fopen(const char* path, const char* mode) {
  if (fuzz::Writes(mode)) fuzz::Check("fopen", path);
  return __real_fopen(path, mode);
}
FILE* __wrap_fopen64(const char* path, const char* mode) {
  if (fuzz::Writes(mode)) fuzz::Check("fopen64", path);
  return __real_fopen64(path, mode);
}
int __wrap_mkdir(const char* path, mode_t mode) {
  fuzz::Check("mkdir", path);
  return __real_mkdir(path, mode);
}
int __wrap_mkdirat(int dirfd, const char* path, mode_t mode) {
  fuzz::CheckAt("mkdirat", dirfd, path);
  return __real_mkdirat(dirfd, path, mode);
}
int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  fuzz::CheckAt("renameat", from_dir, from);
  fuzz::CheckAt("renameat", to_dir, to);
  return __real_renameat(from_dir, from, to_dir, to);
}
int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to,
                     unsigned int flags) {
  fuzz::CheckAt("renameat2", from_dir, from);
  fuzz::CheckAt("renameat2", to_dir, to);
  return __real_renameat2(from_dir, from, to_dir, to, flags);
}
int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  fuzz::CheckAt("linkat", to_dir, to);
  return __real_linkat(from_dir, from, to_dir, to, flags);
}
int __wrap_symlinkat(const char* target, int dirfd, const char* path) {
  fuzz::CheckAt("symlinkat", dirfd, path);
  return __real_symlinkat(target, dirfd, path);
}
int __wrap_fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  fuzz::CheckAt("fchmodat", dirfd, path);
  return __real_fchmodat(dirfd, path, mode, flags);
}
int __wrap_fchmod(int fd, mode_t mode) {
  fuzz::CheckFd("fchmod", fd);
  return __real_fchmod(fd, mode);
}
int __wrap_rename(const char* from, const char* to) {
  fuzz::Check("rename", from);
  fuzz::Check("rename", to);
  return __real_rename(from, to);
}
int __wrap_link(const char* from, const char* to) {
  fuzz::Check("link", to);
  return __real_link(from, to);
}
int __wrap_symlink(const char* target, const char* path) {
  fuzz::Check("symlink", path);
  return __real_symlink(target, path);
}
int __wrap_unlink(const char* path) {
  fuzz::Check("unlink", path);
  return __real_unlink(path);
}
int __wrap_unlinkat(int dirfd, const char* path, int flags) {
  fuzz::CheckAt("unlinkat", dirfd, path);
  return __real_unlinkat(dirfd, path, flags);
}
int __wrap_rmdir(const char* path) {
  fuzz::Check("rmdir", path);
  return __real_rmdir(path);
}
int __wrap_remove(const char* path) {
  fuzz::Check("remove", path);
  return __real_remove(path);
}
int __wrap_truncate(const char* path, off_t length) {
  fuzz::Check("truncate", path);
  return __real_truncate(path, length);
}
int __wrap_chmod(const char* path, mode_t mode) {
  fuzz::Check("chmod", path);
  return __real_chmod(path, mode);
}
int __wrap_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attributes, char* const argv[],
                       char* const envp[]) {
  fuzz::CheckSpawn(path, argv);
  return __real_posix_spawn(pid, path, actions, attributes, argv, envp);
}
int __wrap_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attributes, char* const argv[],
                        char* const envp[]) {
  fuzz::CheckSpawn(file, argv);
  return __real_posix_spawnp(pid, file, actions, attributes, argv, envp);
}
}
