// Application launch: the hand-over from the Extractor to the Java side. LaunchApplication goes
// through four parts, each its own function:
//   1. the launch file (extractor/launch_file.h): the GU's QuillonLaunch, read front to back;
//   2. the target and 3. the plan (extractor/launch_plan.h): what the launch class asks for, and
//      the JVM options, class path, launch properties file and program arguments it starts with;
//   4. the launcher of the target: in process through JNI with a child `java` as the fallback
//      (class 0), or a child (class 1); either child is waited for.
// Any other launch class reads and writes the same but starts nothing.
//
// Runner thread only: the in-process JVM takes over the calling thread. Nothing here keeps state
// between calls; the force-spawn flag is read, never written. Nothing here ends the process: a
// launch that cannot go on returns a RunStop (extractor/run_end.h).
#pragma once

#include <string>
#include <vector>

#include "extractor/run_context.h"
#include "extractor/run_end.h"
// Exit status with which the GU's compatibility class accepts a JRE.
constexpr int kCompatibleJreStatus = 72;
// Runs the whole launch of the GU version folder gu_folder_name (an entry of run.master, not a
// path) for launch_class, with jre naming the JRE: for class 0 the name PickFolder matches (the
// run's JRE name), for class 1 the full path of a candidate `java`. Reads from the run the launch
// property list (copied, never changed), the user arguments, the tail's and the dynamic update
// URL and the wrapper path.
//
// With a hosted application (FindHostedApp in extractor/launch_plan.h, class 0 only) every
// kAppDirToken in the JVM options and in the launch file's arguments becomes the application
// folder, and when its main class is known the application is started in place of the GU's
// class: its class path instead of the launch file's, no launch properties file among its
// arguments (it is still written, and named by the system property quillon.launch.properties,
// beside quillon.app.dir and, when there is one, quillon.url_req), and in process
// sun.java.command set to the class and its arguments.
//
// For class 0 the JVM options are first tried with the JRE's own java unless that set was seen
// to work before (extractor/launch_options.h), and the application's class-data archive is used
// or made (extractor/launch_class_data.h). Returns what the Java program ended with, as the
// `java` command would: 0 after an in-process launch whose main returned (the JVM is gone), 1
// when main threw (the run's failure, with its alert); for the spawned fallback (in process not
// possible, or force_spawn), which is waited for, the child's exit status (128 + the signal for a
// killed child); -1 when nothing could be started. A Java program that calls System.exit in process
// ends the process itself, with its status. For launch class 1 the child's exit status (0 for a
// killed child), -1 when it did not start or the launch file names no compatibility class; -1 for
// any other class, after the launch properties file was written and nothing was started. Stops the
// run with kExitFailure when the launch file cannot be opened or (class 0) no private JRE is
// installed, and with kExitLaunchPropsUnwritable when the launch properties file cannot be created
// (each after its alert). The log file is closed before any JVM or child starts.
[[nodiscard]] StepResult<int> LaunchApplication(const RunContext& run,
                                                const std::string& gu_folder_name,
                                                const std::string& jre, int launch_class);

// LaunchApplication with launch class 0: the private JRE named run.jre_name.
[[nodiscard]] StepResult<int> LaunchWithPrivateJre(const RunContext& run,
                                                   const std::string& gu_folder_name);

// The status a run ends with after LaunchWithPrivateJre returned launch_result: the result
// itself, and kExitFailure (1) for -1, nothing started.
int RunStatusOfLaunch(int launch_result);

// Runs the GU's compatibility class with the candidate java and waits for it. True exactly when
// it exited with status 72; false for any other status, a start failure, a killed child, and a
// launch file too old to name a compatibility class. Stops as LaunchApplication does.
[[nodiscard]] StepResult<bool> CheckJreCompatibility(const RunContext& run,
                                                     const std::string& gu_folder_name,
                                                     const std::string& java);

// The child's argument vector, in order: the executable, every JVM option, "-cp" and the class
// path joined with ':' (only when it has entries), the main class, every program argument. Each
// entry is logged with its index. Nothing is cut: a vector longer than a Spawner takes is not
// started at all.
std::vector<std::string> BuildSpawnArguments(const std::string& executable,
                                             const std::string& main_class,
                                             const std::vector<std::string>& jvm_options,
                                             const std::vector<std::string>& class_path,
                                             const std::vector<std::string>& program_args);
