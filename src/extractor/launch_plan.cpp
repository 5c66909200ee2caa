#include "extractor/launch_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/record_stream.h"
#include "extractor/launch_options.h"
#include "extractor/log_value.h"
#include "extractor/run_end.h"
#include "extractor/site_update.h"
#include "extractor/tail.h"
#include "extractor/temp_folders.h"
#include "extractor/version_folders.h"
#include "jvm/jvm_launch.h"
#include "jvm/spawner.h"
#include "platform/unique_fd.h"
#include "ui/url_handler.h"
#include "util/file_ops.h"
#include "util/folder.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

constexpr int kCreateAttempts = 6;  // the first try and five retries
// New names tried for the launch properties file while the ones drawn are taken, before a taken
// name counts as a failed attempt.
constexpr int kTakenNameAttempts = 100;
constexpr int kLsoOpenRetries = 5;
constexpr int kRetryWaitMs = 500;

std::string Int32Text(const char* format, int64_t value) {
  char text[64];
  snprintf(text, sizeof text, format, static_cast<int>(value));
  return text;
}

enum PropertyKind { kStatic, kDynamic };

// Adds a property to the launch's own copy of the list. The copy grows as far as memory allows:
// a property that does not fit moves the list into a larger buffer, so nothing the Java side
// expects is dropped.
void AddProperty(LaunchProps* props, PropertyKind kind, const std::string& name,
                 const std::string& value) {
  // Key "qn????_" + name and value, each with its NUL, the list's closing NUL, and one spare.
  const size_t needed = 7 + name.size() + std::max<size_t>(value.size(), 1) + 4;
  if (LaunchPropsLength(*props) + needed > props->bytes.size()) {
    *props = LaunchPropsCopy(*props, needed + kLaunchPropsCapacity);
  }
  if (kind == kStatic) {
    AddStaticProperty(props, name, value);
  } else {
    AddDynamicProperty(props, name, value);
  }
}

// Writes all of data to fd; false (after logging) when a write fails.
[[nodiscard]] bool WriteAll(int fd, const std::string& path, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      LogMessage("[Extractor] Could not write %s: %s\n", path.c_str(), strerror(errno));
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Creates path as a new file (mode 0600: the Java side runs as the same user) and writes all of
// data into it. The unrestricted folder is opened without following a link, and must be the
// user's own (private, or sticky in an install for every user); the file is created in it by
// descriptor, exclusively, so an existing name, a planted link included, is never opened: the
// caller forms a new name instead. Returns 0 or the error number (EEXIST: the name is taken).
[[nodiscard]] int WriteNewFile(const std::string& path, const char* data, size_t size) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int err = 0;
  std::optional<Folder> dir = Folder::Open(folder, &err);
  std::optional<struct stat> dir_st = dir ? dir->StatSelf(&err) : std::nullopt;
  if (dir_st && !SafeParentFolder(*dir_st, geteuid())) {
    LogMessage("[Extractor] Could not create %s: %s is %s\n", path.c_str(), folder.c_str(),
               TrustProblem(*dir_st, geteuid(), true).c_str());
    return EPERM;
  }
  platform::UniqueFd fd =
      dir_st ? dir->CreateFile(name, 0600, O_WRONLY, false, &err) : platform::UniqueFd();
  if (!fd) {
    LogMessage("[Extractor] Could not create %s: %s\n", path.c_str(), strerror(err));
    return err != 0 ? err : EIO;
  }
  dir.reset();
  LogMessage("[Extractor] Writing to file\n");
  if (!WriteAll(fd.get(), path, data, size)) return EIO;
  if (!fd.Close()) {
    LogMessage("[Extractor] Could not write %s: %s\n", path.c_str(), strerror(errno));
    return EIO;
  }
  return 0;
}

// Copies the JRE's java to the application's own name in the same folder. The copy appears
// under that name only whole and executable: it is written under a name of its own, created new
// (the folder is open to every user, so nothing planted there is ever opened), and moved into
// place last. A run that ends half-way leaves that other name behind, never a short executable
// that every later launch would take as made.
void MakeAppBinary(const std::string& java, const std::string& app_binary) {
  LogMessage("[Extractor] Copying FILE %s\n", app_binary.c_str());
  std::string name;
  std::optional<Folder> folder = Folder::OpenParentOf(app_binary, &name);
  const std::string suffix =
      ".partial-" + std::to_string(getpid()) + "-" + std::to_string(NowMillis());
  const std::string partial_name = name + suffix;
  const std::string partial = app_binary + suffix;
  platform::UniqueFd in(open(java.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    LogMessage("[Extractor] *************************** Unable to open source file for copy %s\n",
               java.c_str());
    return;
  }
  platform::UniqueFd out;
  if (folder) out = folder->CreateFile(partial_name, 0755, O_WRONLY, false);
  if (!out) {
    LogMessage(
        "[Extractor] *************************** Unable to open destination file for copy %s\n",
        partial.c_str());
    return;
  }
  bool copied = true;
  std::vector<char> chunk(50000);
  ssize_t got;
  while (copied && (got = read(in.get(), chunk.data(), chunk.size())) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      LogMessage("[Extractor] Could not read %s: %s\n", java.c_str(), strerror(errno));
      copied = false;
    } else {
      copied = WriteAll(out.get(), partial, chunk.data(), static_cast<size_t>(got));
    }
  }
  in.reset();
  if (fchmod(out.get(), 0755) != 0) LogAlert("Error setting app binary executable!\n");
  if (!out.Close()) copied = false;
  if (!copied || folder->Rename(partial_name, *folder, name, platform::RenameMode::kReplace) != 0) {
    LogMessage("[Extractor] Could not make %s\n", app_binary.c_str());
    // Nothing but the partial copy is ever at this name; a copy left behind is only clutter.
    (void)folder->RemoveFile(partial_name);
  }
}

// Writes the list's bytes up to, not including, the NUL that ends its last string. Returns the
// path written; nullopt after the alert when six attempts fail.
[[nodiscard]] std::optional<std::string> WriteLaunchPropertiesFile(
    const std::string& version_folder, const LaunchProps& props) {
  LogMessage("[Extractor] Writing launch properties file\n");
  const size_t length = LaunchPropsLength(props);
  std::string path = LaunchPropertiesPath(version_folder);
  LogMessage("[Extractor] Writing launch properties to %s (length: %zu)\n", path.c_str(), length);
  const char* bytes = props.bytes.data();
  int err = WriteNewFile(path, bytes, length);
  // A taken name is no failure of the run: every name is new and unguessable, so the next one is
  // free unless the folder is being flooded, and it is tried at once. Only other failures count
  // towards the attempts.
  for (int retry = 1, taken = 0; err != 0 && retry < kCreateAttempts;) {
    const bool name_taken = err == EEXIST && ++taken < kTakenNameAttempts;
    path = LaunchPropertiesPath(version_folder);
    LogMessage("[Retry] Writing launch properties to %s\n", path.c_str());
    err = WriteNewFile(path, bytes, length);
    if (name_taken) continue;
    ++retry;
    if (err != 0) SleepMillis(kRetryWaitMs);
  }
  if (err != 0) {
    LogAlert("Unable to write Launch Properties file! Cannot run!\n");
    return std::nullopt;
  }
  LogMessage("[Extractor] Finished writing launch properties file\n");
  return path;
}

void LogLaunchProp(const std::string& key, const std::string& value) {
  LogMessage("[Extractor] Launch Prop: %s = %s\n", key.c_str(), ValueForLog(value).c_str());
}

// The LSO file lso_name of <master>/QNApps, opened when it is a regular file that the user may
// trust (UntrustedReason: its owner, its mode and every folder above it up to the master
// folder); anything else (another user's file, a link, a FIFO, a device) is logged and taken as
// absent, and opening never waits. *exists says whether anything is there by that name.
FilePtr OpenTrustedLso(const std::string& master, const std::string& lso_name, bool* exists) {
  *exists = false;
  std::optional<Folder> master_folder = Folder::Open(master);
  if (!master_folder) return FilePtr();
  const std::string relative = "QNApps/" + lso_name;
  int err = 0;
  struct stat checked {};
  std::string problem = UntrustedReason(*master_folder, relative, geteuid(), &checked, &err);
  if (err == ENOENT) return FilePtr();
  *exists = true;
  platform::UniqueFd fd;
  if (problem.empty()) {
    std::optional<Folder> qnapps = master_folder->OpenChild("QNApps", &err);
    struct stat st {};
    if (qnapps) fd = qnapps->OpenRegular(lso_name, &st, &err);
    if (!fd) {
      problem = std::string("cannot be read as a file: ") + strerror(err);
    } else if (st.st_ino != checked.st_ino || !OwnedByAndPrivate(st, geteuid())) {
      problem = "changed while it was looked at";
    }
  } else {
    err = EPERM;
  }
  if (!problem.empty()) {
    LogMessage("[Extractor] Ignoring %s: %s\n", master_folder->PathOf(relative).c_str(),
               problem.c_str());
    // Only a file of the user's own that cannot be opened yet (the Java side rewriting it) is
    // worth trying again; anything else is as if absent.
    if (fd || (err != EACCES && err != ENOENT)) *exists = false;
    return FilePtr();
  }
  FilePtr file(fdopen(fd.get(), "rb"));
  if (file) fd.release();
  return file;
}

// The last successful options of this JRE, written by the Java side. Appends them to the JVM
// options and records them as static launch properties; jvm_options_count is the number of
// entries the file holds, whatever its count announced, so the Java side never looks for an
// entry that is not there.
void ReadLsoFile(const std::string& master, const std::string& lso_name,
                 std::vector<std::string>* jvm_options, LaunchProps* props) {
  const std::string lso_path = PathJoin(master, {"QNApps", lso_name});
  LogMessage("[Extractor] Reading %s\n", lso_path.c_str());
  bool exists = false;
  FilePtr lso = OpenTrustedLso(master, lso_name, &exists);
  LogMessage(exists ? "[Utils] File exists: %s\n" : "[Utils] File does NOT exist: %s\n",
             lso_path.c_str());
  if (!lso && exists) {
    // The Java side may be rewriting it right now.
    for (int retry = 0; retry < kLsoOpenRetries && !lso; ++retry) {
      LogMessage("[Extractor] LSO file does exist. Retrying (%d)...", retry);
      lso = OpenTrustedLso(master, lso_name, &exists);
      if (!lso) SleepMillis(kRetryWaitMs);
    }
  }
  if (!lso) {
    LogAlert("JRE LSO file does not exist\n");
    return;
  }
  LogMessage("[Extractor] JRE LSO file exists\n");
  const int64_t count = ReadLong(lso.get(), "LSO Count");
  LogMessage("[Extractor] Found %" PRId64 " JVM Options\n", count);
  std::vector<std::string> entries = ReadEntries(lso.get(), count, "LSO Entry");
  AddProperty(props, kStatic, "jvm_options_count", std::to_string(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string key = Int32Text("jvm_options_%d", static_cast<int64_t>(i));
    AddProperty(props, kStatic, key, entries[i]);
    LogLaunchProp(key, entries[i]);
    jvm_options->push_back(std::move(entries[i]));
  }
  if (static_cast<int64_t>(entries.size()) < count) {
    LogMessage("[Extractor] LSO file ends after %zu of %" PRId64 " entries\n", entries.size(),
               count);
  }
}

// The class path entry's place below the master folder: the GU folder's entry name followed by
// the entry (joined as the class path joins it, so a leading "/" stays below the GU folder),
// with "." dropped and ".." taken back one level; empty when it would lead out of the master
// folder.
std::string ClassPathBelowMaster(const std::string& gu_folder_name, const std::string& entry) {
  std::vector<std::string> parts = {gu_folder_name};
  for (const std::string& part : SplitByChar(entry, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::string();
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string relative;
  for (const std::string& part : parts) relative += (relative.empty() ? "" : "/") + part;
  return relative;
}

// Why the entry relative (below the master folder) may not go on a class path; empty when it may.
// What the JVM runs must be the user's own: an entry that exists but that someone else owns or
// may change (or that leads out of the master folder) is left out. *missing says that it is not
// there, which is no reason to leave it out: nothing is run from it, and nobody else may add it.
std::string ClassPathProblem(const std::optional<Folder>& master, const std::string& relative,
                             bool* missing) {
  int err = 0;
  std::string problem = relative.empty() ? "it leads out of the master folder"
                        : master ? UntrustedReason(*master, relative, geteuid(), nullptr, &err)
                                 : "the master folder cannot be opened";
  *missing = !problem.empty() && err == ENOENT;
  return problem;
}

// A path below a folder that stays there: relative, and without "." or ".." components.
bool StaysInside(const std::string& relative) {
  if (relative.empty() || relative[0] == '/') return false;
  for (const std::string& part : SplitByChar(relative, '/')) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

bool IsJarName(const std::string& name) {
  const std::string suffix = ".jar";
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The in-process JVM's sun.java.command, as the java command sets it: the main class and the
// arguments, each after one space.
std::string JavaCommand(const std::string& main_class, const std::vector<std::string>& args) {
  std::string command = main_class;
  for (const std::string& arg : args) command += " " + arg;
  return command;
}

// The line that says a list of the launch file stopped where the file ended.
void NoteShortList(size_t read, int64_t count, const char* label) {
  if (static_cast<int64_t>(read) < count) {
    LogMessage("[Extractor] Launch file ends after %zu of %" PRId64 " %s fields\n", read, count,
               label);
  }
}

const char* OrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : "(null)";
}

void LogLaunchPlan(const std::optional<std::string>& executable,
                   const std::optional<std::string>& main_class,
                   const std::vector<std::string>& jvm_options,
                   const std::vector<std::string>& class_path,
                   const std::vector<std::string>& program_args, int launch_class) {
  LogMessage("[Extractor] [Launch] Executable: %s\n", OrNull(executable));
  LogMessage("[Extractor] [Launch] Class: %s\n", OrNull(main_class));
  for (size_t i = 0; i < jvm_options.size(); ++i) {
    LogMessage("[Extractor] [Launch] JVM Argument %d: %s\n", static_cast<int>(i),
               jvm_options[i].c_str());
  }
  for (size_t i = 0; i < class_path.size(); ++i) {
    LogMessage("[Extractor] [Launch] ClassPath %d: %s\n", static_cast<int>(i),
               class_path[i].c_str());
  }
  for (size_t i = 0; i < program_args.size(); ++i) {
    LogMessage("[Extractor] [Launch] App Argument %d: %s\n", static_cast<int>(i),
               program_args[i].c_str());
  }
  LogMessage("[Extractor] This is a newer extractor... launchclass is %d\n", launch_class);
}

// A name for the application's copy of java inside the JRE's bin folder: a plain file name.
bool AppBinaryNameUsable(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The options that are tried before the JVM gets them, in the launch's order of preference:
// what the launch file and the LSO file gave, then the application's own (the launch file's
// memory fields and options), then none at all.
std::vector<std::vector<std::string>> OptionCandidates(const std::vector<std::string>& chosen,
                                                       std::vector<std::string> own) {
  std::vector<std::vector<std::string>> candidates = {chosen};
  if (own != chosen) candidates.push_back(std::move(own));
  if (!candidates.back().empty()) candidates.emplace_back();
  return candidates;
}

}  // namespace

std::string ReplaceAppDir(const std::string& text, const std::string& app_dir) {
  const std::string token = kAppDirToken;
  std::string replaced;
  size_t from = 0;
  for (size_t at; (at = text.find(token, from)) != std::string::npos; from = at + token.size()) {
    replaced.append(text, from, at - from);
    replaced += app_dir;
  }
  replaced.append(text, from, std::string::npos);
  return replaced;
}

StepResult<std::optional<HostedApp>> FindHostedApp(const RunContext& run) {
  if (!run.settings.launchApp) return std::optional<HostedApp>();
  const std::string app_name = run.tail_info.appName.value_or("");
  std::optional<Folder> master = Folder::Open(run.master);
  std::optional<std::string> picked = run.launch_app                ? run.launch_app
                                      : master && !app_name.empty() ? PickFolder(*master, app_name)
                                                                    : std::nullopt;
  if (!picked) {
    LogMessage("[Extractor] No installed version of the application '%s' in %s\n", app_name.c_str(),
               run.master.c_str());
    NoteRunFailure(FailureRemedy::kReinstall, "The application is not installed in %s",
                   run.master.c_str());
    return RunStop{kExitFailure};
  }
  HostedApp app;
  app.folder = PathJoin(run.master, {*picked});
  app.main_class = run.settings.mainClass;
  const std::string& main_jar = run.settings.mainJar;
  bool missing = false;
  std::string problem = StaysInside(main_jar)
                            ? ClassPathProblem(master, *picked + "/" + main_jar, &missing)
                            : "it is no path inside the application folder";
  if (!problem.empty()) {
    LogMessage("[Extractor] The main jar '%s' of %s cannot be used: %s\n", main_jar.c_str(),
               app.folder.c_str(), missing ? "it is not there" : problem.c_str());
    NoteRunFailure(FailureRemedy::kReinstall, "Its main jar %s %s",
                   PathJoin(app.folder, {main_jar}).c_str(),
                   missing ? "is missing" : ("cannot be used: " + problem).c_str());
    return RunStop{kExitFailure};
  }
  app.class_path.push_back(PathJoin(app.folder, {main_jar}));
  std::optional<Folder> folder = master->OpenChild(*picked);
  for (const std::string& name : folder ? folder->List() : std::vector<std::string>()) {
    std::optional<struct stat> st = folder->Stat(name);
    if (!IsJarName(name) || name == main_jar || !st || !S_ISREG(st->st_mode)) continue;
    problem = ClassPathProblem(master, *picked + "/" + name, &missing);
    if (!problem.empty()) {
      LogMessage("[Extractor] Ignoring class path entry %s: %s\n", name.c_str(), problem.c_str());
      continue;
    }
    app.class_path.push_back(PathJoin(app.folder, {name}));
  }
  return std::optional<HostedApp>(std::move(app));
}

StepResult<LaunchTarget> ChooseTarget(const RunContext& run, const LaunchFile& file,
                                      const std::string& jre, int launch_class) {
  LaunchTarget target;
  if (launch_class == kLaunchClassPrivateJre) {
    std::optional<std::string> picked =
        run.launch_jre && jre == run.jre_name ? run.launch_jre : PickFolder(run.master, jre);
    if (!picked) {
      LogAlert("No private JRE available!\n");
      NoteRunFailure(FailureRemedy::kReinstall, "Its Java runtime %s is not installed in %s",
                     jre.c_str(), run.master.c_str());
      return RunStop{kExitFailure};
    }
    target.start = LaunchTarget::Start::kInProcess;
    target.main_class = file.main_class;
    target.jre_folder_name = *picked;
    LogMessage("[Extractor] Using private JRE %s\n", picked->c_str());
    const std::string bin = PathJoin(run.master, {*picked, "bin"});
    const std::string java = PathJoin(bin, {"java"});
    target.java = java;
    if (AppBinaryNameUsable(file.app_name)) {
      std::string app_binary = bin;
      PathAppend(app_binary, file.app_name);
      // The application runs under its own name; the copy is made once and then left alone.
      if (!FileExists(app_binary)) MakeAppBinary(java, app_binary);
      target.executable = app_binary;
    } else {
      // No name of its own: the bin folder itself, or a name that leads out of it, is never
      // started; the JRE's java is.
      LogMessage("[Extractor] The launch file names no application binary ('%s'): using %s\n",
                 file.app_name.c_str(), java.c_str());
      target.executable = java;
    }
    const int slash = LastIndexOf(*picked, '/');
    const std::string jre_leaf = picked->substr(static_cast<size_t>(slash + 1));
    target.lso_name = "JRE-LastSuccessfulOptions-" + jre_leaf;
    target.lso_path = PathJoin(run.master, {"QNApps", target.lso_name});
    LogMessage("[Extractor] JRE LSO file is %s\n", target.lso_path->c_str());
  } else if (launch_class == kLaunchClassCompatibility) {
    target.start = LaunchTarget::Start::kWaitedChild;
    target.main_class = file.compatibility_class;
    target.executable = jre;
    LogMessage("[Extractor] Checking for existing system JRE %s\n", jre.c_str());
  }
  return target;
}

StepResult<LaunchPlan> BuildLaunchPlan(const RunContext& run, const std::string& gu_folder_name,
                                       const std::string& version_folder, const std::string& jre,
                                       const LaunchFile& file, const LaunchTarget& target,
                                       const std::optional<HostedApp>& hosted, int launch_class) {
  LaunchPlan plan;
  const bool starts_hosted_app = hosted && !hosted->main_class.empty();
  // What the application's options and arguments say of its folder.
  auto with_app_dir = [&hosted](std::vector<std::string> texts) {
    if (hosted) {
      for (std::string& text : texts) text = ReplaceAppDir(text, hosted->folder);
    }
    return texts;
  };
  const std::vector<std::string> app_options = with_app_dir(file.app_options);
  std::vector<std::string>& jvm_options = plan.jvm_options;
  if (file.max_heap_mb > 0) jvm_options.push_back(Int32Text("-Xmx%dm", file.max_heap_mb));
  if (file.initial_heap_mb > 0) jvm_options.push_back(Int32Text("-Xms%dm", file.initial_heap_mb));
  const size_t memory_option_count = jvm_options.size();

  LogMessage("[Extractor] Building classpath\n");
  std::vector<std::string> gu_class_path;
  std::optional<Folder> master = Folder::Open(run.master);
  for (const std::string& entry : file.class_path) {
    bool missing = false;
    std::string problem =
        ClassPathProblem(master, ClassPathBelowMaster(gu_folder_name, entry), &missing);
    if (!problem.empty() && !missing) {
      LogMessage("[Extractor] Ignoring class path entry %s: %s\n", entry.c_str(), problem.c_str());
      continue;
    }
    gu_class_path.push_back(PathJoin(version_folder, {entry}));
  }
  if (starts_hosted_app) {
    LogMessage("[Extractor] The GU hosts the application in %s: starting %s as java -cp would\n",
               hosted->folder.c_str(), hosted->main_class.c_str());
    plan.class_path = hosted->class_path;
  } else {
    plan.class_path = gu_class_path;
  }
  NoteShortList(file.class_path.size(), file.class_path_count, "Classpath Entry");

  LogMessage("[Extractor] Creating launch properties\n");
  LaunchProps props = LaunchPropsCopy(run.props, kLaunchPropsCapacity);
  const std::string static_url = run.tail_info.updateUrl.value_or("");
  AddProperty(&props, kStatic, "update_url", static_url);
  if (static_url == "D" && run.settings.dynamicUpdateUrl) {
    AddProperty(&props, kDynamic, "update_url", *run.settings.dynamicUpdateUrl);
  }
  // Whether the GU's update check may start a preparation run that looks at the site.
  AddProperty(&props, kStatic, "update_site", HasUpdateSite(run) ? "true" : "false");
  AddProperty(&props, kStatic, "app_dir", version_folder);
  AddProperty(&props, kStatic, "jre_name", jre);
  AddProperty(&props, kStatic, "launched_from_dynprops", run.wrapper_path);
  const std::optional<std::string> url = LatestURLRequest();
  if (url) {
    LogMessage("[Extractor] Setting URL request dynamic property to '%s'\n", url->c_str());
    AddProperty(&props, kDynamic, "url_req", *url);
  }

  LogMessage("[Extractor] Checking LSO file\n");
  if (target.lso_path) {
    ReadLsoFile(run.master, target.lso_name, &jvm_options, &props);
    for (size_t i = memory_option_count; hosted && i < jvm_options.size(); ++i) {
      jvm_options[i] = ReplaceAppDir(jvm_options[i], hosted->folder);
    }
  } else {
    LogAlert("Not a private JRE (no need to check for LSO file)\n");
  }

  std::optional<std::string> props_path = WriteLaunchPropertiesFile(version_folder, props);
  if (!props_path) {
    NoteRunFailure(FailureRemedy::kFixFolder, "Its launch settings could not be written into %s",
                   PathJoin(version_folder, {"unrestricted"}).c_str());
    return RunStop{kExitLaunchPropsUnwritable};
  }
  // The application started in the GU's place finds the file through a system property; the
  // GU takes it as its first argument.
  if (!starts_hosted_app) plan.program_args.push_back(*props_path);
  LogMessage("[Extractor] Reading %" PRId64 " extra args\n", file.extra_arg_count);
  const std::vector<std::string> extra_args = with_app_dir(file.extra_args);
  plan.program_args.insert(plan.program_args.end(), extra_args.begin(), extra_args.end());
  NoteShortList(file.extra_args.size(), file.extra_arg_count, "Extra Args Entry");

  if (file.compatibility_class) {
    LogMessage("[Extractor] Read JRE compatibility class %s\n", file.compatibility_class->c_str());
  }
  if (file.version >= 5) {
    // The LSO entries are what last worked with this JRE; the application's own options only
    // apply when there are none.
    const bool use_app_options = jvm_options.size() == memory_option_count;
    LogMessage("[Extractor] jvmArgCount:%d emptyArgs:%d so addToJVM:%d\n",
               static_cast<int>(jvm_options.size()), static_cast<int>(memory_option_count),
               use_app_options ? 1 : 0);
    LogMessage("[Extractor] Additional JRE option count is %d\n", file.app_option_count);
    for (const std::string& option : app_options) {
      if (use_app_options) {
        LogMessage("[Extractor] Added option %s\n", option.c_str());
        jvm_options.push_back(option);
      } else {
        LogMessage("[Extractor] Skipping option %s\n", option.c_str());
      }
    }
    NoteShortList(file.app_options.size(), file.app_option_count, "App JVM Option Entry");
  }

  if (target.lso_path) {
    // A set the JVM refuses would end this process while the JVM is being created.
    std::vector<std::string> own(jvm_options.begin(), jvm_options.begin() + memory_option_count);
    if (file.version >= 5) own.insert(own.end(), app_options.begin(), app_options.end());
    WorkingOptions working = ChooseWorkingOptions(run.master, target.jre_folder_name, target.java,
                                                  OptionCandidates(jvm_options, std::move(own)));
    jvm_options = std::move(working.options);
    ClassDataRequest request;
    request.master = run.master;
    request.jre_folder = target.jre_folder_name;
    request.gu_folder =
        version_folder.substr(static_cast<size_t>(LastIndexOf(version_folder, '/') + 1));
    request.class_path = plan.class_path;
    request.jvm_options = jvm_options;
    request.base_archive_in_use = working.verdict == OptionsVerdict::kStartedSharing;
    plan.class_data = PlanClassData(request);
    jvm_options.insert(jvm_options.begin(), plan.class_data.options().begin(),
                       plan.class_data.options().end());
  }

  LogMessage("[Extractor] Appending %d command line args\n",
             static_cast<int>(run.user_args.size()));
  plan.program_args.insert(plan.program_args.end(), run.user_args.begin(), run.user_args.end());
  if (starts_hosted_app) {
    // What the GU would have told the application, told by the JVM itself. These change from
    // launch to launch, so they are neither checked nor part of the class-data archive's name.
    jvm_options.push_back("-Dquillon.app.dir=" + hosted->folder);
    jvm_options.push_back("-Dquillon.launch.properties=" + *props_path);
    if (url) jvm_options.push_back("-Dquillon.url_req=" + *url);
    plan.java_command = JavaCommand(hosted->main_class, plan.program_args);
    // The GU decides when the bundle looks at its site; its classes stay off the class path.
    if (HasUpdateSite(run) && !gu_class_path.empty()) {
      plan.update_check =
          JvmSideCall{gu_class_path, kGuUpdateCheckClass, kGuUpdateCheckMethod, *props_path};
    }
  }
  LogLaunchPlan(target.executable, target.main_class, jvm_options, plan.class_path,
                plan.program_args, launch_class);
  return plan;
}
