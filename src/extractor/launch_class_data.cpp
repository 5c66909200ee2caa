#include "extractor/launch_class_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/java_version.h"
#include "platform/descriptor_path.h"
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

std::optional<std::string> ClassDataOptionIn(const std::vector<std::string>& options) {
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
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
         std::to_string(st.st_ino);
}

void AddField(hash_state* digest, const std::string& text) {
  sha256_process(digest, reinterpret_cast<const unsigned char*>(text.c_str()),
                 static_cast<unsigned long>(text.size() + 1));
}

const char* ModeText(ClassDataPlan::Mode mode) {
  return mode == ClassDataPlan::Mode::kUse ? "use" : "create";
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

std::optional<std::string> ClassDataArchiveName(const ClassDataRequest& request) {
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
  std::string name;
  for (size_t i = 0; i < 16; ++i) {
    name += kHex[sum[i] >> 4];
    name += kHex[sum[i] & 15];
  }
  return name + kArchiveSuffix;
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
  std::optional<std::string> name = ClassDataArchiveName(request);
  if (!name) return none("the JRE's files cannot be looked at");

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
  std::optional<std::string> archive_path =
      inherited ? platform::PathThroughDescriptor(inherited.get(), *name) : std::nullopt;
  if (!archive_path) return none("the folder cannot be handed to the JVM");

  const uint64_t now_ms = NowMillis();
  for (const std::string& entry : folder->List()) {
    if (entry.find(kPartialMark) == std::string::npos) continue;
    std::optional<struct stat> st = folder->Stat(entry);
    const uint64_t changed_ms = st ? static_cast<uint64_t>(st->st_mtim.tv_sec) * 1000 : now_ms;
    if (now_ms > changed_ms + kStalePartialMs) folder->RemoveTree(entry);
  }

  plan.folder_path_ = folder->path();
  plan.archive_name_ = *name;
  std::optional<struct stat> existing = folder->Stat(*name);
  if (existing && S_ISREG(existing->st_mode) && existing->st_size > 0 &&
      OwnedByAndPrivate(*existing, geteuid())) {
    plan.mode_ = ClassDataPlan::Mode::kUse;
    plan.options_ = {"-XX:SharedArchiveFile=" + *archive_path, "-Xshare:auto"};
  } else {
    plan.mode_ = ClassDataPlan::Mode::kCreate;
    plan.partial_name_ =
        *name + kPartialMark + std::to_string(getpid()) + "-" + std::to_string(now_ms);
    plan.options_ = {"-XX:ArchiveClassesAtExit=" +
                     *platform::PathThroughDescriptor(inherited.get(), plan.partial_name_)};
  }
  plan.options_.push_back(*feature >= 25 ? "-Xlog:cds=off,cds+dynamic=off,aot=off"
                                         : "-Xlog:cds=off,cds+dynamic=off");
  plan.inherited_ = std::move(inherited);
  plan.folder_ = std::move(folder);
  LogMessage("[Extractor] Application class-data archive (%s): %s/%s\n", ModeText(plan.mode_),
             plan.folder_path_.c_str(), name->c_str());
  return plan;
}

void FinishClassData(ClassDataPlan* plan, bool ended_well) {
  if (!plan || plan->finished_ || plan->mode_ != ClassDataPlan::Mode::kCreate || !plan->folder_) {
    return;
  }
  plan->finished_ = true;
  const Folder& folder = *plan->folder_;
  std::optional<struct stat> written = folder.Stat(plan->partial_name_);
  const bool whole = written && S_ISREG(written->st_mode) && written->st_size > 0;
  if (!ended_well || !whole) {
    folder.RemoveTree(plan->partial_name_);
    LogMessage("[Extractor] No application class-data archive kept: %s\n",
               !ended_well ? "the launch did not end well" : "the JVM wrote none");
    return;
  }
  const int error = folder.Rename(plan->partial_name_, folder, plan->archive_name_,
                                  platform::RenameMode::kReplace);
  if (error != 0) {
    folder.RemoveTree(plan->partial_name_);
    LogMessage("[Extractor] Could not keep the application class-data archive %s/%s: %s\n",
               plan->folder_path_.c_str(), plan->archive_name_.c_str(), strerror(error));
    return;
  }
  LogMessage("[Extractor] Kept the application class-data archive %s/%s for later launches\n",
             plan->folder_path_.c_str(), plan->archive_name_.c_str());
  for (const std::string& entry : folder.List()) {
    if (entry == plan->archive_name_ || !EndsWith(entry, kArchiveSuffix)) continue;
    folder.RemoveTree(entry);
    LogMessage("[Extractor] Removed the old class-data archive %s\n", entry.c_str());
  }
}
