#include "extractor/install_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/record_stream.h"
#include "extractor/version_folders.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

constexpr char kStateFolder[] = "QNApps";
constexpr mode_t kStateFileMode = 0600;

// What the file holds, when it may be trusted: its records in the order they were added, and
// its size (where the next record goes).
struct StateFile {
  enum Kind { kMissing, kReadable, kUntrusted } kind = kMissing;
  std::vector<Release> records;
  size_t size = 0;
};

StateFile ReadStateFile(const Folder& master) {
  StateFile state;
  const std::string relative = std::string(kStateFolder) + "/" + kHighestVersionsFile;
  int err = 0;
  struct stat checked {};
  std::string problem = UntrustedReason(master, relative, geteuid(), &checked, &err);
  if (err == ENOENT) return state;
  std::optional<Folder> folder;
  platform::UniqueFd fd;
  struct stat st {};
  if (problem.empty()) folder = master.OpenChild(kStateFolder, &err);
  if (folder) fd = folder->OpenRegular(kHighestVersionsFile, &st, &err);
  if (problem.empty() && !fd) problem = strerror(err);
  if (fd && (st.st_ino != checked.st_ino || !OwnedByAndPrivate(st, geteuid()))) {
    problem = "changed while it was looked at";
  }
  if (fd && static_cast<uint64_t>(st.st_size) > kMaxHighestVersionsBytes) problem = "too large";
  std::string bytes;
  if (problem.empty()) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = read(fd.get(), &bytes[got], bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != bytes.size()) problem = "it cannot be read whole";
  }
  size_t at = 0;
  while (problem.empty() && at < bytes.size()) {
    // Each record is three fields. A last record cut short is an addition that a run ending
    // in the middle of it left: what came before stands, and the next one goes over it.
    size_t end = at;
    for (int field = 0; field < 3 && end != std::string::npos; ++field) {
      end = bytes.find('\0', end);
      if (end != std::string::npos) ++end;
    }
    if (end == std::string::npos) {
      if (bytes.size() - at > kMaxReleaseRecordBytes) problem = "it is damaged";
      break;
    }
    std::optional<Release> record = ParseReleaseRecord(bytes.substr(at, end - at));
    if (!record) problem = "it is damaged";
    if (record) state.records.push_back(*record);
    at = end;
  }
  if (!problem.empty()) {
    LogMessage("[Extractor] Ignoring %s: %s\n", master.PathOf(relative).c_str(), problem.c_str());
    state.kind = StateFile::kUntrusted;
    state.records.clear();
    return state;
  }
  state.kind = StateFile::kReadable;
  state.size = at;
  return state;
}

// The highest version of component and name among records; nullopt when none names them.
[[nodiscard]] std::optional<std::string> HighestOf(const std::vector<Release>& records,
                                                   const std::string& component,
                                                   const std::string& name) {
  std::optional<std::string> highest;
  for (const Release& record : records) {
    if (record.component != component || record.name != name) continue;
    if (!highest || VersionNumber(record.version) > VersionNumber(*highest)) {
      highest = record.version;
    }
  }
  return highest;
}

// 0, or the error number of a write that did not take all of bytes.
[[nodiscard]] int WriteWhole(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int64_t VersionNumber(const std::string& version) {
  return TextToLong(version.c_str());
}

std::string ReleaseRefusal(const Folder& folder, const Release& wanted, const std::string& what) {
  Release found;
  switch (ReadReleaseRecord(folder, &found)) {
    case ReleaseRead::kMissing:
      return what +
             " has no release record: this bundle installs only archives that say what "
             "they are";
    case ReleaseRead::kUnreadable:
      return what + "'s release record cannot be read";
    case ReleaseRead::kFound:
      break;
  }
  return ReleaseMismatch(what, found, wanted);
}

std::optional<Folder> JreReleaseFolder(const Folder& jre_tree) {
  std::optional<Folder> jdk = jre_tree.OpenPath(ReleaseRecordFolderOfJre(true), false, 0);
  if (jdk) return jdk;
  std::optional<Folder> home = jre_tree.OpenPath(ReleaseRecordFolderOfJre(false), false, 0);
  if (home) return home;
  return jre_tree.Duplicate();
}

bool InstalledFolderBacked(const Folder& master, const std::string& entry,
                           const std::string& component) {
  const int64_t version = FolderVersion(entry);
  if (version == 0) return true;
  std::optional<Folder> folder = master.OpenChild(entry);
  Release found;
  if (!folder || ReadReleaseRecord(*folder, &found) != ReleaseRead::kFound ||
      found.component != component || VersionNumber(found.version) != version) {
    LogMessage(
        "[Extractor] %s has no release record of a %s of version %lld: not taken as "
        "installed\n",
        master.PathOf(entry).c_str(), component.c_str(), static_cast<long long>(version));
    return false;
  }
  return true;
}

std::optional<std::string> HighestInstalled(const Folder& master, const std::string& component,
                                            const std::string& name) {
  return HighestOf(ReadStateFile(master).records, component, name);
}

bool RememberInstalled(const Folder& master, const Release& release) {
  const StateFile state = ReadStateFile(master);
  std::optional<std::string> highest = HighestOf(state.records, release.component, release.name);
  if (highest && VersionNumber(release.version) <= VersionNumber(*highest)) return true;

  const std::string path = master.PathOf(std::string(kStateFolder) + "/" + kHighestVersionsFile);
  const std::string record = ReleaseRecordBytes(release);
  int err = 0;
  std::optional<Folder> folder = master.OpenChild(kStateFolder, &err);
  if (folder && state.kind == StateFile::kReadable &&
      state.size + record.size() <= kMaxHighestVersionsBytes) {
    // Added at the end of the file the look above trusted: a write, no rename, so that a first
    // start pays microseconds for it. A record cut short by a run that ended is written over.
    platform::UniqueFd fd(
        openat(folder->fd(), kHighestVersionsFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    err = fd ? 0 : errno;
    if (fd &&
        (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByAndPrivate(st, geteuid()))) {
      err = EPERM;
    }
    if (err == 0 && static_cast<size_t>(st.st_size) != state.size &&
        ftruncate(fd.get(), static_cast<off_t>(state.size)) != 0) {
      err = errno;
    }
    if (err == 0 && lseek(fd.get(), static_cast<off_t>(state.size), SEEK_SET) < 0) err = errno;
    if (err == 0) err = WriteWhole(fd.get(), record);
    if (err == 0 && !fd.Close()) err = errno;
  } else if (folder) {
    // Missing, not to be trusted, or full: a new file of the highest versions alone takes its
    // place, written beside it and renamed over it (whatever stood there is replaced, never
    // written through).
    std::vector<Release> kept;
    for (const Release& old : state.records) {
      if (old.component == release.component && old.name == release.name) continue;
      if (HighestOf(state.records, old.component, old.name) == old.version &&
          !HighestOf(kept, old.component, old.name)) {
        kept.push_back(old);
      }
    }
    kept.push_back(release);
    std::string bytes;
    for (const Release& each : kept) bytes += ReleaseRecordBytes(each);
    const std::string partial = std::string(kHighestVersionsFile) + ".new";
    // The folder is the user's alone: the partial name needs no secrecy, only a file of its own.
    platform::UniqueFd fd = folder->CreateFile(partial, kStateFileMode, O_WRONLY, true, &err);
    const bool created = static_cast<bool>(fd);
    if (created) err = WriteWhole(fd.get(), bytes);
    if (created && !fd.Close() && err == 0) err = errno;
    if (created && err == 0) {
      err = folder->Rename(partial, *folder, kHighestVersionsFile, platform::RenameMode::kReplace);
    }
    // The failure is logged below; a partial file that stays is replaced by the next write.
    if (created && err != 0) (void)folder->RemoveFile(partial);
  }
  if (err != 0) {
    LogMessage("[Extractor] Could not remember %s %s %s in %s: %s\n", release.component.c_str(),
               release.name.c_str(), release.version.c_str(), path.c_str(), strerror(err));
    return false;
  }
  LogMessage("[Extractor] Remembered %s %s %s as installed\n", release.component.c_str(),
             release.name.c_str(), release.version.c_str());
  return true;
}

void NoteInstallFailure(const char* component, const char* cause, bool write_failed) {
  const std::string name = component;
  // The names a person knows the parts by.
  const char* known = name == "GU" ? "updater" : name == "JRE" ? "Java runtime" : component;
  if (write_failed) {
    NoteRunFailure(FailureRemedy::kFixFolder, "Its %s could not be installed: %s", known, cause);
  } else {
    NoteRunFailure(FailureRemedy::kReinstall,
                   "This copy is damaged: its %s cannot be installed (%s)", known, cause);
  }
}

bool ReleaseBacksInstall(bool strict, const Folder& folder, const Release& wanted,
                         const std::string& what) {
  if (!strict) return true;
  std::string refusal = ReleaseRefusal(folder, wanted, what);
  if (refusal.empty()) return true;
  LogAlert("Unable to install the %s: %s\n", wanted.component.c_str(), refusal.c_str());
  NoteInstallFailure(wanted.component.c_str(), refusal.c_str(), false);
  return false;
}

void RememberRelease(bool strict, const Folder& master, const Release& release) {
  if (!strict) return;
  // Logged when it fails; the install stands (see the header).
  static_cast<void>(RememberInstalled(master, release));
}
