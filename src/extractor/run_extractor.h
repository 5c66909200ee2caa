// The wrapper's driver: reads the params file and the tail, finds the master folder, decides
// whether the installed version folders can run as they are or whether the GU, a JRE and the
// application must be installed, installs what is needed (each component into a temporary folder
// that is moved to its version folder name only when it is complete) and hands over to the
// application launch.
//
// RunExtractor is a sequence of named steps over one RunContext (extractor/run_context.h):
// start-up, params and tail, locations, what the tail embeds, the look at the installation and
// the run decision (DecideRun, extractor/run_decision.h, which holds the decision's table), the
// GU, the JRE, the application, and the hand-over. Most steps return false when the run cannot
// go on (it then ends with kExitFailure), and the decision's plan may say that it cannot run;
// the JRE's step returns a StepResult whose RunStop carries the status, and the hand-over
// returns the status the run ends with. The driver then ends the run with that status through
// EndRun (extractor/run_end.h), the one place where the wrapper's process ends.
//
// A tail record that is missing or cut short ends the run with an alert and exit code 1; the
// component's temporary folder is removed, never moved into place, so no later run can pick a
// half-installed version.
//
// A run that ends at any other moment (killed, the machine going down) leaves nothing that a
// later run takes for installed while it is not whole: every temporary folder is created new,
// the GU's gets its unrestricted folder before it is moved into place, a version folder that is
// installed again is moved aside whole before the new one takes its name (MoveIntoPlace), and a
// JRE whose setup did not finish is found broken (InstalledJreLooksValid).
//
// Runs that share a master folder take turns, from the look at what is installed to the launch
// (InstallLock, an flock on <master>/QNApps/InstallLock, which the end of the process releases
// too): the second run decides on what the first has installed.
//
// Runner thread only (the in-process JVM takes over the calling thread, and the splash calls
// wait for the main thread, which must be serving its loop).
#pragma once

#include <string>
#include <vector>

// The last command-line argument that makes a run a preparation only: install, never launch.
constexpr char kPrepareOnlyArgument[] = "QNPREPARE_FOR_LAUNCH_ONLY";

// Runs the whole wrapper: exe_path is the path the process was started with, user_args the
// arguments after it, prepare_only whether the last argument is kPrepareOnlyArgument. Never
// returns: ends the run with the launch's status after a launch (RunStatusOfLaunch of
// extractor/launch.h: 0 when the Java program returned, its own System.exit status, 1 when
// nothing could be started or main threw), kExitDone after a finished preparation, and with the
// status of the step that stopped it otherwise (kExitFailure for every failure but the
// unwritable launch properties file, kExitLaunchPropsUnwritable).
[[noreturn]] void RunExtractor(const std::string& exe_path,
                               const std::vector<std::string>& user_args, bool prepare_only);
