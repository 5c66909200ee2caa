// Applications shipped with quillon-pack app run as they do under `java -cp <their jars> <main
// class> <args>`: each case runs the bundle and then the very same jars, installed by it, under
// the JRE's own java, and what the application saw, printed, read and ended with must be the
// same. The probe application (java/probeapp) checks the JVM from inside (a URL handler found
// through java.protocol.handler.pkgs, sun.java.command, the system class loader,
// java.class.path, no classes of the wrapper's side); a command-line filter (java/cliapp) reads
// standard input and is piped; the test application of support/app_fixture throws out of main.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/app_fixture.h"
#include "support/bundle_fixture.h"
#include "support/jre_fixtures.h"
#include "support/paths.h"
#include "support/x_input.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;
using testsupport::TempDir;

constexpr char kProbeClass[] = "quillon.probe.Probe";
constexpr char kFilterClass[] = "quillon.cli.Filter";
// The probe's URL handler package, which the JDK looks up with the system class loader.
constexpr char kHandlerOption[] = "-Djava.protocol.handler.pkgs=quillon.probe.protocols";

std::string Jar(const std::string& name) {
  return testsupport::JavaJarDir() + "/" + name + ".jar";
}

std::string Joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

class AppAsJava : public testing::Test {
 protected:
  // Packs input_ as NAME with app and the given JRE home; more options of app in extra.
  testsupport::Bundle Pack(const std::string& name, const std::string& main_jar,
                           const std::vector<std::string>& extra,
                           const std::string& jre = testsupport::Artefacts().jre_home) {
    std::vector<std::string> args = {"app",         "--name",     name,     "--input",
                                     input_.path(), "--main-jar", main_jar, "--runtime-image",
                                     jre,           "--jre-name", "AppJRE", "--dest",
                                     dest_.path(),  "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    testsupport::ProcessOptions options;
    options.timeout_seconds = 300;
    ProcessResult packed = testsupport::RunPack(args, options);
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    testsupport::Bundle bundle;
    bundle.app = dest_ / (name + ".app");
    bundle.executable = bundle.app + "/Contents/MacOS/" + name;
    return bundle;
  }

  // Gives the bundle's params file what the app command wrote (without a main class when
  // main_class is empty) and the extra properties.
  void RewriteParams(const testsupport::Bundle& bundle, const std::string& main_jar,
                     const std::string& main_class, const std::vector<std::string>& extra) {
    std::vector<std::string> params = {"jre_name=AppJRE", "main_jar=" + main_jar, "launch_app=true",
                                       "console_log=false"};
    if (!main_class.empty()) params.push_back("main_class=" + main_class);
    params.insert(params.end(), extra.begin(), extra.end());
    std::vector<std::string> args = {
        "params", "--out", bundle.app + "/Contents/Resources/AppParams.excludefromsigning"};
    for (const std::string& param : params) args.insert(args.end(), {"--param", param});
    ProcessResult written = testsupport::RunPack(args);
    ASSERT_EQ(written.exit_code, 0) << written.err;
  }

  std::string AppFolder(const std::string& name) const {
    return home_.Master(name) + "/Quillon-" + name + "-1-complete";
  }

  // The newest log file of the application's master folder.
  std::string LastLog(const std::string& name) const {
    const std::string logs = home_.Master(name) + "/logs";
    std::vector<std::string> files = testsupport::WrapperHome::Entries(logs);
    return files.empty() ? "" : testsupport::ReadFile(logs + "/" + files.back());
  }

  // What the java command of the JRE gives for the same jars, class and arguments.
  ProcessResult JavaCp(const std::vector<std::string>& options,
                       const std::vector<std::string>& class_path, const std::string& main_class,
                       const std::vector<std::string>& args, const std::string& stdin_data = "",
                       const std::string& jre = testsupport::Artefacts().jre_home,
                       const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {jre + "/bin/java"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-cp", Joined(class_path, ":"), main_class});
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessOptions process;
    process.cwd = cwd_.path();
    process.stdin_data = stdin_data;
    process.env_set = env;
    return testsupport::RunProcess(argv, process);
  }

  ProcessResult RunBundle(const testsupport::Bundle& bundle, const std::vector<std::string>& args,
                          const std::string& stdin_data = "",
                          const std::vector<std::string>& env = {}, bool display = false) {
    testsupport::WrapperRunOptions options;
    options.args = args;
    options.cwd = cwd_.path();
    options.stdin_data = stdin_data;
    options.env_set = env;
    options.keep_display = display;
    return testsupport::RunWrapper(bundle, home_, options);
  }

  // The probe as its input folder: the main jar (named to sort last), two jars beside it that
  // come onto the class path by name, and what does not: a jar in a subfolder and a text file.
  void MakeProbeInput() {
    testsupport::MakeDirs(input_ / "lib");
    testsupport::WriteFile(input_ / "zprobe.jar", testsupport::ReadFile(Jar("probeapp")));
    testsupport::WriteFile(input_ / "a-lib.jar", testsupport::ReadFile(Jar("cliapp")));
    testsupport::WriteFile(input_ / "b-lib.jar", testsupport::ReadFile(Jar("sampleapp")));
    testsupport::WriteFile(input_ / "lib/c.jar", testsupport::ReadFile(Jar("sampleapp")));
    testsupport::WriteFile(input_ / "notes.txt", "not a jar\n");
  }
  std::vector<std::string> ProbeClassPath(const std::string& name) const {
    return {AppFolder(name) + "/zprobe.jar", AppFolder(name) + "/a-lib.jar",
            AppFolder(name) + "/b-lib.jar"};
  }
  // The probe's arguments name the jars it must find on its class path, in order: the first two
  // come from the bundle (--arguments), the third from the command line.
  const std::vector<std::string> kProbePackArgs = {"--java-option=" + std::string(kHandlerOption),
                                                   "--arguments", "zprobe.jar", "--arguments",
                                                   "a-lib.jar"};
  const std::vector<std::string> kProbeArgs = {"zprobe.jar", "a-lib.jar", "b-lib.jar"};

  TempDir input_{"qappin"};
  TempDir dest_{"qappout"};
  TempDir cwd_{"qappcwd"};
  testsupport::WrapperHome home_;
};

// In process and through the spawned fallback alike, the probe prints what it prints under
// java -cp, its own checks pass, and nothing of the wrapper reaches its console.
TEST_F(AppAsJava, TheProbeSeesItsJvmAsJavaCpShowsIt) {
  MakeProbeInput();
  const struct {
    const char* what;
    bool spawned;
  } cases[] = {{"in process", false}, {"spawned", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = testsupport::UniqueAppName("Probe");
    testsupport::Bundle bundle = Pack(name, "zprobe.jar", kProbePackArgs);
    if (c.spawned) {
      ASSERT_NO_FATAL_FAILURE(
          RewriteParams(bundle, "zprobe.jar", kProbeClass, {"force_spawn=true"}));
    }
    ProcessResult run = RunBundle(bundle, {"b-lib.jar"});
    ProcessResult java = JavaCp({kHandlerOption}, ProbeClassPath(name), kProbeClass, kProbeArgs);
    EXPECT_EQ(java.exit_code, 0) << "the probe's checks fail under java itself:\n" << java.out;
    EXPECT_EQ(run.exit_code, java.exit_code) << run.out << run.err;
    EXPECT_EQ(run.out, java.out);
    EXPECT_EQ(run.err, java.err);
    EXPECT_THAT(run.out, Not(HasSubstr("FAILED")));
    const std::string log = LastLog(name);
    EXPECT_THAT(log, HasSubstr(c.spawned ? "[Extractor] Attempting spawn launch\n"
                                         : "[JNILaunch] Created VM.\n"));
  }
}

// A filter run in a pipe: the bundle's standard output, standard error and status are the
// application's, byte for byte, unless the bundle (--console-log) or the run
// (QUILLON_CONSOLE_LOG=1) asks for the wrapper's lines as well. The log file has them either way.
TEST_F(AppAsJava, ACommandLineApplicationOwnsItsConsole) {
  testsupport::WriteFile(input_ / "filter.jar", testsupport::ReadFile(Jar("cliapp")));
  const std::string input = "alpha\nbeta gamma\n\n\xC3\xA9t\xC3\xA9\n";
  const std::vector<std::string> args = {"x y", "--status=3"};
  const struct {
    const char* what;
    std::vector<std::string> pack;
    std::vector<std::string> env;
    bool wrapper_lines;
  } cases[] = {
      {"the application's alone", {}, {}, false},
      {"packed with --console-log", {"--console-log"}, {}, true},
      {"run with QUILLON_CONSOLE_LOG=1", {}, {"QUILLON_CONSOLE_LOG=1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = testsupport::UniqueAppName("Filter");
    testsupport::Bundle bundle = Pack(name, "filter.jar", c.pack);
    // The first start installs, the second only launches: both are the application's.
    for (const char* start : {"first start", "later start"}) {
      SCOPED_TRACE(start);
      ProcessResult run = RunBundle(bundle, args, input, c.env);
      ProcessResult java = JavaCp({}, {AppFolder(name) + "/filter.jar"}, kFilterClass, args, input);
      ASSERT_EQ(java.exit_code, 3) << java.err;
      EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
      if (c.wrapper_lines) {
        EXPECT_THAT(run.out, HasSubstr("[Extractor] Launching"));
        EXPECT_THAT(run.out, HasSubstr(java.out));
        EXPECT_THAT(run.err, HasSubstr(java.err));
      } else {
        EXPECT_EQ(run.out, java.out);
        EXPECT_EQ(run.err, java.err);
      }
      // The log file holds the run up to how the program ended; a quiet run's, from the
      // wrapper's very first line (which a run on the console shows there alone).
      const std::string log = LastLog(name);
      for (const char* line :
           {"[Extractor] Launching", "[JNILauncher] About to execute static void method.",
            "[JNILaunch] The Java program ends the process with status 3"}) {
        EXPECT_THAT(log, HasSubstr(line));
      }
      for (const char* line : {"[Runner] Detected EUID", "[Extractor] Logging to"}) {
        EXPECT_EQ(log.find(line) != std::string::npos, !c.wrapper_lines) << line;
      }
      EXPECT_THAT(log, Not(HasSubstr("1: alpha"))) << "the program's output is its own";
    }
  }
}

// An exception out of main: standard error and status as java gives them, the exception and its
// stack in the log file.
TEST_F(AppAsJava, AMainThatThrowsLeavesItsExceptionInTheLog) {
  testsupport::MakeTwoJarApp(input_.path());
  const std::string name = testsupport::UniqueAppName("Throws");
  testsupport::Bundle bundle = Pack(name, "main.jar", {});
  ProcessResult run = RunBundle(bundle, {"--throw"});
  ProcessResult java = JavaCp({}, {AppFolder(name) + "/main.jar", AppFolder(name) + "/extra.jar"},
                              testsupport::kTestAppMainClass, {"--throw"});
  ASSERT_EQ(java.exit_code, 1);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_EQ(run.err, java.err);
  const std::string log = LastLog(name);
  EXPECT_THAT(log, HasSubstr("[JNILauncher] main ended with an exception\n"));
  EXPECT_THAT(log, HasSubstr("java.lang.RuntimeException: boom\n"));
  EXPECT_THAT(log, HasSubstr("\tat quillon.testapp.Main.main(Main.java:"));
}

// A bundle whose params file names no main class is hosted by the GU, which finds it in the main
// jar's manifest; what main throws still ends the run as a throwing main does, logged.
TEST_F(AppAsJava, WithoutAMainClassTheGuHostsTheApplication) {
  testsupport::MakeTwoJarApp(input_.path());
  const std::string name = testsupport::UniqueAppName("Hosted");
  testsupport::Bundle bundle = Pack(name, "main.jar", {});
  ASSERT_NO_FATAL_FAILURE(RewriteParams(bundle, "main.jar", "", {}));
  ProcessResult run = RunBundle(bundle, {"--throw"});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(testsupport::kTestAppGreeting));
  EXPECT_THAT(run.err, HasSubstr("Exception in thread \"main\" java.lang.RuntimeException: boom"));
  const std::string log = LastLog(name);
  EXPECT_THAT(log, HasSubstr("[JNILauncher] Searching for clazz quillon/gu/Main\n"));
  EXPECT_THAT(log, HasSubstr("java.lang.RuntimeException: boom\n"));
  EXPECT_THAT(log, HasSubstr("\tat quillon.testapp.Main.main(Main.java:"));
}

// The window class, which X derives from the main class: the application's, as under java.
TEST_F(AppAsJava, TheWindowClassIsTheApplications) {
  const std::string jre =
      testsupport::CachedFixture(
          "jre-desktop",
          [](const std::string& out) {
            ProcessResult made = testsupport::RunProcess(
                {testsupport::JdkHome() + "/bin/jlink", "--add-modules", "java.base,java.desktop",
                 "--strip-debug", "--no-header-files", "--no-man-pages", "--output", out + "/jre"});
            if (made.exit_code != 0) throw std::runtime_error("jlink: " + made.err);
          }) +
      "/jre";
  testsupport::XvfbServer xvfb(800, 600);
  if (!xvfb.running()) GTEST_SKIP() << "no X server for this test: " << xvfb.error();
  const std::vector<std::string> display = {"DISPLAY=" + xvfb.display()};
  MakeProbeInput();
  const std::string name = testsupport::UniqueAppName("Window");
  testsupport::Bundle bundle = Pack(name, "zprobe.jar", kProbePackArgs, jre);

  // The window class of the frame the probe shows, read while it is on the screen.
  auto window_class = [&](const std::function<ProcessResult()>& start, std::string* seen) {
    std::future<ProcessResult> running = std::async(std::launch::async, start);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (seen->empty() && std::chrono::steady_clock::now() < deadline &&
           running.wait_for(20ms) != std::future_status::ready) {
      for (const testsupport::ScreenWindow& w : testsupport::ViewableWindows(xvfb.display())) {
        if (w.name == "Probe") *seen = w.wm_class;
      }
    }
    return running.get();
  };
  // The bundle first: it installs the jars that java then runs.
  std::string under_wrapper;
  ProcessResult run = window_class(
      [&] {
        return RunBundle(bundle, {"b-lib.jar", "--window"}, "", display, true);
      },
      &under_wrapper);
  std::string under_java;
  ProcessResult java = window_class(
      [&] {
        return JavaCp({kHandlerOption}, ProbeClassPath(name), kProbeClass,
                      {"zprobe.jar", "a-lib.jar", "b-lib.jar", "--window"}, "", jre, display);
      },
      &under_java);
  if (under_java.empty()) GTEST_SKIP() << "AWT shows no window here: " << java.err;
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(under_wrapper, under_java);
  EXPECT_THAT(under_wrapper, HasSubstr("quillon-probe-Probe"));
}

}  // namespace
