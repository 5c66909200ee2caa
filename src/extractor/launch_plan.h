// The launch plan: what a launch starts and how. The target (what the launch class asks for,
// looked at once: launch class 0 runs the GU's main class with the private JRE, found by
// PickFolder, started under the application's own copy of java, with the JRE's last successful
// options; launch class 1 runs the GU's compatibility class with a candidate `java`), the
// hosted application a GU may start in its place, and the plan builder: the JVM options (for
// class 0 tried with the JRE's java first, see extractor/launch_options.h, and preceded by those
// of the application's class-data archive, extractor/launch_class_data.h), the class path, the
// launch properties file through which every launch property reaches the Java side, and the
// program arguments. extractor/launch.h starts what the plan says.
//
// Runner thread only: the copy of the application's `java` goes through the file-ops buffer
// that the runner thread owns. Nothing here keeps state between calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extractor/launch_class_data.h"
#include "extractor/launch_file.h"
#include "extractor/run_context.h"
#include "extractor/run_end.h"
#include "jvm/jvm_launch.h"

// What the launch class asks for.
constexpr int kLaunchClassPrivateJre = 0;
constexpr int kLaunchClassCompatibility = 1;

// The token that stands for the installed application folder in the application's JVM options
// and in the launch file's arguments of a hosted application.
constexpr char kAppDirToken[] = "$APPDIR";

// text with every kAppDirToken replaced by app_dir.
std::string ReplaceAppDir(const std::string& text, const std::string& app_dir);

// The GU's update check: its static method start(String), given the launch properties file,
// decides whether the bundle looks at its update site now and starts that look in the
// background. The wrapper calls it beside an application it starts itself (jvm/jvm_launch.h's
// JvmSideCall) when the bundle has an update site; the GU's own main calls it otherwise.
constexpr char kGuUpdateCheckClass[] = "quillon.gu.UpdateCheck";
constexpr char kGuUpdateCheckMethod[] = "start";

// The application a GU hosts (the params file's launch_app=true), which the wrapper starts
// itself, so that it sees its JVM as `java -cp <its jars> <main class> <args>` would show it: its
// jars on java.class.path from the start, its main class loaded by the system class loader, and
// sun.java.command naming it. The GU's own classes are not in that JVM at all.
struct HostedApp {
  std::string folder;      // the newest installed version folder of the application (a path)
  std::string main_class;  // the params file's main_class; empty: the GU finds and starts it
  // The main jar (main_jar, relative to the folder), then every other jar directly in the
  // folder, in name order. The system class loader follows the main jar's Class-Path itself,
  // right after the main jar, as it does for `java -cp`.
  std::vector<std::string> class_path;
};

// The hosted application of the run, when its params file asks for one (nullopt otherwise): the
// newest version folder of the tail's application name, the main jar and the folder's jars, each
// of them the user's own (a jar that someone else owns or may change, or a link, is left out and
// logged). Stops the run with kExitFailure, after noting the failure, when no version folder is
// installed or the main jar is missing, not the user's own, or named by a path that leads out of
// the folder.
StepResult<std::optional<HostedApp>> FindHostedApp(const RunContext& run);

// What the launch class asks for, decided once: what starts the class, which class, and how.
struct LaunchTarget {
  enum class Start { kNothing, kInProcess, kWaitedChild };
  Start start = Start::kNothing;
  std::optional<std::string> executable;
  std::optional<std::string> main_class;
  // The private JRE only: its version folder entry, its own java and its last successful
  // options file.
  std::string jre_folder_name;
  std::string java;
  std::optional<std::string> lso_path;
  std::string lso_name;
};

// The target of launch_class with jre (see LaunchApplication). Stops the run with kExitFailure,
// after the alert, when launch class 0 finds no private JRE installed.
StepResult<LaunchTarget> ChooseTarget(const RunContext& run, const LaunchFile& file,
                                      const std::string& jre, int launch_class);

// What is started: the JVM options, the class path (full paths) and the program arguments; for
// the private JRE also the application's class-data archive, whose options come first.
struct LaunchPlan {
  std::vector<std::string> jvm_options;
  std::vector<std::string> class_path;
  std::vector<std::string> program_args;
  ClassDataPlan class_data;
  // A hosted application started in place of the GU's class: the in-process JVM's
  // sun.java.command. Empty otherwise.
  std::string java_command;
  // The GU's update check, called beside such an application when the bundle has an update site.
  std::optional<JvmSideCall> update_check;
};

// Assembles the plan and writes the launch properties file on the way, which becomes the first
// program argument.
// Stops the run with kExitLaunchPropsUnwritable, after the alert, when that file cannot be
// written.
StepResult<LaunchPlan> BuildLaunchPlan(const RunContext& run, const std::string& gu_folder_name,
                                       const std::string& version_folder, const std::string& jre,
                                       const LaunchFile& file, const LaunchTarget& target,
                                       const std::optional<HostedApp>& hosted, int launch_class);
