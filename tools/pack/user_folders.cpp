#include "pack/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pack {

namespace {

std::string Home() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd* entry = getpwuid(geteuid());
  if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
  throw std::runtime_error(
      "no home folder (HOME is not an absolute path, and the user database "
      "names none) for the packager's keys and cache");
}

std::string UserFolder(const char* variable, const char* below_home) {
  const char* value = getenv(variable);
  if (value && value[0] == '/') return value;
  return Home() + "/" + below_home;
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The folder at path, with its missing levels made private to the user.
std::optional<Folder> OpenOrMakeBase(const std::string& path, bool create, int* error) {
  std::optional<Folder> folder = Folder::OpenResolved(path, error);
  if (folder || *error != ENOENT || !create) return folder;
  std::string name;
  std::optional<Folder> parent = Folder::OpenParentOf(path, &name, error);
  if (!parent && *error == ENOENT) {
    size_t slash = path.find_last_of('/', path.find_last_not_of('/'));
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    if (!OpenOrMakeBase(path.substr(0, slash), create, error)) return std::nullopt;
    parent = Folder::OpenParentOf(path, &name, error);
  }
  if (!parent) return std::nullopt;
  folder = parent->CreateChild(name, 0700, error);
  // Another process made it meanwhile: it is looked at like any folder found.
  if (!folder && *error == EEXIST) folder = Folder::OpenResolved(path, error);
  return folder;
}

}  // namespace

std::string ConfigHome() {
  return UserFolder("XDG_CONFIG_HOME", ".config");
}

std::string CacheHome() {
  return UserFolder("XDG_CACHE_HOME", ".cache");
}

std::string PrivacyProblem(const struct stat& st, bool folder) {
  if (S_ISLNK(st.st_mode)) return "is a link";
  if (folder && !S_ISDIR(st.st_mode)) return "is not a folder";
  if (!folder && !S_ISREG(st.st_mode)) return "is not a regular file";
  const uid_t user = geteuid();
  if (st.st_uid != user) {
    return "belongs to user " + std::to_string(st.st_uid) + ", not to you (user " +
           std::to_string(user) + ")";
  }
  if ((st.st_mode & 077) != 0) return "is open to group or others (mode " + Mode(st.st_mode) + ")";
  return "";
}

std::optional<Folder> OpenUserFolder(const std::string& base,
                                     const std::vector<std::string>& levels, bool create,
                                     std::string* problem) {
  const uid_t user = geteuid();
  int error = 0;
  std::optional<Folder> folder = OpenOrMakeBase(base, create, &error);
  if (!folder) {
    *problem = "cannot open " + base + ": " + std::strerror(error);
    return std::nullopt;
  }
  std::optional<struct stat> st = folder->StatSelf(&error);
  if (!st) {
    *problem = "cannot read " + base + ": " + std::strerror(error);
    return std::nullopt;
  }
  if (!SafeParentFolder(*st, user)) {
    *problem = base + " is " + TrustProblem(*st, user, true) + " (mode " + Mode(st->st_mode) + ")";
    return std::nullopt;
  }
  for (const std::string& name : levels) {
    const std::string path = folder->PathOf(name);
    std::optional<Folder> child = folder->OpenChild(name, &error);
    if (!child && error == ENOENT && create) {
      child = folder->CreateChild(name, 0700, &error);
      if (!child && error == EEXIST) child = folder->OpenChild(name, &error);
    }
    if (!child) {
      std::optional<struct stat> there = folder->Stat(name);
      std::optional<std::string> target = folder->ReadLink(name);
      *problem = there && S_ISLNK(there->st_mode)
                     ? path + " is a link to " + target.value_or("?") +
                           ": the packager's folders are never reached through a link"
                 : there && !S_ISDIR(there->st_mode)
                     ? path + " is not a folder"
                     : "cannot open " + path + ": " + std::strerror(error);
      return std::nullopt;
    }
    st = child->StatSelf(&error);
    if (!st || !OwnedByAndPrivate(*st, user)) {
      *problem = !st ? "cannot read " + path + ": " + std::strerror(error)
                     : path + " is " + TrustProblem(*st, user, false) + " (mode " +
                           Mode(st->st_mode) + ")";
      return std::nullopt;
    }
    folder = std::move(child);
  }
  return folder;
}

}  // namespace pack
