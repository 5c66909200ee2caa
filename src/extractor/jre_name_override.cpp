/*
 * Reads a replacement JRE name in two stages: the entry is judged by its path, then opened and
 * compared with what was judged, and its bytes are read only when both agree. A refusal is logged
 * and gives nullopt, so the caller goes on without an override. JreNameAllowed is not applied to
 * the text read here.
 */
#include "extractor/jre_name_override.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/record_stream.h"
#include "extractor/install_tree.h"
#include "platform/unique_fd.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

using install_tree::User;

}  // namespace

bool JreNameAllowed(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 keeps the NUL in the set; without it the literal would end after "-" and "a\0b"
  // would pass.
  return name.find_first_of(std::string("/-\0", 3)) == std::string::npos;
}

std::optional<std::string> ReadJreNameOverride(const Folder& master_folder, const char* opened_line,
                                               const char* component_tag) {
  const std::string relative = std::string("QNApps/") + kJreNameOverrideFile;
  const std::string path = master_folder.PathOf(relative);
  int err = 0;
  struct stat checked {};
  std::string problem = UntrustedReason(master_folder, relative, User(), &checked, &err);
  // Tested before problem, so a missing file gives no log line.
  if (err == ENOENT) return std::nullopt;
  platform::UniqueFd fd;
  if (problem.empty()) {
    std::optional<Folder> qnapps = master_folder.OpenChild("QNApps", &err);
    struct stat st {};
    if (qnapps) fd = qnapps->OpenRegular(kJreNameOverrideFile, &st, &err);
    if (!fd) {
      problem = std::string("cannot be read as a file: ") + strerror(err);
    } else if (st.st_ino != checked.st_ino || !OwnedByAndPrivate(st, User())) {
      // Ownership and mode are tested again on the opened file, since the entry may have been
      // replaced after the first look.
      problem = "changed while it was looked at";
    }
  }
  if (!problem.empty()) {
    LogMessage("%s Ignoring %s: %s\n", component_tag, path.c_str(), problem.c_str());
    return std::nullopt;
  }
  FilePtr file(fdopen(fd.get(), "rb"));
  if (!file) return std::nullopt;
  // The stream now closes the descriptor, so fd must give it up, but only once fdopen has
  // succeeded.
  fd.release();
  if (opened_line != nullptr) LogMessage("%s", opened_line);
  return ReadStringN(file.get(), "JRE Override App Name", kJreNameOverrideSize);
}

std::optional<std::string> ReadJreNameOverride(const std::string& master_folder,
                                               const char* opened_line, const char* component_tag) {
  std::optional<Folder> master = Folder::Open(master_folder);
  if (!master) return std::nullopt;
  return ReadJreNameOverride(*master, opened_line, component_tag);
}
