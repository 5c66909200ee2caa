#include "launcher/launcher.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/record_stream.h"
#include "extractor/home.h"
#include "extractor/jre_name_override.h"
#include "extractor/log_value.h"
#include "extractor/master_folder.h"
#include "extractor/tail.h"
#include "extractor/tail_format.h"
#include "extractor/version_folders.h"
#include "extractor/version_leases.h"
#include "jvm/jvm_launch.h"
#include "launcher/launcher_end.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "ui/default_menu.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

// The fields the launcher reads and logs: the tail's first ten. The tenth is the required Java
// version, which the launcher reads and logs under the Update URL field's name.
constexpr int kLauncherTailFields = 10;

TailField LauncherTailField(int index) {
  return index == kTailRequiredJavaVersion ? kTailFields[kTailUpdateUrl] : kTailFields[index];
}

// A field that starts at the end of the file is absent; an empty field ("\0") is present.
[[nodiscard]] std::optional<std::string> ReadTailField(FILE* file, const char* label, int n) {
  int next = getc(file);
  if (next == EOF) return std::nullopt;
  ungetc(next, file);
  return ReadStringN(file, label, n);
}

}  // namespace

LauncherRequest ParseLauncherArguments(int argc, const char* const* argv) {
  LauncherRequest request;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (strcmp(argument, "-cp") == 0 || strcmp(argument, "-classpath") == 0) {
      if (i + 1 >= argc) {
        request.dangling_class_path_switch = argument;
        continue;
      }
      request.class_path = SplitByChar(argv[++i], ':');
      continue;
    }
    std::vector<std::string>* list = nullptr;
    if (argument[0] == '-') {
      list = request.main_class ? &request.program_arguments : &request.jvm_options;
    } else if (!request.main_class) {
      request.main_class = argument;
      continue;
    } else {
      list = &request.program_arguments;
    }
    if (list->size() == kLauncherMaxEntries) {
      request.too_many_arguments = true;
      continue;
    }
    list->push_back(argument);
  }
  return request;
}

void LogTailField(const char* label, const std::optional<std::string>& value) {
  if (!value) {
    LogMessage("[Launcher] %s = NULL", label);
  } else {
    LogMessage("[Launcher] %s = %s\n", label, ValueForLog(*value).c_str());
  }
}

std::optional<LauncherTail> ReadLauncherTail(const std::string& path) {
  FilePtr file(OpenRegularStream(path, true));
  if (!file) {
    LogMessage("Failed to extract wrapper tail - couldn't open file %s\n", path.c_str());
    return std::nullopt;
  }
  std::vector<unsigned char> marker = TailMarker();
  if (FindMarker(file.get(), marker.data(), kTailMarkerLength, "Tail") >= 0) {
    LogMessage("[Launcher] Found tail marker\n");
  } else {
    std::string absolute = AbsolutePath(path);
    LogMessage("[Extractor] The absolute wrapper path is %s\n", absolute.c_str());
    LogMessage("[Extractor] The executable name is %s\n", path.c_str());
    std::string folder = ParentPath(absolute);
    LogMessage("[Launcher] The executable dir is %s\n", folder.c_str());
    std::string tail_path = folder;
    PathAppend(tail_path, "..");
    PathAppend(tail_path, "Resources");
    PathAppend(tail_path, "Tail");
    LogMessage("[Launcher] No tail found. Trying %s\n", tail_path.c_str());
    file.reset(OpenRegularStream(tail_path, false));
    if (!file) {
      LogMessage(
          "[Launcher] ************************* Failed to extract wrapper tail - couldn't open "
          "file %s\n",
          tail_path.c_str());
      return std::nullopt;
    }
  }

  std::optional<std::string> values[kLauncherTailFields];
  for (int i = 0; i < kLauncherTailFields; ++i) {
    const TailField field = LauncherTailField(i);
    values[i] = ReadTailField(file.get(), field.label, field.size);
  }
  for (int i = 0; i < kLauncherTailFields; ++i) LogTailField(LauncherTailField(i).label, values[i]);
  LauncherTail tail;
  tail.app_name = values[kTailAppName];
  tail.install_type = values[kTailInstallType];
  return tail;
}

std::string ResolveLauncherJreName(const std::string& master_folder) {
  std::optional<std::string> override_name =
      ReadJreNameOverride(master_folder, nullptr, "[Launcher]");
  if (!override_name) {
    LogMessage("No JRE name override!\n");
    return kLauncherDefaultJreName;
  }
  const std::string& name = *override_name;
  if (name == "-") {
    LogMessage("Ignoring JRE name -, using Mac64JRE\n");
    return kLauncherDefaultJreName;
  }
  LogMessage("JRE name overridden to %s\n", name.c_str());
  return name;
}

bool LauncherJreNameAllowed(const std::string& name) {
  return name.size() <= kLauncherMaxJreName && JreNameAllowed(name);
}

std::string LauncherApplicationName(const std::string& argv0) {
  std::unique_ptr<platform::Bundle> main_bundle = platform::Bundle::Main();
  if (main_bundle) {
    std::optional<std::string> name = main_bundle->InfoString("CFBundleName");
    if (name) return *name;
  }
  size_t slash = argv0.rfind('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

void* LauncherRunThread(void* argument) {
  const LauncherRequest& request = *static_cast<const LauncherRequest*>(argument);
  if (!request.main_class) {
    printf("[ERROR] No class specified. Exiting...\n");
    EndLauncher(1);
  }
  const JvmOutcome outcome =
      LaunchJvmInProcess(*request.main_class, request.jre_home, request.jvm_options,
                         request.class_path, request.program_arguments);
  EndLauncher(JvmExitStatus(outcome));
}

int LauncherMain(int argc, char** argv) {
  // A reader of standard output that goes early (launcher | head -1) must not end the launch:
  // the write fails with EPIPE instead, as in the wrapper.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // Read by the launch thread until the process ends, so never destroyed before it.
  static LauncherRequest request;
  request = ParseLauncherArguments(argc, argv);

  LogMessage("----- Starting Launcher -----\n");
  for (int i = 0; i < argc; ++i) LogMessage("[Launcher]\t Arg[%d]=%s\n", i, argv[i]);
  if (request.dangling_class_path_switch) {
    LogMessage("[Launcher] Ignoring %s: no class path follows it\n",
               request.dangling_class_path_switch->c_str());
  }
  if (request.too_many_arguments) {
    LogAlert(
        "Too many arguments: the launcher takes at most %zu JVM options and %zu program "
        "arguments. Cannot run!\n",
        kLauncherMaxEntries, kLauncherMaxEntries);
    EndLauncher(1);
  }

  std::optional<LauncherTail> read_tail = ReadLauncherTail(argv[0]);
  if (!read_tail) EndLauncher(1);
  const LauncherTail& tail = *read_tail;
  if (!tail.app_name) {
    LogAlert("The launcher's tail names no application. Cannot run!\n");
    EndLauncher(1);
  }

  // The launcher installs nothing: it makes no folder, and uses only a master folder that is the
  // user's own (or the installing account's), through levels nobody else may change.
  const std::string install_type = tail.install_type.value_or("");
  std::optional<std::string> home;
  if (!ChooseRunHome("[Launcher]", !InstallsForAllUsers(install_type), &home)) EndLauncher(1);
  const std::string shared = SharedDir(install_type, home);
  std::string master = PathJoin(shared, {"Quillon-" + *tail.app_name});
  LogMessage("[Launcher] Master folder is %s\n", master.c_str());
  std::optional<Folder> master_folder;
  if (OpenMasterFolder(shared, master, install_type, false, "[Launcher]", &master_folder) ==
      MasterOutcome::kRefused) {
    EndLauncher(1);
  }

  std::string jre_name = ResolveLauncherJreName(master);
  LogMessage("[Launcher] JRE name is is %s\n", jre_name.c_str());
  if (!LauncherJreNameAllowed(jre_name)) {
    LogAlert("JRE name '%s' cannot name an installed JRE. Cannot run!\n",
             jre_name.substr(0, kLauncherMaxJreName).c_str());
    EndLauncher(1);
  }
  std::optional<std::string> jre_folder = PickFolder(master, jre_name);
  if (!jre_folder) {
    LogAlert("No installed %s JRE in %s. Cannot run!\n", jre_name.c_str(), master.c_str());
    EndLauncher(1);
  }
  LogMessage("[Launcher] Located existing JRE runtime = %s\n", jre_folder->c_str());
  // A copy that runs on this JRE keeps the wrapper's pruning from removing it; without the lease
  // it runs all the same, as before pruning existed.
  if (master_folder && !LeaseVersionFolder(*master_folder, *jre_folder)) {
    LogMessage("[Launcher] Running without a lease on %s\n", jre_folder->c_str());
  }
  std::string jre_path = PathJoin(master, {*jre_folder});
  LogMessage("[Launcher] JRE path is %s\n", jre_path.c_str());

  std::string bundle = jre_path + ".plugin";
  LoadJreBundle(bundle);
  request.jre_home = PathJoin(bundle, {"Contents", "Home"});
  LogMessage("[Extractor] Adjusted JRE folder is %s\n", request.jre_home.c_str());

  LogMessage("[Launcher] About to create NSApplication\n");
  platform::Application& application = platform::Application::Shared();
  LogMessage("[Launcher] Created NSApplication\n");

  pthread_t launch_thread;
  int created = pthread_create(&launch_thread, nullptr, LauncherRunThread, &request);
  if (created != 0) {
    LogAlert("Could not start the launch thread (error %d). Cannot run!\n", created);
    EndLauncher(1);
  }
  pthread_detach(launch_thread);

  // No autorelease pool is set up around the interface: nothing here is autoreleased.
  LogMessage("[Launcher] About to cload OSX UI NIB\n");
  LoadDefaultAppMenu(LauncherApplicationName(argv[0]));
  application.activate();

  LogMessage("[Launcher] Starting up event loop\n");
  application.run();
  LogMessage("[Launcher] Draining pool\n");
  // The launch thread still owns the process: ending the main thread alone leaves the Java
  // program running, and the launch thread ends the process with the program's status.
  pthread_exit(nullptr);
}
