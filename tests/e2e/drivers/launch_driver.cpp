// Runs one application launch in a fresh process, the way the wrapper's runner thread does: the
// main thread serves the application loop (URL-open events are delivered there) while a runner
// thread calls LaunchApplication, prints its result and ends the process with the status the
// wrapper's driver would end with: the launch's (RunStatusOfLaunch) for launch class 0, 0 after
// any other class, or the stop's status when the launch stops the run.
//
//   launch_driver --master DIR --gu NAME --jre JRE --wrapper PATH [--class N | --check]
//                 [--static-url URL] [--dynamic-url URL] [--force-spawn] [--url-event URL]...
//                 [--dyn NAME=VALUE]... [--stat NAME=VALUE]... [--plant-links COUNT TARGET]
//                 [--hosted APP_NAME MAIN_JAR MAIN_CLASS] [-- USER ARGS...]
//
// --hosted makes the run's params file ask for a hosted application (launch_app=true) of that
// name, main jar and main class.
//
// --plant-links puts COUNT symbolic links to TARGET at the launch properties names of the next
// COUNT milliseconds, just before the launch starts.
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "extractor/launch.h"
#include "extractor/launch_plan.h"
#include "extractor/launch_props.h"
#include "extractor/run_context.h"
#include "extractor/run_end.h"
#include "extractor/tail.h"
#include "platform/application.h"
#include "platform/unique_fd.h"
#include "ui/url_handler.h"
#include "util/helpers.h"

namespace {

// What the launch reads of a run: filled from the command line before the runner starts.
RunContext g_run;

struct Options {
  std::string gu;   // the GU version folder entry
  std::string jre;  // the JRE name (class 0) or the candidate java (--check, class 1)
  int launch_class = kLaunchClassPrivateJre;
  bool check = false;
  bool force_spawn = false;
  std::vector<std::string> url_events;
  std::vector<std::pair<bool, std::string>> initial_props;  // (static?, NAME=VALUE)
  long plant_count = 0;
  std::string plant_target;
};

Options g_options;

[[noreturn]] void Usage(const char* why) {
  fprintf(stderr, "launch_driver: %s\n", why);
  exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--master") {
      g_run.master = value();
    } else if (a == "--gu") {
      o.gu = value();
    } else if (a == "--jre") {
      o.jre = value();
      g_run.jre_name = o.jre;
    } else if (a == "--wrapper") {
      g_run.wrapper_path = value();
    } else if (a == "--class") {
      o.launch_class = atoi(value().c_str());
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--static-url") {
      g_run.tail_info.updateUrl = value();
    } else if (a == "--dynamic-url") {
      g_run.settings.dynamicUpdateUrl = value();
    } else if (a == "--force-spawn") {
      o.force_spawn = true;
    } else if (a == "--url-event") {
      o.url_events.push_back(value());
    } else if (a == "--dyn" || a == "--stat") {
      o.initial_props.emplace_back(a == "--stat", value());
    } else if (a == "--hosted") {
      g_run.tail_info.appName = value();
      g_run.settings.mainJar = value();
      g_run.settings.mainClass = value();
      g_run.settings.launchApp = true;
    } else if (a == "--plant-links") {
      o.plant_count = atol(value().c_str());
      o.plant_target = value();
    } else if (a == "--") {
      for (++i; i < argc; ++i) g_run.user_args.push_back(argv[i]);
    } else {
      Usage(("unknown option " + a).c_str());
    }
  }
  return o;
}

long CountEntries(const std::string& folder) {
  platform::UniqueDir dir(opendir(folder.c_str()));
  long count = 0;
  while (dir.Next()) ++count;
  return count;
}

void PlantLinks(const Options& o) {
  const std::string gu = PathJoin(g_run.master, {o.gu});
  const long count = CountEntries(gu);
  const unsigned long long now = NowMillis();
  for (long i = 0; i < o.plant_count; ++i) {
    std::string name = gu + "/unrestricted/QNLaunchProperties-" + std::to_string(now + i) + "-" +
                       std::to_string(count);
    if (symlink(o.plant_target.c_str(), name.c_str()) != 0) perror(name.c_str());
  }
}

void* Runner(void*) {
  const Options& o = g_options;
  if (!o.url_events.empty()) {
    // The events are delivered on the main thread; the launch must see the last one.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (LatestURLRequest() != o.url_events.back() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (o.plant_count > 0) PlantLinks(o);
  if (o.check) {
    StepResult<bool> ok = CheckJreCompatibility(g_run, o.gu, o.jre);
    if (ok.stopped()) EndRun(ok.stop().status);
    printf("[driver] compatible=%d returned_ms=%llu pid=%d\n", ok.value() ? 1 : 0,
           static_cast<unsigned long long>(NowMillis()), static_cast<int>(getpid()));
  } else {
    StepResult<int> result = LaunchApplication(g_run, o.gu, o.jre, o.launch_class);
    if (result.stopped()) EndRun(result.stop().status);
    printf("[driver] result=%d returned_ms=%llu pid=%d\n", result.value(),
           static_cast<unsigned long long>(NowMillis()), static_cast<int>(getpid()));
    // As the wrapper's driver ends after the launch of the private JRE.
    if (o.launch_class == kLaunchClassPrivateJre) EndRun(RunStatusOfLaunch(result.value()));
  }
  // As the Extractor's end: without running static destructors under the main thread's loop.
  EndRun(kExitDone);
}

}  // namespace

int main(int argc, char** argv) {
  platform::Application& app = platform::Application::Shared();
  g_options = Parse(argc, argv);
  for (const auto& [is_static, pair] : g_options.initial_props) {
    size_t eq = pair.find('=');
    std::string name = pair.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    if (is_static) {
      AddStaticProperty(&g_run.props, name, value);
    } else {
      AddDynamicProperty(&g_run.props, name, value);
    }
  }
  SetForceSpawnFlag(g_options.force_spawn);
  // The Java side finds out which process it runs in from this.
  setenv("QTEST_DRIVER_PID", std::to_string(getpid()).c_str(), 1);

  RegisterURLHandler();
  for (const std::string& url : g_options.url_events) {
    platform::AppleEvent event;
    event.event_class = kGetURLEventClass;
    event.event_id = kGetURLEventID;
    event.parameters[kDirectObjectKeyword] = url;
    platform::AppleEventManager::Shared().Dispatch(event);
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 4 * 1024 * 1024);
  pthread_t runner;
  if (pthread_create(&runner, &attr, Runner, nullptr) != 0) Usage("cannot start the runner thread");
  pthread_attr_destroy(&attr);
  app.run();
  return 0;
}
