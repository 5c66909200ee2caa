#include "shell/wrapper_main.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extractor/run_end.h"
#include "extractor/run_extractor.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/system_log.h"
#include "shell/diagnostics.h"
#include "ui/default_menu.h"
#include "ui/failure_alert.h"
#include "ui/url_handler.h"
#include "util/logging.h"

namespace {

// Written once by WrapperMain before the runner thread exists.
WrapperCommandLine g_command_line;

// Standard output may be a pipe whose reader goes early (wrapper | head -1). The run must go on
// and install and launch all the same: the write that meets the closed pipe fails with EPIPE
// instead of ending the process, and every later line still reaches the log file (LogMessage
// writes the file first and never looks at how standard output fared). The children the
// wrapper starts get the default action back (util/process.h), as the tools expect.
void IgnoreBrokenOutput() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

const WrapperCommandLine& CommandLine() {
  return g_command_line;
}

int WrapperMain(int argc, char** argv) {
  IgnoreBrokenOutput();
  // Until the params file says whose console it is, the wrapper's lines are held back from it.
  HoldConsole();
  // A failure before the bundle's name is read is still told under the application's name,
  // which names its executable too.
  if (argc >= 1 && argv[0] != nullptr) {
    const char* slash = std::strrchr(argv[0], '/');
    SetFailureAlertTitle(slash != nullptr ? slash + 1 : argv[0]);
  }
  std::printf("[Runner] Detected EUID %d\n", static_cast<int>(geteuid()));
  std::fflush(stdout);
  int diagnostic_result = 0;
  if (RunDiagnosticSwitch(argc, argv, &diagnostic_result)) return diagnostic_result;

  platform::SystemLog("------------OSX Wrapper Start-------------\n");
  for (int i = 0; i < argc; ++i) platform::SystemLog("main(%d)=%s\n", i, argv[i]);
  platform::SystemLog("Starting up runner\n");
  g_command_line.argc = argc;
  g_command_line.argv = argv;

  platform::Application& application = platform::Application::Shared();
  platform::SystemLog("Created application\n");
  RegisterURLHandler();
  platform::SystemLog("Registered OS X Event Listener\n");

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    platform::SystemLog("Error getting thread attributes thread\n");
    return -1;
  }
  std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attributes_owner(&attributes,
                                                                             pthread_attr_destroy);
  size_t default_stack = 0;
  if (pthread_attr_getstacksize(&attributes, &default_stack) == 0) {
    std::printf("Default pthread stack is %ld\n", static_cast<long>(default_stack));
    std::fflush(stdout);
  } else {
    platform::SystemLog("Error getting default stack size\n");
  }
  if (pthread_attr_setstacksize(&attributes, kRunnerStackSize) != 0) {
    platform::SystemLog("Error setting stack size\n");
    return -1;
  }
  pthread_t runner;
  if (pthread_create(&runner, &attributes, RunnerThread, nullptr) != 0) {
    platform::SystemLog("Error creating thread\n");
    return -1;
  }

  std::unique_ptr<platform::Bundle> bundle = platform::Bundle::Main();
  std::optional<std::string> bundle_name;
  if (bundle) bundle_name = bundle->InfoString("CFBundleName");
  if (bundle_name) SetFailureAlertTitle(*bundle_name);
  // The system log shows a missing name the way the system formats a missing object.
  platform::SystemLog("String is %s\n", bundle_name ? bundle_name->c_str() : "(null)");
  LoadDefaultAppMenu(bundle_name.value_or(""));

  // The loop serves the splash and the URL-open events until the runner thread ends the process.
  application.run();
  return 0;
}

void* RunnerThread(void*) {
  const WrapperCommandLine& command_line = CommandLine();
  int argc = command_line.argc;
  char** argv = command_line.argv;
  if (argc >= 2 && std::strcmp(argv[1], kTestSplashArgument) == 0) {
    DecideConsole(true);
    SplashDiagnostic();
    EndRun(kExitFailure);
  }
  // With no arguments the program path is the last one; a process started without even that has
  // no path to read its tail from, and the Extractor ends it.
  bool prepare_only = argc >= 1 && std::strcmp(argv[argc - 1], kPrepareOnlyArgument) == 0;
  std::printf("Extracting wrapper tail...\n");
  std::fflush(stdout);
  std::vector<std::string> user_args;
  for (int i = 1; i < argc; ++i) user_args.emplace_back(argv[i]);
  RunExtractor(argc >= 1 ? argv[0] : "", user_args, prepare_only);
}
