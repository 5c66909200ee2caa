#include "extractor/temp_folders.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "extractor/install_tree.h"
#include "platform/environment.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

using install_tree::CountEntries;
using install_tree::LogModeChange;

// Names tried by MakeTempFolder before it gives up: far more than runs or leftovers in one
// second, so only a folder stuffed on purpose exhausts them.
constexpr long kTempFolderNames = 1000;

std::string TempFolderName(long seconds, long count) {
  char name[96];
  std::snprintf(name, sizeof name, "QuillonTemp-%ld-%ld-app", seconds, count);
  return name;
}

// The test seam QUILLON_TEST_HOLD_AFTER_TEMP_FOLDER=<n>:<path> (read as the test home is): right
// after the n-th temporary folder of the process is made and logged, the run waits (30 s at
// most) until something exists at <path>, so that a test can change the new folder at that
// exact step. Nothing happens without the variable.
void HoldForTestsAfterTempFolder() {
  static std::atomic<int> count{0};
  const int made = ++count;
  const char* seam = platform::SecureEnvironmentValue("QUILLON_TEST_HOLD_AFTER_TEMP_FOLDER");
  if (seam == nullptr) return;
  char* rest = nullptr;
  long n = std::strtol(seam, &rest, 10);
  if (n != made || rest == nullptr || *rest != ':') return;
  const std::string release = rest + 1;
  for (int waited = 0; waited < 3000; ++waited) {
    struct stat st {};
    if (lstat(release.c_str(), &st) == 0) return;
    SleepMillis(10);
  }
}

}  // namespace

std::string TempFolderPath(const std::string& folder) {
  return PathJoin(folder,
                  {TempFolderName(static_cast<long>(std::time(nullptr)), CountEntries(folder))});
}

std::optional<Folder> MakeTempFolder(const Folder& master, std::string* name, int* error) {
  const long seconds = static_cast<long>(std::time(nullptr));
  const long count = CountEntries(master.fd());
  for (long step = 0; step < kTempFolderNames; ++step) {
    std::string candidate = TempFolderName(seconds, count + step);
    int err = 0;
    std::optional<Folder> made = master.CreateChild(candidate, kFolderMode, &err);
    if (made) {
      LogModeChange(made->path(), kFolderMode);
      *name = candidate;
      HoldForTestsAfterTempFolder();
      return made;
    }
    if (err != EEXIST) {
      LogMessage("[Extractor] Could not create %s: %s\n", master.PathOf(candidate).c_str(),
                 strerror(err));
      if (error != nullptr) *error = err;
      return std::nullopt;
    }
    if (step == 0) {
      LogMessage("[Extractor] %s exists already; choosing another name\n",
                 master.PathOf(candidate).c_str());
    }
  }
  LogMessage("[Extractor] No free temporary folder name in %s\n", master.path().c_str());
  if (error != nullptr) *error = EEXIST;
  return std::nullopt;
}

std::string MakeTempFolder(const std::string& folder) {
  std::optional<Folder> master = Folder::Open(folder);
  if (!master) {
    LogMessage("[Extractor] Could not create a temporary folder in %s: %s\n", folder.c_str(),
               strerror(errno));
    return std::string();
  }
  std::string name;
  std::optional<Folder> made = MakeTempFolder(*master, &name);
  return made ? made->path() : std::string();
}

std::string LaunchPropertiesPath(const std::string& folder) {
  // In an install for every user the unrestricted folder is shared: a name that anyone could
  // work out ahead (the time, a count) could be taken by another user before this run creates
  // it. The system's random source gives a name nobody can take ahead.
  uint64_t random = 0;
  if (getentropy(&random, sizeof random) != 0) {
    std::random_device device;
    random = (static_cast<uint64_t>(device()) << 32) | device();
  }
  char name[96];
  std::snprintf(name, sizeof name, "QNLaunchProperties-%lu-%016" PRIx64,
                static_cast<unsigned long>(NowMillis()), random);
  return PathJoin(folder, {"unrestricted", name});
}
