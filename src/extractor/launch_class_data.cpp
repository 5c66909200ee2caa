#include "extractor/launch_class_data.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "extractor/java_version.h"
#include "platform/descriptor_path.h"
#include "platform/file_system.h"
#include "platform/memory_file.h"
#include "platform/shared_library.h"
#include "util/clock.h"
#include "util/logging.h"
#include "util/path.h"

namespace {

constexpr char kArchiveSuffix[] = ".jsa";
constexpr char kPartialMark[] = ".partial-";
// A temporary archive older than this belongs to no launch that still runs: the JVM writes it in
// the last moments of a launch, within seconds.
constexpr uint64_t kStalePartialMs = 10 * 60 * 1000;
// Bumped when what goes into an archive's name changes.
constexpr char kNameFormat[] = "quillon class data 1";
// The JRE's release file is small; anything larger is not one.
constexpr size_t kReleaseFileLimit = 64 * 1024;

// JVM options that manage class-data sharing themselves: with any of them the application keeps
// its own archive, and two would conflict.
const char* const kClassDataOptionWords[] = {
    "-Xshare",      "SharedArchiveFile", "ArchiveClassesAtExit", "AutoCreateSharedArchive",
    "SharedSpaces", "SharedClassList",   "DumpLoadedClassList",  "AOTCache",
    "AOTMode",      "AOTConfiguration",
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

[[nodiscard]] std::optional<std::string> ClassDataOptionIn(
    const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    if (option.rfind("-X", 0) != 0) continue;
    for (const char* word : kClassDataOptionWords) {
      if (option.find(word) != std::string::npos) return option;
    }
  }
  return std::nullopt;
}

std::string FolderName() {
  return "QNClassData-" + std::to_string(static_cast<unsigned>(geteuid()));
}

// What the JVM checks an archive's files against: kind, size and time of change. "-" for a file
// that is not there.
std::string FileIdentity(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_size) + " " +
         std::to_string(platform::ModifiedTime(st).tv_sec) + "." +
         std::to_string(platform::ModifiedTime(st).tv_nsec) + " " + std::to_string(st.st_ino);
}

void AddField(hash_state* digest, const std::string& text) {
  sha256_process(digest, reinterpret_cast<const unsigned char*>(text.c_str()),
                 static_cast<unsigned long>(text.size() + 1));
}

const char* ModeText(ClassDataPlan::Mode mode) {
  return mode == ClassDataPlan::Mode::kUse ? "use" : "create";
}

// The name an archive of the digest is kept under, recording what was written.
std::string ArchiveFileName(const std::string& digest, uint64_t size, uint64_t crc) {
  char recorded[64];
  snprintf(recorded, sizeof recorded, "-%" PRIu64 "-%016" PRIx64, size, crc);
  return digest + recorded + kArchiveSuffix;
}

// The size and CRC-64 that entry, an archive name of the digest, records; false when entry is
// not one.
[[nodiscard]] bool ReadArchiveName(const std::string& entry, const std::string& digest,
                                   uint64_t* size, uint64_t* crc) {
  if (entry.compare(0, digest.size() + 1, digest + "-") != 0) return false;
  return sscanf(entry.c_str() + digest.size(), "-%" SCNu64 "-%16" SCNx64, size, crc) == 2 &&
         *size > 0 && ArchiveFileName(digest, *size, *crc) == entry;
}

// The CRC-64 of the first size bytes of fd (read from its start, the file offset left as it
// is); nullopt when they cannot all be read.
[[nodiscard]] std::optional<uint64_t> Crc64Of(int fd, uint64_t size, int* error) {
  // Small enough to stay in the cache and to cost no fresh pages: the check runs at every start.
  std::vector<uint8_t> chunk(64 * 1024);
  uint64_t crc = 0;
  for (uint64_t done = 0; done < size;) {
    const ssize_t got = pread(fd, chunk.data(), std::min<uint64_t>(chunk.size(), size - done),
                              static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = got < 0 ? errno : ENODATA;
      return std::nullopt;
    }
    crc = lzma_crc64(chunk.data(), static_cast<size_t>(got), crc);
    done += static_cast<uint64_t>(got);
  }
  return crc;
}

// Why the archive entry of folder does not hold what its name records; empty when it does.
std::string Mismatch(const Folder& folder, const std::string& entry, uint64_t size, uint64_t crc) {
  int error = 0;
  struct stat st {};
  platform::UniqueFd fd = folder.OpenRegular(entry, &st, &error);
  if (!fd) return std::string("it cannot be read: ") + strerror(error);
  if (!OwnedByAndPrivate(st, geteuid())) return "it is not this user's own file";
  if (static_cast<uint64_t>(st.st_size) != size) {
    return "it has " + std::to_string(st.st_size) + " bytes, " + std::to_string(size) +
           " were written";
  }
  std::optional<uint64_t> read = Crc64Of(fd.get(), size, &error);
  if (!read) return std::string("it cannot be read: ") + strerror(error);
  return *read == crc ? "" : "its content changed after it was written";
}

// Free room on the file system of folder, for this user; nullopt when it cannot be told.
[[nodiscard]] std::optional<unsigned long long> FreeRoom(const Folder& folder) {
  struct statvfs st {};
  if (fstatvfs(folder.fd(), &st) != 0) return std::nullopt;
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
}

std::string RoomText(unsigned long long bytes) {
  char text[32];
  if (bytes < (1ull << 20)) {
    snprintf(text, sizeof text, "%llu KiB", bytes >> 10);
  } else {
    snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  }
  return text;
}

// The archive of digest in folder that matches its name, found among the entries (one that
// does not match is removed, logged); empty when there is none.
std::string MatchingArchive(const Folder& folder, const std::string& digest) {
  std::string found;
  for (const std::string& entry : folder.List()) {
    uint64_t size = 0;
    uint64_t crc = 0;
    if (!found.empty() || !ReadArchiveName(entry, digest, &size, &crc)) continue;
    const auto start = std::chrono::steady_clock::now();
    const std::string mismatch = Mismatch(folder, entry, size, crc);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (mismatch.empty()) {
      LogMessage(
          "[Extractor] The application class-data archive %s matches what was written "
          "(%" PRIu64 " bytes, %.2f ms)\n",
          folder.PathOf(entry).c_str(), size, ms);
      found = entry;
    } else {
      if (int err = folder.RemoveTree(entry); err != 0) {
        LogMessage("[Extractor] Could not remove the application class-data archive %s (%s): %s\n",
                   folder.PathOf(entry).c_str(), mismatch.c_str(), strerror(err));
      } else {
        LogMessage("[Extractor] Removed the application class-data archive %s: %s\n",
                   folder.PathOf(entry).c_str(), mismatch.c_str());
      }
    }
  }
  return found;
}

}  // namespace

std::optional<int> JreFeatureVersion(const std::string& jre_folder_path) {
  std::optional<Folder> jre = Folder::Open(jre_folder_path);
  if (!jre) return std::nullopt;
  std::optional<std::string> release = ReadRegularFile(*jre, "release", kReleaseFileLimit);
  if (!release) return std::nullopt;
  const std::string key = "JAVA_VERSION=\"";
  for (size_t line = 0; line < release->size();) {
    size_t end = release->find('\n', line);
    if (end == std::string::npos) end = release->size();
    if (release->compare(line, key.size(), key) == 0) {
      const size_t start = line + key.size();
      const size_t quote = release->find('"', start);
      if (quote == std::string::npos || quote > end) return std::nullopt;
      return JavaFeatureVersion(release->substr(start, quote - start));
    }
    line = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> ClassDataArchiveDigest(const ClassDataRequest& request) {
  const std::string jre = PathJoin(request.master, {request.jre_folder});
  const std::string libjvm =
      PathJoin(jre, {"lib", "server", std::string("libjvm") + platform::kSharedLibrarySuffix});
  const std::string modules = PathJoin(jre, {"lib", "modules"});
  if (FileIdentity(libjvm) == "-" || FileIdentity(modules) == "-") return std::nullopt;

  hash_state digest;
  sha256_init(&digest);
  AddField(&digest, kNameFormat);
  AddField(&digest, request.jre_folder);
  AddField(&digest, FileIdentity(libjvm));
  AddField(&digest, FileIdentity(modules));
  AddField(&digest, FileIdentity(PathJoin(jre, {"lib", "server", "classes.jsa"})));
  AddField(&digest, FileIdentity(PathJoin(jre, {"lib", "server", "classes_nocoops.jsa"})));
  AddField(&digest, request.gu_folder);
  AddField(&digest, std::to_string(request.class_path.size()));
  for (const std::string& entry : request.class_path) {
    const std::string identity = FileIdentity(entry);
    if (identity == "-") return std::nullopt;
    AddField(&digest, entry);
    AddField(&digest, identity);
  }
  AddField(&digest, std::to_string(request.jvm_options.size()));
  for (const std::string& option : request.jvm_options) AddField(&digest, option);
  unsigned char sum[32];
  sha256_done(&digest, sum);

  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < 16; ++i) {
    hex += kHex[sum[i] >> 4];
    hex += kHex[sum[i] & 15];
  }
  return hex;
}

ClassDataPlan PlanClassData(const ClassDataRequest& request) {
  ClassDataPlan plan;
  auto none = [&plan](const std::string& why) {
    LogMessage("[Extractor] No application class-data archive: %s\n", why.c_str());
    return std::move(plan);
  };
  const std::optional<int> feature =
      JreFeatureVersion(PathJoin(request.master, {request.jre_folder}));
  if (!feature) return none("the JRE's release file names no Java version");
  if (*feature < kFirstDynamicArchiveJava) {
    return none("the JRE is Java " + std::to_string(*feature) + ", before " +
                std::to_string(kFirstDynamicArchiveJava));
  }
  if (!request.base_archive_in_use) {
    return none("the JRE's own class-data archive is not in use with these options");
  }
  if (std::optional<std::string> option = ClassDataOptionIn(request.jvm_options)) {
    return none("the options manage class data themselves (" + *option + ")");
  }
  if (request.class_path.empty()) return none("the launch has no class path");
  for (const std::string& entry : request.class_path) {
    struct stat st;
    if (stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return none("the class path entry " + entry + " is not a file");
    }
  }
  std::optional<std::string> digest = ClassDataArchiveDigest(request);
  if (!digest) return none("the JRE's files cannot be looked at");

  int error = 0;
  std::optional<Folder> master = Folder::Open(request.master, &error);
  std::optional<Folder> folder =
      master ? master->EnsureChild(FolderName(), 0700, false, &error) : std::nullopt;
  if (!folder) return none("no folder " + FolderName() + ": " + strerror(error));
  std::optional<struct stat> folder_stat = folder->StatSelf(&error);
  if (!folder_stat || folder_stat->st_uid != geteuid() ||
      (folder_stat->st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return none(folder->path() + " is not a folder of this user's own");
  }
  // The JVM gets its paths through this descriptor, which a spawned child inherits as it is.
  platform::UniqueFd inherited(fcntl(folder->fd(), F_DUPFD, 3));
  if (!inherited || !platform::PathThroughDescriptor(inherited.get(), *digest)) {
    return none("the folder cannot be handed to the JVM");
  }

  const uint64_t now_ms = NowMillis();
  for (const std::string& entry : folder->List()) {
    if (entry.find(kPartialMark) == std::string::npos) continue;
    std::optional<struct stat> st = folder->Stat(entry);
    const uint64_t changed_ms =
        st ? static_cast<uint64_t>(platform::ModifiedTime(*st).tv_sec) * 1000 : now_ms;
    // A stale partial that stays is tried again by the next launch, and is never picked.
    if (now_ms > changed_ms + kStalePartialMs) (void)folder->RemoveTree(entry);
  }

  std::string shown = *digest;
  if (const std::string archive = MatchingArchive(*folder, *digest); !archive.empty()) {
    plan.mode_ = ClassDataPlan::Mode::kUse;
    plan.options_ = {
        "-XX:SharedArchiveFile=" + *platform::PathThroughDescriptor(inherited.get(), archive),
        "-Xshare:auto"};
    shown = archive;
  } else {
    const std::optional<unsigned long long> room = FreeRoom(*folder);
    if (room && *room < kClassDataRoomToAsk) {
      return none("only " + RoomText(*room) + " free on the file system of " + folder->path() +
                  ", less than " + RoomText(kClassDataRoomToAsk));
    }
    platform::UniqueFd written = platform::CreateMemoryFile("quillon-class-data");
    std::optional<std::string> written_path =
        written ? platform::PathOfMemoryFile(written.get()) : std::nullopt;
    if (!written_path) {
      return none(std::string("no memory file for the JVM to write it into: ") + strerror(errno));
    }
    plan.mode_ = ClassDataPlan::Mode::kCreate;
    plan.options_ = {"-XX:ArchiveClassesAtExit=" + *written_path};
    plan.written_ = std::move(written);
  }
  plan.options_.push_back(*feature >= 25 ? "-Xlog:cds=off,cds+dynamic=off,aot=off"
                                         : "-Xlog:cds=off,cds+dynamic=off");
  plan.folder_path_ = folder->path();
  plan.digest_ = *digest;
  plan.inherited_ = std::move(inherited);
  plan.folder_ = std::move(folder);
  LogMessage("[Extractor] Application class-data archive (%s): %s/%s\n", ModeText(plan.mode_),
             plan.folder_path_.c_str(), shown.c_str());
  return plan;
}

void FinishClassData(ClassDataPlan* plan, bool ended_well) {
  if (!plan || plan->finished_ || plan->mode_ != ClassDataPlan::Mode::kCreate || !plan->folder_) {
    return;
  }
  plan->finished_ = true;
  // The memory the JVM wrote into goes with this, whatever becomes of the archive.
  const platform::UniqueFd written = std::move(plan->written_);
  const Folder& folder = *plan->folder_;
  struct stat st {};
  const uint64_t size =
      fstat(written.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : uint64_t{0};
  if (!ended_well || size == 0) {
    LogMessage("[Extractor] No application class-data archive kept: %s\n",
               !ended_well ? "the launch did not end well" : "the JVM wrote none");
    return;
  }
  const std::optional<unsigned long long> room = FreeRoom(folder);
  if (room && *room < size + kClassDataRoomLeft) {
    LogMessage(
        "[Extractor] No application class-data archive kept: its %s would leave less "
        "than %s free on the file system of %s\n",
        RoomText(size).c_str(), RoomText(kClassDataRoomLeft).c_str(), plan->folder_path_.c_str());
    return;
  }
  int error = 0;
  const std::optional<uint64_t> crc = Crc64Of(written.get(), size, &error);
  const std::string name = crc ? ArchiveFileName(plan->digest_, size, *crc) : plan->digest_;
  const std::string partial = plan->digest_ + kArchiveSuffix + kPartialMark +
                              std::to_string(getpid()) + "-" + std::to_string(NowMillis());
  // Flushed before it has its name: a later launch finds under it a whole archive or none.
  if (crc) error = CopyIntoNewFile(written.get(), folder, partial, 0400, true);
  if (crc && error == 0) {
    error = folder.Rename(partial, folder, name, platform::RenameMode::kReplace);
    // The failure is logged below; a partial that stays goes with the stale ones.
    if (error != 0) (void)folder.RemoveTree(partial);
  }
  if (error != 0) {
    LogMessage("[Extractor] Could not keep the application class-data archive %s/%s: %s\n",
               plan->folder_path_.c_str(), name.c_str(), strerror(error));
    return;
  }
  // The name reaches the disk with the folder; were it lost, a later launch makes the archive
  // again, so a folder that cannot be flushed changes nothing here.
  (void)fsync(folder.fd());
  LogMessage("[Extractor] Kept the application class-data archive %s/%s for later launches\n",
             plan->folder_path_.c_str(), name.c_str());
  for (const std::string& entry : folder.List()) {
    if (entry == name || !EndsWith(entry, kArchiveSuffix)) continue;
    if (int err = folder.RemoveTree(entry); err != 0) {
      LogMessage("[Extractor] Could not remove the old class-data archive %s: %s\n", entry.c_str(),
                 strerror(err));
    } else {
      LogMessage("[Extractor] Removed the old class-data archive %s\n", entry.c_str());
    }
  }
}
