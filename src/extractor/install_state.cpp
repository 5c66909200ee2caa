#include "extractor/install_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/record_stream.h"
#include "extractor/locations.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

constexpr char kStateFolder[] = "QNApps";
constexpr mode_t kStateFileMode = 0600;

// Every record of the file, or none when it is missing, damaged or may not be trusted.
std::vector<Release> ReadRecords(const Folder& master) {
  std::vector<Release> records;
  const std::string relative = std::string(kStateFolder) + "/" + kHighestVersionsFile;
  int err = 0;
  struct stat checked {};
  std::string problem = UntrustedReason(master, relative, geteuid(), &checked, &err);
  if (err == ENOENT) return records;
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
    // Each record is three fields; the parser takes the next three.
    size_t end = at;
    for (int field = 0; field < 3 && end != std::string::npos; ++field) {
      end = bytes.find('\0', end);
      if (end != std::string::npos) ++end;
    }
    std::optional<Release> record =
        end == std::string::npos ? std::nullopt : ParseReleaseRecord(bytes.substr(at, end - at));
    if (!record) problem = "it is damaged";
    if (record) records.push_back(*record);
    at = end;
  }
  if (!problem.empty()) {
    LogMessage("[Extractor] Ignoring %s: %s\n", master.PathOf(relative).c_str(), problem.c_str());
    records.clear();
  }
  return records;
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
  for (const Release& record : ReadRecords(master)) {
    if (record.component == component && record.name == name) return record.version;
  }
  return std::nullopt;
}

bool RememberInstalled(const Folder& master, const Release& release) {
  std::vector<Release> records = ReadRecords(master);
  bool known = false;
  for (Release& record : records) {
    if (record.component != release.component || record.name != release.name) continue;
    known = true;
    if (VersionNumber(release.version) <= VersionNumber(record.version)) return true;
    record.version = release.version;
  }
  if (!known) records.push_back(release);
  std::string bytes;
  for (const Release& record : records) bytes += ReleaseRecordBytes(record);

  const std::string path = master.PathOf(std::string(kStateFolder) + "/" + kHighestVersionsFile);
  const std::string partial = std::string(kHighestVersionsFile) + ".new";
  int err = 0;
  std::optional<Folder> folder = master.OpenChild(kStateFolder, &err);
  platform::UniqueFd fd;
  // The folder is the user's alone: the partial name needs no secrecy, only a file of its own.
  if (folder) fd = folder->CreateFile(partial, kStateFileMode, O_WRONLY, true, &err);
  bool written = static_cast<bool>(fd);
  for (size_t done = 0; written && done < bytes.size();) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      written = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (written && fsync(fd.get()) != 0) {
    err = errno;
    written = false;
  }
  if (fd && !fd.Close() && written) {
    err = errno;
    written = false;
  }
  if (written) {
    err = folder->Rename(partial, *folder, kHighestVersionsFile, platform::RenameMode::kReplace);
    written = err == 0;
  }
  if (!written) {
    if (folder) folder->RemoveFile(partial);
    LogMessage("[Extractor] Could not remember %s %s %s in %s: %s\n", release.component.c_str(),
               release.name.c_str(), release.version.c_str(), path.c_str(), strerror(err));
    return false;
  }
  LogMessage("[Extractor] Remembered %s %s %s as installed\n", release.component.c_str(),
             release.name.c_str(), release.version.c_str());
  return true;
}

bool ReleaseBacksInstall(bool strict, const Folder& folder, const Release& wanted,
                         const std::string& what) {
  if (!strict) return true;
  std::string refusal = ReleaseRefusal(folder, wanted, what);
  if (refusal.empty()) return true;
  LogAlert("Unable to install the %s: %s\n", wanted.component.c_str(), refusal.c_str());
  return false;
}

void RememberRelease(bool strict, const Folder& master, const Release& release) {
  if (!strict) return;
  // Logged when it fails; the install stands (see the header).
  static_cast<void>(RememberInstalled(master, release));
}
