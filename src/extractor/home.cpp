/*
 * Settles which folder a run treats as home. ChooseRunHome asks TestHomeOverride first, which has
 * TestHomeProblem judge the value; a refused value ends the run, and only an unset or empty one
 * leads on to HomeFolder, which tries the user database and then the environment. No state is kept
 * between calls, so each call looks at the folders afresh.
 */
#include "extractor/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/environment.h"
#include "util/logging.h"

namespace {

// Why the test home value may not be used; empty when it may.
std::string TestHomeProblem(const std::string& value) {
  if (getuid() != geteuid() || getgid() != getegid()) return "the process runs with other ids";
  if (value.empty() || value[0] != '/') return "not an absolute path";
  // lstat follows a link whose path ends in a slash, so with the slash left on, the link test
  // below would see the target instead.
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::string("cannot be looked at: ") + strerror(errno);
  if (S_ISLNK(st.st_mode)) return "a link";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != getuid()) return "not owned by this user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  // Every folder above it: another user who may rename one of them could put any folder there.
  for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    // For /tmp/a/b this gives /tmp/a and then /tmp; the loop ends at the leading slash.
    const std::string above = path.substr(0, slash);
    struct stat level {};
    if (lstat(above.c_str(), &level) != 0) return above + " cannot be looked at";
    if (S_ISLNK(level.st_mode)) {
      if (level.st_uid != 0 && level.st_uid != getuid()) return above + " is another user's link";
      // Puts the target's data over the link's, so the checks below judge the folder that the link
      // leads to.
      if (stat(above.c_str(), &level) != 0) return above + " leads nowhere";
    }
    if (!S_ISDIR(level.st_mode)) return above + " is not a folder";
    const bool others_write = (level.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // In a sticky folder only an entry's owner, the folder's owner or root may rename the entry:
    // root's /tmp with mode 1777 passes, while 0777 is refused.
    if ((level.st_uid != 0 && level.st_uid != getuid()) ||
        (others_write && (level.st_mode & S_ISVTX) == 0)) {
      return "inside " + above + ", which others may change";
    }
  }
  return std::string();
}

}  // namespace

std::optional<std::string> HomeFolder() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> storage(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  uid_t uid = getuid();
  // An unknown id is no error: the call returns 0 and leaves found null.
  if (getpwuid_r(uid, &entry, storage.data(), storage.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  const char* env_home = std::getenv("HOME");
  if (env_home != nullptr && env_home[0] == '/') {
    LogMessage("[Extractor] No home folder for user id %u in the user database, using %s\n",
               static_cast<unsigned>(uid), env_home);
    return std::string(env_home);
  }
  LogMessage(
      "[Extractor] No home folder for user id %u in the user database, and HOME is not an "
      "absolute path\n",
      static_cast<unsigned>(uid));
  return std::nullopt;
}

std::optional<std::string> TestHomeOverride(const char* component_tag, bool* refused) {
  if (refused) *refused = false;
  // Nothing in a set-user-id or set-group-id process.
  const char* value = platform::SecureEnvironmentValue(kTestHomeVariable);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::string problem = TestHomeProblem(value);
  if (!problem.empty()) {
    LogMessage("%s Refusing %s=%s: %s\n", component_tag, kTestHomeVariable, value, problem.c_str());
    if (refused) *refused = true;
    return std::nullopt;
  }
  LogMessage("%s Home folder is %s (from %s)\n", component_tag, value, kTestHomeVariable);
  return std::string(value);
}

bool ChooseRunHome(const char* component_tag, bool needed, std::optional<std::string>* home) {
  bool refused = false;
  std::optional<std::string> test_home = TestHomeOverride(component_tag, &refused);
  // A refused and an unset value both come back as nullopt; without this test a refused one would
  // send a test run into the real home.
  if (refused) {
    LogAlert("%s cannot be used as the home folder. Cannot run!\n", kTestHomeVariable);
    return false;
  }
  if (test_home) {
    *home = test_home;
    return true;
  }
  // True here leaves *home as the caller passed it, so true alone does not promise a folder.
  if (!needed) return true;
  *home = HomeFolder();
  if (!*home) {
    LogAlert("No home folder for user id %u. Cannot run!\n", static_cast<unsigned>(getuid()));
    return false;
  }
  return true;
}
