// The wrapper's process shell: the entry point and the runner thread.
//
// The main thread prints the effective user id, runs a diagnostic switch when the first argument
// names one (and ends), and otherwise creates the application object, registers the URL-open
// handler, starts the runner thread with a 4 MiB stack, loads the default application menu and
// serves the application loop for the rest of the process. The runner thread runs the Extractor,
// which ends the process (EndRun, extractor/run_end.h, the wrapper's one way to end a run); the
// splash calls it makes are carried to the main thread, so they complete only once that thread
// serves its loop.
#pragma once

#include <cstddef>

// Stack of the runner thread: the Extractor and, after it, the in-process JVM's main Java thread
// run on it.
constexpr size_t kRunnerStackSize = 4194304;

// The first argument that selects the splash diagnostic of the runner thread.
constexpr char kTestSplashArgument[] = "-TESTSPLASH";

// The process-wide command line, stored by WrapperMain before the runner thread starts and only
// read afterwards (any thread).
struct WrapperCommandLine {
  int argc = 0;
  char** argv = nullptr;
};
const WrapperCommandLine& CommandLine();

// The process entry. Returns 0 after a diagnostic switch (and, in principle, when the loop ends),
// -1 when the runner thread cannot be set up (logged to the system log). Main thread.
[[nodiscard]] int WrapperMain(int argc, char** argv);

// The runner thread's body: the splash diagnostic for "-TESTSPLASH" (exit code 1), otherwise the
// Extractor with the program path, the arguments after it and whether the last argument asks
// for a preparation only. Never returns.
void* RunnerThread(void* unused);
