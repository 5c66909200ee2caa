#include "extractor/launch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/launch_class_data.h"
#include "extractor/launch_plan.h"
#include "extractor/run_end.h"
#include "extractor/site_update.h"
#include "jvm/jvm_launch.h"
#include "jvm/spawner.h"
#include "util/folder.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

const char kAsteriskRow[] = "***************************\n";

// Whether the child's whole vector fits a Spawner; a launch that does not fit is refused (with
// a line), since a Spawner would start it without its last entries: the main class, the launch
// properties file and the arguments.
bool FitsSpawner(const std::vector<std::string>& argv) {
  if (argv.size() <= static_cast<size_t>(kSpawnerSlots - 1)) return true;
  LogMessage(
      "[Extractor] The child's command line has %zu entries, more than the %d a spawned launch "
      "takes: not starting it\n",
      argv.size(), kSpawnerSlots - 1);
  return false;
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

namespace {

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

// The launch whose class-data archive the JVM's exit hook finishes when the Java program ends
// the process itself; set once, before the in-process JVM starts.
ClassDataPlan* g_exiting_class_data = nullptr;

// The JVM ends the process: the archive is kept only after a program that ended well, and a JVM
// that gave up while it was being created ends the run as every failure does, with its alert.
void OnJvmEnd(int status, JvmEnd end) {
  FinishClassData(g_exiting_class_data, end == JvmEnd::kProgramExit && status == 0);
  if (end == JvmEnd::kDuringCreation) {
    LogMessage("[Extractor] The JVM ended the process while it was being created\n");
    EndRun(status != 0 ? status : kExitFailure);
  }
}

// The private JRE's launch: the class in this process through JNI, or, when that cannot start
// it or the run asks for it (force_spawn), a child `java` under the application's name, waited
// for. The result is the status the run ends with as the `java` command would give it: 0 when
// the Java program ran and returned, its own when it called System.exit (in process the JVM's
// exit hook ends the process with it), 1 when its main threw, and -1 when nothing could be
// started.
[[nodiscard]] int LaunchInProcess(const RunContext& run, const LaunchTarget& target,
                                  LaunchPlan& plan) {
  const std::string jre_dir = PathJoin(run.master, {target.jre_folder_name});
  LogMessage("[Extractor] JRE folder is %s\n", jre_dir.c_str());
  const std::string bundle = jre_dir + ".plugin";
  LoadJreBundle(bundle);
  const std::string jre_home = PathJoin(bundle, {"Contents", "Home"});
  LogMessage("[Extractor] Adjusted JRE folder is %s\n", jre_home.c_str());
  if (!ForceSpawnFlag()) {
    LogMessage("[Extractor] Force spawn is %d so attempting to launch via JNI\n", 0);
    LogSectionStart("JNI Launch");
    g_exiting_class_data = &plan.class_data;
    SetJvmExitObserver(&OnJvmEnd);
    std::vector<std::string> options = plan.jvm_options;
    if (!plan.java_command.empty()) options.push_back("-Dsun.java.command=" + plan.java_command);
    const JvmOutcome outcome =
        LaunchJvmInProcess(*target.main_class, jre_home, options, plan.class_path,
                           plan.program_args, plan.update_check ? &*plan.update_check : nullptr);
    // From here the plan is this function's alone: a JVM that was made but never ran has no
    // program left to end the process with.
    g_exiting_class_data = nullptr;
    const int jni_result = JvmExitStatus(outcome);
    LogMessage("[Extractor] Return code for JNI launch was %d\n", jni_result);
    LogSectionEnd("JNI Launch");
    if (outcome != JvmOutcome::kNotStarted) {
      // The Java program ran; starting it a second time as a child would run it twice. A main
      // that returned ends the run well; one that threw ends it with its alert, so that a person
      // who double-clicked learns why the application went.
      if (outcome == JvmOutcome::kReturned) SetRunShowsUi(false);
      FinishClassData(&plan.class_data, outcome == JvmOutcome::kReturned);
      if (outcome == JvmOutcome::kThrew) {
        LogMessage("[Extractor] The Java program's main ended with an exception\n");
      }
      return jni_result;
    }
    LogMessage("[Extractor] JNI launch failed. Attempting legacy spawn instead\n");
  }
  LogMessage("[Extractor] Attempting spawn launch\n");
  LogSectionStart("Spawn launch");
  const std::vector<std::string> argv = BuildSpawnArguments(
      *target.executable, *target.main_class, plan.jvm_options, plan.class_path, plan.program_args);
  if (!FitsSpawner(argv)) return Reported(-1);
  CloseLogFile();
  ReturnConsole();
  // Waited for, so that the run ends with what the Java program ended with.
  const int child_status = runSpawnerAndWaitForStatus(FillSpawner(argv).get());
  // How the child ended belongs in the log.
  ReopenLogFile();
  if (child_status < 0 && ForceSpawnFlag()) {
    NoteRunFailure(FailureRemedy::kReinstall, "The Java runtime's %s could not be started",
                   target.executable->c_str());
  }
  const int status = Reported(child_status);
  // A child asked for (force_spawn) ran the Java program, whatever status it ended with. After a
  // JNI launch that could not start the class, a child that fails too most likely never started
  // it either: that is the run's failure, and its alert stays.
  if (status == 0 || (status > 0 && ForceSpawnFlag())) SetRunShowsUi(false);
  FinishClassData(&plan.class_data, status == 0);
  return status;
}

// The compatibility test's launch: a child of the candidate `java`, waited for; its status.
[[nodiscard]] int RunWaitedChild(const LaunchTarget& target, const LaunchPlan& plan, int version) {
  if (!target.main_class) {
    LogMessage(
        "[Extractor] Launch file version %d names no JRE compatibility class; %s is not tested\n",
        version, target.executable->c_str());
    return -1;
  }
  const std::vector<std::string> argv = BuildSpawnArguments(
      *target.executable, *target.main_class, plan.jvm_options, plan.class_path, plan.program_args);
  if (!FitsSpawner(argv)) return Reported(-1);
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
  // The launch file decides what runs: only one that the user may trust is read.
  std::optional<Folder> master = Folder::Open(run.master);
  std::string problem = master
                            ? UntrustedReason(*master, gu_folder_name + "/QuillonLaunch", geteuid())
                            : "the master folder cannot be opened";
  if (!problem.empty())
    LogMessage("[Extractor] Ignoring %s: %s\n", launch_path.c_str(), problem.c_str());
  std::optional<LaunchFile> file =
      problem.empty() ? ReadLaunchFile(launch_path) : std::optional<LaunchFile>();
  if (!file) {
    LogAlert("Unable to open launch file %s\n", launch_path.c_str());
    NoteRunFailure(FailureRemedy::kReinstall, "Its launch file %s cannot be read",
                   launch_path.c_str());
    return RunStop{kExitFailure};
  }
  StepResult<LaunchTarget> target = ChooseTarget(run, *file, jre, launch_class);
  if (target.stopped()) return target.stop();
  StepResult<std::optional<HostedApp>> hosted =
      launch_class == kLaunchClassPrivateJre ? FindHostedApp(run) : std::optional<HostedApp>();
  if (hosted.stopped()) return hosted.stop();
  if (hosted.value() && !hosted.value()->main_class.empty()) {
    target.value().main_class = hosted.value()->main_class;
  }
  StepResult<LaunchPlan> plan = BuildLaunchPlan(run, gu_folder_name, version_folder, jre, *file,
                                                target.value(), hosted.value(), launch_class);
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

int RunStatusOfLaunch(int launch_result) {
  return launch_result < 0 ? kExitFailure : launch_result;
}

StepResult<bool> CheckJreCompatibility(const RunContext& run, const std::string& gu_folder_name,
                                       const std::string& java) {
  StepResult<int> result = LaunchApplication(run, gu_folder_name, java, kLaunchClassCompatibility);
  // The test's child closed the log; the install goes on and must reach it again.
  ReopenLogFile();
  if (result.stopped()) return result.stop();
  return result.value() == kCompatibleJreStatus;
}
