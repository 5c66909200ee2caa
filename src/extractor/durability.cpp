#include "extractor/durability.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/unique_fd.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

// fsync of every regular file and folder below folder, and of folder itself: only the tree's own
// data is waited for. One syncfs would also wait for whatever else the file system holds unwritten
// (the bundle just downloaded, other programs' writes): for the jlink JRE, 26 to 32 ms on a quiet
// file system but 133 to 147 ms beside 100 MB written just before, where this takes 35 to 46 ms
// either way. 0 or the first error number; *unopened is set when a file could not be opened for
// its fsync (no read permission), which the caller then covers with one syncfs.
[[nodiscard]] int FlushEachFile(const Folder& folder, bool* unopened) {
  for (const std::string& name : folder.List()) {
    std::optional<struct stat> st = folder.Stat(name);
    if (!st) continue;
    int err = 0;
    if (S_ISREG(st->st_mode)) {
      platform::UniqueFd fd = folder.OpenRegular(name, nullptr, &err);
      if (!fd && err == EACCES) {
        *unopened = true;
        continue;
      }
      if (!fd) return err;
      if (fsync(fd.get()) != 0) return errno;
    } else if (S_ISDIR(st->st_mode)) {
      std::optional<Folder> child = folder.OpenChild(name, &err);
      if (!child) return err;
      if ((err = FlushEachFile(*child, unopened)) != 0) return err;
    }
  }
  return fsync(folder.fd()) == 0 ? 0 : errno;
}

}  // namespace

int MakeDurable(const Folder& master, const std::string& temp) {
  const uint64_t started = NowMillis();
  int err = 0;
  std::optional<Folder> folder = master.OpenChild(temp, &err);
  bool unopened = false;
  if (folder) err = FlushEachFile(*folder, &unopened);
  if (err == 0 && unopened) err = folder->Sync();
  if (err != 0) {
    LogMessage("[Extractor] Could not flush %s to the disk: %s\n", master.PathOf(temp).c_str(),
               strerror(err));
    return err;
  }
  LogMessage("[Extractor] Flushed %s to the disk in %llu ms\n", master.PathOf(temp).c_str(),
             static_cast<unsigned long long>(NowMillis() - started));
  return 0;
}
