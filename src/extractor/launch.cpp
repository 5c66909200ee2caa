#include "extractor/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/record_stream.h"
#include "extractor/locations.h"
#include "extractor/log_value.h"
#include "extractor/tail.h"
#include "jvm/jvm_launch.h"
#include "jvm/spawner.h"
#include "platform/unique_fd.h"
#include "ui/url_handler.h"
#include "util/file_ops.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

constexpr int kCreateAttempts = 6;  // the first try and five retries
constexpr int kLsoOpenRetries = 5;
constexpr int kRetryWaitMs = 500;
const char kAsteriskRow[] = "***************************\n";

// A field the file no longer holds reads as "" or 0 and the launch goes on with it; a count that
// runs past the end would only add empty entries, so repeated fields stop there instead of
// spinning through a damaged count.
bool RanOutAt(FILE* file, const std::string& entry) {
  return entry.empty() && feof(file);
}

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
bool WriteAll(int fd, const std::string& path, const char* data, size_t size) {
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

// Creates path as a new file and writes all of data into it. The unrestricted folder is open to
// every local user, so an existing name, a planted link included, is never opened: the caller
// forms a new name instead. The folder itself is opened without following a link, so a link
// put in its place cannot lead the file anywhere else either.
bool WriteNewFile(const std::string& path, const char* data, size_t size) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  platform::UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  platform::UniqueFd fd(dir ? openat(dir.get(), name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
                            : -1);
  if (!fd) {
    LogMessage("[Extractor] Could not create %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  dir.reset();
  LogMessage("[Extractor] Writing to file\n");
  if (!WriteAll(fd.get(), path, data, size)) return false;
  if (!fd.Close()) {
    LogMessage("[Extractor] Could not write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  return true;
}

// Copies the JRE's java to the application's own name in the same folder. The copy appears
// under that name only whole and executable: it is written under a name of its own, created new
// (the folder is open to every user, so nothing planted there is ever opened), and moved into
// place last. A run that ends half-way leaves that other name behind, never a short executable
// that every later launch would take as made.
void MakeAppBinary(const std::string& java, const std::string& app_binary) {
  LogMessage("[Extractor] Copying FILE %s\n", app_binary.c_str());
  const std::string partial =
      app_binary + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(NowMillis());
  platform::UniqueFd in(open(java.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    LogMessage("[Extractor] *************************** Unable to open source file for copy %s\n",
               java.c_str());
    return;
  }
  platform::UniqueFd out(
      open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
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
  if (!copied || rename(partial.c_str(), app_binary.c_str()) != 0) {
    LogMessage("[Extractor] Could not make %s\n", app_binary.c_str());
    unlink(partial.c_str());
  }
}

// Writes the list's bytes up to, not including, the NUL that ends its last string. Returns the
// path written; nullopt after the alert when six attempts fail.
std::optional<std::string> WriteLaunchPropertiesFile(const std::string& version_folder,
                                                     const LaunchProps& props) {
  LogMessage("[Extractor] Writing launch properties file\n");
  const size_t length = LaunchPropsLength(props);
  std::string path = LaunchPropertiesPath(version_folder);
  LogMessage("[Extractor] Writing launch properties to %s (length: %d)\n", path.c_str(),
             static_cast<int>(length));
  const char* bytes = props.bytes.data();
  bool written = WriteNewFile(path, bytes, length);
  for (int retry = 1; !written && retry < kCreateAttempts; ++retry) {
    path = LaunchPropertiesPath(version_folder);
    LogMessage("[Retry] Writing launch properties to %s\n", path.c_str());
    written = WriteNewFile(path, bytes, length);
    if (!written) SleepMillis(kRetryWaitMs);
  }
  if (!written) {
    LogAlert("Unable to write Launch Properties file! Cannot run!\n");
    return std::nullopt;
  }
  LogMessage("[Extractor] Finished writing launch properties file\n");
  return path;
}

void LogLaunchProp(const std::string& key, const std::string& value) {
  LogMessage("[Extractor] Launch Prop: %s = %s\n", key.c_str(), ValueForLog(value).c_str());
}

// The last successful options of this JRE, written by the Java side. Appends them to the JVM
// options and records them as static launch properties.
void ReadLsoFile(const std::string& lso_path, std::vector<std::string>* jvm_options,
                 LaunchProps* props) {
  LogMessage("[Extractor] Reading %s\n", lso_path.c_str());
  FilePtr lso(fopen(lso_path.c_str(), "rb"));
  const bool exists = FileExists(lso_path);
  if (!lso && exists) {
    // The Java side may be rewriting it right now.
    for (int retry = 0; retry < kLsoOpenRetries && !lso; ++retry) {
      LogMessage("[Extractor] LSO file does exist. Retrying (%d)...", retry);
      lso.reset(fopen(lso_path.c_str(), "rb"));
      if (!lso) SleepMillis(kRetryWaitMs);
    }
  }
  if (!lso) {
    LogAlert("JRE LSO file does not exist\n");
    return;
  }
  LogMessage("[Extractor] JRE LSO file exists\n");
  const int64_t count = ReadLong(lso.get(), "LSO Count");
  LogMessage("[Extractor] Found %ld JVM Options\n", static_cast<long>(count));
  AddProperty(props, kStatic, "jvm_options_count", std::to_string(count));
  for (int64_t i = 0; i < count; ++i) {
    std::string entry = ReadString(lso.get(), "LSO Entry");
    if (RanOutAt(lso.get(), entry)) {
      LogMessage("[Extractor] LSO file ends after %ld of %ld entries\n", static_cast<long>(i),
                 static_cast<long>(count));
      break;
    }
    std::string key = Int32Text("jvm_options_%d", i);
    AddProperty(props, kStatic, key, entry);
    LogLaunchProp(key, entry);
    jvm_options->push_back(std::move(entry));
  }
}

// Reads count entries of one label; stops early where the file ends.
std::vector<std::string> ReadEntries(FILE* file, int64_t count, const char* label) {
  std::vector<std::string> entries;
  for (int64_t i = 0; i < count; ++i) {
    std::string entry = ReadString(file, label);
    if (RanOutAt(file, entry)) break;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The line that says a list of the launch file stopped where the file ended.
void NoteShortList(size_t read, int64_t count, const char* label) {
  if (static_cast<int64_t>(read) < count) {
    LogMessage("[Extractor] Launch file ends after %ld of %ld %s fields\n", static_cast<long>(read),
               static_cast<long>(count), label);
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

// Fills a Spawner with the vector's entries; the strings outlive every run of it.
SpawnerPtr FillSpawner(const std::vector<std::string>& argv) {
  SpawnerPtr spawner(SpawnerCreate());
  SpawnerSetExe(spawner.get(), argv[0].c_str());
  for (size_t i = 1; i < argv.size(); ++i) SpawnerAppend(spawner.get(), argv[i].c_str());
  return spawner;
}

}  // namespace

std::vector<std::string> BuildSpawnArguments(const std::string& executable,
                                             const std::string& main_class,
                                             const std::vector<std::string>& jvm_options,
                                             const std::vector<std::string>& class_path,
                                             const std::vector<std::string>& program_args) {
  std::vector<std::string> argv;
  argv.reserve(jvm_options.size() + program_args.size() + 4);
  argv.push_back(executable);
  argv.insert(argv.end(), jvm_options.begin(), jvm_options.end());
  if (!class_path.empty()) {
    argv.push_back("-cp");
    std::string joined = class_path[0];
    for (size_t i = 1; i < class_path.size(); ++i) joined += ":" + class_path[i];
    argv.push_back(std::move(joined));
  }
  argv.push_back(main_class);
  argv.insert(argv.end(), program_args.begin(), program_args.end());
  for (size_t i = 0; i < argv.size(); ++i) {
    LogMessage("[Extractor][Spawn][%d] %s\n", static_cast<int>(i), argv[i].c_str());
  }
  return argv;
}

std::optional<LaunchFile> ReadLaunchFile(const std::string& path) {
  FilePtr launch_file(fopen(path.c_str(), "rb"));
  if (!launch_file) return std::nullopt;
  FILE* lf = launch_file.get();
  LaunchFile file;
  file.version = static_cast<int>(ReadLong(lf, "LaunchFile VER"));
  file.main_class = ReadString(lf, "Class");
  ReadString(lf, "Class OnUpdate");
  file.app_name = ReadString(lf, "App Name");
  ReadString(lf, "OS ICNS");
  ReadFlag(lf, "URL Required");
  file.max_heap_mb = static_cast<int>(ReadLong(lf, "jvmMem (old)"));
  file.initial_heap_mb = static_cast<int>(ReadLong(lf, "jvmStack (old)"));
  file.class_path_count = ReadLong(lf, "Classpath Count");
  file.class_path = ReadEntries(lf, file.class_path_count, "Classpath Entry");
  file.extra_arg_count = ReadLong(lf, "Extra Args Count");
  file.extra_args = ReadEntries(lf, file.extra_arg_count, "Extra Args Entry");
  if (file.version >= 3) file.compatibility_class = ReadString(lf, "Main Class JRECompatibility");
  if (file.version >= 4) {
    ReadString(lf, "Main Class PostInstall");
    ReadString(lf, "Main Class PreUninstall");
  }
  if (file.version >= 5) {
    file.app_option_count = static_cast<int>(ReadLong(lf, "App JVM Option Count"));
    file.app_options = ReadEntries(lf, file.app_option_count, "App JVM Option Entry");
  }
  if (file.version >= 6) ReadFlag(lf, "Must Fork");
  return file;
}

namespace {

// What the launch class asks for, decided once: what starts the class, which class, and how.
struct LaunchTarget {
  enum class Start { kNothing, kInProcess, kWaitedChild };
  Start start = Start::kNothing;
  std::optional<std::string> executable;
  std::optional<std::string> main_class;
  // The private JRE only: its version folder entry and its last successful options file.
  std::string jre_folder_name;
  std::optional<std::string> lso_path;
};

StepResult<LaunchTarget> ChooseTarget(const RunContext& run, const LaunchFile& file,
                                      const std::string& jre, int launch_class) {
  LaunchTarget target;
  if (launch_class == kLaunchClassPrivateJre) {
    std::optional<std::string> picked = PickFolder(run.master, jre);
    if (!picked) {
      LogAlert("No private JRE available!\n");
      return RunStop{kExitFailure};
    }
    target.start = LaunchTarget::Start::kInProcess;
    target.main_class = file.main_class;
    target.jre_folder_name = *picked;
    LogMessage("[Extractor] Using private JRE %s\n", picked->c_str());
    const std::string bin = PathJoin(run.master, {*picked, "bin"});
    std::string app_binary = bin;
    PathAppend(app_binary, file.app_name);
    const std::string java = PathJoin(bin, {"java"});
    // The application runs under its own name; the copy is made once and then left alone.
    if (!FileExists(app_binary)) MakeAppBinary(java, app_binary);
    target.executable = app_binary;
    const int slash = LastIndexOf(*picked, '/');
    const std::string jre_leaf = picked->substr(static_cast<size_t>(slash + 1));
    target.lso_path = PathJoin(run.master, {"QNApps", "JRE-LastSuccessfulOptions-" + jre_leaf});
    LogMessage("[Extractor] JRE LSO file is %s\n", target.lso_path->c_str());
  } else if (launch_class == kLaunchClassCompatibility) {
    target.start = LaunchTarget::Start::kWaitedChild;
    target.main_class = file.compatibility_class;
    target.executable = jre;
    LogMessage("[Extractor] Checking for existing system JRE %s\n", jre.c_str());
  }
  return target;
}

// What is started: the JVM options, the class path (full paths) and the program arguments.
struct LaunchPlan {
  std::vector<std::string> jvm_options;
  std::vector<std::string> class_path;
  std::vector<std::string> program_args;
};

// Assembles the plan and writes the launch properties file on the way, which becomes the first
// program argument.
StepResult<LaunchPlan> BuildLaunchPlan(const RunContext& run, const std::string& version_folder,
                                       const std::string& jre, const LaunchFile& file,
                                       const LaunchTarget& target, int launch_class) {
  LaunchPlan plan;
  std::vector<std::string>& jvm_options = plan.jvm_options;
  if (file.max_heap_mb > 0) jvm_options.push_back(Int32Text("-Xmx%dm", file.max_heap_mb));
  if (file.initial_heap_mb > 0) jvm_options.push_back(Int32Text("-Xms%dm", file.initial_heap_mb));
  const size_t memory_option_count = jvm_options.size();

  LogMessage("[Extractor] Building classpath\n");
  for (const std::string& entry : file.class_path) {
    plan.class_path.push_back(PathJoin(version_folder, {entry}));
  }
  NoteShortList(file.class_path.size(), file.class_path_count, "Classpath Entry");

  LogMessage("[Extractor] Creating launch properties\n");
  LaunchProps props = LaunchPropsCopy(run.props, kLaunchPropsCapacity);
  const std::string static_url = run.tail_info.updateUrl.value_or("");
  AddProperty(&props, kStatic, "update_url", static_url);
  if (static_url == "D" && run.settings.dynamicUpdateUrl) {
    AddProperty(&props, kDynamic, "update_url", *run.settings.dynamicUpdateUrl);
  }
  AddProperty(&props, kStatic, "app_dir", version_folder);
  AddProperty(&props, kStatic, "jre_name", jre);
  AddProperty(&props, kStatic, "launched_from_dynprops", run.wrapper_path);
  if (std::optional<std::string> url = LatestURLRequest()) {
    LogMessage("[Extractor] Setting URL request dynamic property to '%s'\n", url->c_str());
    AddProperty(&props, kDynamic, "url_req", *url);
  }

  LogMessage("[Extractor] Checking LSO file\n");
  if (target.lso_path) {
    ReadLsoFile(*target.lso_path, &jvm_options, &props);
  } else {
    LogAlert("Not a private JRE (no need to check for LSO file)\n");
  }

  std::optional<std::string> props_path = WriteLaunchPropertiesFile(version_folder, props);
  if (!props_path) return RunStop{kExitLaunchPropsUnwritable};
  plan.program_args.push_back(*props_path);
  LogMessage("[Extractor] Reading %ld extra args\n", static_cast<long>(file.extra_arg_count));
  plan.program_args.insert(plan.program_args.end(), file.extra_args.begin(), file.extra_args.end());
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
    for (const std::string& option : file.app_options) {
      if (use_app_options) {
        LogMessage("[Extractor] Added option %s\n", option.c_str());
        jvm_options.push_back(option);
      } else {
        LogMessage("[Extractor] Skipping option %s\n", option.c_str());
      }
    }
    NoteShortList(file.app_options.size(), file.app_option_count, "App JVM Option Entry");
  }

  LogMessage("[Extractor] Appending %d command line args\n",
             static_cast<int>(run.user_args.size()));
  plan.program_args.insert(plan.program_args.end(), run.user_args.begin(), run.user_args.end());
  LogLaunchPlan(target.executable, target.main_class, jvm_options, plan.class_path,
                plan.program_args, launch_class);
  return plan;
}

// A start that failed (or a child that did not accept) is framed in the log; the result is
// handed on as it is.
int Reported(int result) {
  if (result != 0) {
    LogMessage("%s", kAsteriskRow);
    LogMessage(
        "[ERROR] Attempt to launch app failed with return code %ld! (app likely did not launch "
        "at all)\n",
        static_cast<long>(result));
    LogMessage("%s", kAsteriskRow);
  }
  return result;
}

// The private JRE's launch: the class in this process through JNI, or, when that fails or the
// run asks for it (force_spawn), a child `java` under the application's name that is not
// waited for: the wrapper ends right after and the child runs on.
int LaunchInProcess(const RunContext& run, const LaunchTarget& target, const LaunchPlan& plan) {
  const std::string jre_dir = PathJoin(run.master, {target.jre_folder_name});
  LogMessage("[Extractor] JRE folder is %s\n", jre_dir.c_str());
  const std::string bundle = jre_dir + ".plugin";
  LoadJreBundle(bundle);
  const std::string jre_home = PathJoin(bundle, {"Contents", "Home"});
  LogMessage("[Extractor] Adjusted JRE folder is %s\n", jre_home.c_str());
  if (!ForceSpawnFlag()) {
    LogMessage("[Extractor] Force spawn is %d so attempting to launch via JNI\n", 0);
    LogSectionStart("JNI Launch");
    const int jni_result = LaunchJvmInProcess(*target.main_class, jre_home, plan.jvm_options,
                                              plan.class_path, plan.program_args);
    LogMessage("[Extractor] Return code for JNI launch was %d\n", jni_result);
    LogSectionEnd("JNI Launch");
    if (jni_result == 0) return 0;
    LogMessage("[Extractor] JNI launch failed. Attempting legacy spawn instead\n");
  }
  LogMessage("[Extractor] Attempting spawn launch\n");
  LogSectionStart("Spawn launch");
  const std::vector<std::string> argv = BuildSpawnArguments(
      *target.executable, *target.main_class, plan.jvm_options, plan.class_path, plan.program_args);
  CloseLogFile();
  return Reported(runSpawner(FillSpawner(argv).get()));
}

// The compatibility test's launch: a child of the candidate `java`, waited for; its status.
int RunWaitedChild(const LaunchTarget& target, const LaunchPlan& plan, int version) {
  if (!target.main_class) {
    LogMessage(
        "[Extractor] Launch file version %d names no JRE compatibility class; %s is not tested\n",
        version, target.executable->c_str());
    return -1;
  }
  const std::vector<std::string> argv = BuildSpawnArguments(
      *target.executable, *target.main_class, plan.jvm_options, plan.class_path, plan.program_args);
  CloseLogFile();
  return Reported(runSpawnerAndWait(FillSpawner(argv).get()));
}

}  // namespace

StepResult<int> LaunchApplication(const RunContext& run, const std::string& gu_folder_name,
                                  const std::string& jre, int launch_class) {
  LogSectionStart("Launching");
  LogMessage("[Extractor] Launching '%s' from master folder '%s' of class %d using JRE '%s'\n",
             gu_folder_name.c_str(), run.master.c_str(), launch_class, jre.c_str());

  const std::string version_folder = PathJoin(run.master, {gu_folder_name});
  const std::string launch_path = PathJoin(version_folder, {"QuillonLaunch"});
  std::optional<LaunchFile> file = ReadLaunchFile(launch_path);
  if (!file) {
    LogAlert("Unable to open launch file %s\n", launch_path.c_str());
    return RunStop{kExitFailure};
  }
  StepResult<LaunchTarget> target = ChooseTarget(run, *file, jre, launch_class);
  if (target.stopped()) return target.stop();
  StepResult<LaunchPlan> plan =
      BuildLaunchPlan(run, version_folder, jre, *file, target.value(), launch_class);
  if (plan.stopped()) return plan.stop();

  switch (target.value().start) {
    case LaunchTarget::Start::kInProcess:
      return LaunchInProcess(run, target.value(), plan.value());
    case LaunchTarget::Start::kWaitedChild:
      return RunWaitedChild(target.value(), plan.value(), file->version);
    case LaunchTarget::Start::kNothing:
      break;
  }
  return -1;
}

StepResult<int> LaunchWithPrivateJre(const RunContext& run, const std::string& gu_folder_name) {
  return LaunchApplication(run, gu_folder_name, run.jre_name, kLaunchClassPrivateJre);
}

StepResult<bool> CheckJreCompatibility(const RunContext& run, const std::string& gu_folder_name,
                                       const std::string& java) {
  StepResult<int> result = LaunchApplication(run, gu_folder_name, java, kLaunchClassCompatibility);
  // The test's child closed the log; the install goes on and must reach it again.
  ReopenLogFile();
  if (result.stopped()) return result.stop();
  return result.value() == kCompatibleJreStatus;
}
