// The launcher end to end: a master folder laid out by hand the way the wrapper installs it (a
// JRE version folder made of links to the installed JDK, and its .plugin bundle), a launcher
// carrying a tail written by the packager, and small Java classes compiled here. Every run
// starts a real JVM inside the launcher's process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>

#include "support/paths.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

// Each argument is printed as its UTF-16 code units in hex, so the tests compare plain ASCII
// whatever encoding Java uses for its output. "a" comes out as " 0061", and an empty argument
// leaves nothing after the equals sign. The other lines expose what the launcher handed to the
// JVM: the class path, a system property and the heap limit.
constexpr char kSources[] = R"JAVA(
package pkg;
public class Main {
  public static void main(String[] args) {
    System.out.println("java pid=" + ProcessHandle.current().pid());
    for (int i = 0; i < args.length; i++) {
      StringBuilder units = new StringBuilder();
      for (char c : args[i].toCharArray()) units.append(String.format(" %04X", (int) c));
      System.out.println("arg[" + i + "]=" + units);
    }
    System.out.println("class path=" + System.getProperty("java.class.path"));
    System.out.println("probe=" + System.getProperty("quillon.probe"));
    System.out.println("max heap MiB=" + Runtime.getRuntime().maxMemory() / (1024 * 1024));
  }
}
)JAVA";

// The name serves as the source file's name too, and javac insists that a public class sits in a
// file of the same name, so it must match the class declared in the source.
struct JavaClass {
  const char* name;
  const char* source;
};

// Apart from Main, each class stands for one way a run can end: an exit status set by Java, an
// exception out of main, a thread that outlives main by about 1.5 seconds, and a main without the
// String[] parameter. The texts they print are matched literally by the tests below, so change
// both together.
const JavaClass kClasses[] = {
    {"Main", kSources},
    {"Exit7",
     "package pkg; public class Exit7 { public static void main(String[] a) {"
     " System.out.println(\"exiting\"); System.exit(7); } }"},
    {"Throws",
     "package pkg; public class Throws { public static void main(String[] a) {"
     " throw new IllegalStateException(\"thrown by main\"); } }"},
    {"Worker",
     "package pkg; public class Worker { public static void main(String[] a) {"
     " Thread t = new Thread(() -> { try { Thread.sleep(1500); }"
     " catch (InterruptedException e) {} System.out.println(\"worker done\"); });"
     " t.start(); System.out.println(\"main returned\"); } }"},
    {"NoMain",
     "package pkg; public class NoMain { public static void main() {"
     " System.out.println(\"wrong main ran\"); } }"},
};

// The compiled classes are shared by the whole suite because javac and jar are slow to start,
// while the home folder, the launcher and its name are new for each test. A test may therefore add
// JREs or override files to its master folder without affecting the next one.
class Launcher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    classes_ = new TempDir("launcherjava");
    // The command grows by one source path per class in the loop below, so a single javac run
    // compiles them all.
    std::vector<std::string> javac = {testsupport::JdkHome() + "/bin/javac", "-d",
                                      classes_->path() + "/classes"};
    testsupport::MakeDirs(classes_->path() + "/src/pkg");
    for (const JavaClass& java : kClasses) {
      std::string file = classes_->path() + "/src/pkg/" + java.name + ".java";
      testsupport::WriteFile(file, java.source);
      javac.push_back(file);
    }
    ProcessResult compiled = RunProcess(javac);
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    // With -C the jar tool enters the classes folder before it adds ".", so entries start with
    // pkg/. Otherwise they would carry the outer folders and pkg.Main would not be found in the
    // jar.
    ProcessResult jarred = RunProcess({testsupport::JdkHome() + "/bin/jar", "cf", Jar(), "-C",
                                       classes_->path() + "/classes", "."});
    ASSERT_EQ(jarred.exit_code, 0) << jarred.err;
  }
  static void TearDownTestSuite() {
    delete classes_;
    classes_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, since it reads through classes_.
  static std::string Jar() { return classes_->path() + "/app.jar"; }

  void SetUp() override {
    // The pid keeps apart test processes that run at the same time, and the counter keeps apart
    // the tests within one process. Process 4321 gets LauncherTest4321x0, then LauncherTest4321x1.
    static std::atomic<int> count{0};
    app_name_ = "LauncherTest" + std::to_string(getpid()) + "x" + std::to_string(count++);
    testsupport::MakeDirs(home_ / "Library");
    // The application name appears in this folder's name and again in the tail packed below. Both
    // must come from app_name_, or the launcher would look in a folder where no JRE was laid out.
    master_ = home_ / ("Library/Application Support/Quillon-" + app_name_);
    InstallJre("Mac64JRE", "1");
    // Joins the bare launcher and a tail with this test's settings into launcher_, the program
    // that Run starts by default.
    ProcessResult packed =
        RunProcess({testsupport::PackBin(), "tail", "--out", launcher_, "--exe",
                    testsupport::LauncherBin(), "--app-name", app_name_, "--app-version", "5",
                    "--install-type", "perm_user", "--java-version", "11+"});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
  }

  // The installed layout: <master>/Quillon-<name>-<version>-complete holding the JRE (here links
  // to the JDK's folders), and the bundle beside it whose home and executable lead into it.
  void InstallJre(const std::string& name, const std::string& version) {
    // For "Mac64JRE" and "1" this gives Quillon-Mac64JRE-1-complete, the name the launcher logs
    // when it has located the JRE.
    std::string jre = master_ + "/Quillon-" + name + "-" + version + "-complete";
    testsupport::MakeDirs(jre);
    for (const char* folder : {"bin", "lib", "conf"}) {
      // The ASSERT macros return from the function they stand in without a value, which is why
      // this helper returns void.
      ASSERT_EQ(
          symlink((testsupport::JdkHome() + "/" + folder).c_str(), (jre + "/" + folder).c_str()),
          0);
    }
    // The bundle's name is the JRE folder's name plus ".plugin". Its Contents/Home link is the
    // path that the launcher reports as the adjusted JRE folder, so the tests expect that path and
    // not the folder it leads to.
    std::string bundle = jre + ".plugin";
    testsupport::MakeDirs(bundle + "/Contents/MacOS");
    ASSERT_EQ(symlink(jre.c_str(), (bundle + "/Contents/Home").c_str()), 0);
    ASSERT_EQ(
        symlink((jre + "/lib/libjli.so").c_str(), (bundle + "/Contents/MacOS/libjli.so").c_str()),
        0);
  }

  // Starts the given program, or the packed launcher when none is named, with the arguments after
  // it. A timeout is recorded with EXPECT, so the caller still gets the output collected and can
  // go on to its own checks.
  ProcessResult Run(std::vector<std::string> arguments, const std::string& program = "") {
    arguments.insert(arguments.begin(), program.empty() ? launcher_ : program);
    testsupport::ProcessOptions options;
    // Sends the launcher to this test's home folder, where SetUp built the master folder, in place
    // of the user's own.
    options.env_set = {"QUILLON_TEST_HOME=" + home_.path()};
    options.timeout_seconds = 60;
    ProcessResult result = RunProcess(arguments, options);
    EXPECT_FALSE(result.timed_out) << result.out << result.err;
    return result;
  }

  // The pid that the launcher logged for its own process before it created the JVM.
  static std::string LoggedPid(const std::string& out) {
    std::smatch match;
    if (!std::regex_search(out, match,
                           std::regex(R"(\[JNILaunch\] \[pid=(\d+)\] \[mainThread=0\])"))) {
      // A pid is made of digits, so this text can never equal the one Java prints, and a missing
      // log line makes the caller's comparison fail.
      return "(none)";
    }
    return match[1];
  }

  // What the JVM made of -Xmx64m: at most 64 MiB (collectors report a little less).
  static int MaxHeapMiB(const std::string& out) {
    std::smatch match;
    // Without the line the result is 1073741824, far above the limit of 64 that callers check, so
    // missing output fails the test and does not pass as a small heap.
    if (!std::regex_search(out, match, std::regex(R"(max heap MiB=(\d+)\n)"))) return 1 << 30;
    return std::stoi(match[1]);
  }

  // Returns an offset so that callers can compare the order of two lines. A missing text is
  // reported here by EXPECT, as ASSERT cannot be used in a function that returns a value.
  static size_t Position(const std::string& text, const std::string& what) {
    size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << "missing: " << what << "\n" << text;
    return at;
  }

  static TempDir* classes_;
  TempDir home_{"launcherhome"};
  TempDir bin_{"launcherbin"};
  // Built from bin_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::string launcher_ = bin_ / "quillon-launcher";
  std::string app_name_;
  std::string master_;
};

TempDir* Launcher::classes_ = nullptr;

TEST_F(Launcher, RunsTheClassInsideItsOwnProcess) {
  // Switches stand before the class name and the program's own arguments after it. The checks
  // below follow each of them to its place in the JVM.
  ProcessResult run = Run({"-Xmx64m", "-Dquillon.probe=in", "-cp", Jar(), "pkg.Main", "a", "b"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Java asks for the pid of its own process, and the launcher logged its pid before creating the
  // JVM. Equal numbers show that no child process was started to run Java.
  EXPECT_THAT(run.out, HasSubstr("java pid=" + LoggedPid(run.out) + "\n"));
  EXPECT_THAT(run.out, HasSubstr("arg[0]= 0061\narg[1]= 0062\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("arg[2]")));
  EXPECT_THAT(run.out, HasSubstr("class path=" + Jar() + "\n"));
  EXPECT_THAT(run.out, HasSubstr("probe=in\n"));
  EXPECT_LE(MaxHeapMiB(run.out), 64);

  // The way there, as logged.
  EXPECT_THAT(run.out, HasSubstr("----- Starting Launcher -----\n"));
  EXPECT_THAT(run.out, HasSubstr("[Launcher]\t Arg[0]=" + launcher_ + "\n"));
  // The launcher's path is argument 0, the two options are 1 and 2, and -cp is 3, which puts the
  // jar at 4.
  EXPECT_THAT(run.out, HasSubstr("[Launcher]\t Arg[4]=" + Jar() + "\n"));
  EXPECT_THAT(run.out, HasSubstr("[Launcher] Found tail marker\n"));
  EXPECT_THAT(run.out, HasSubstr("[Launcher] App Name = " + app_name_ + "\n"));
  EXPECT_THAT(run.out, HasSubstr("[Launcher] Master folder is " + master_ + "\n"));
  EXPECT_THAT(run.out, HasSubstr("No JRE name override!\n"));
  EXPECT_THAT(run.out, HasSubstr("[Launcher] JRE name is is Mac64JRE\n"));
  EXPECT_THAT(run.out,
              HasSubstr("[Launcher] Located existing JRE runtime = Quillon-Mac64JRE-1-complete\n"));
  EXPECT_THAT(run.out, HasSubstr("[BundleLoader] Bundle Loaded OK\n"));
  EXPECT_THAT(run.out, HasSubstr("[Extractor] Adjusted JRE folder is " + master_ +
                                 "/Quillon-Mac64JRE-1-complete.plugin/Contents/Home\n"));
  // The class path becomes the first JVM option although -cp came after -Xmx64m on the command
  // line, so the heap option moves to index 1.
  EXPECT_THAT(run.out, HasSubstr("[JNILaunch] JNI Option 0=-Djava.class.path=" + Jar() + "\n"));
  EXPECT_THAT(run.out, HasSubstr("[JNILaunch] JNI Option 1=-Xmx64m\n"));
  // JNI names classes with slashes, so pkg.Main is looked up as pkg/Main.
  EXPECT_THAT(run.out, HasSubstr("[JNILauncher] Searching for clazz pkg/Main\n"));
  // Offsets in the captured output stand for time: the log file is closed before main prints, the
  // launcher reports completion after main returns, and "Done!" comes last.
  size_t closed = Position(run.out, "[Utils] Closing logging file.\n");
  size_t ran = Position(run.out, "java pid=");
  size_t complete = Position(run.out, "[JNILauncher] Run complete.\n");
  size_t done = Position(run.out, "[JNILauncher] Done!\n");
  EXPECT_LT(closed, ran);
  EXPECT_LT(ran, complete);
  EXPECT_LT(complete, done);
  // The system log shows the bundle as a file URL, encoded.
  EXPECT_THAT(run.err, HasSubstr("[BundleLoader] URL is file://" + home_.path() +
                                 "/Library/Application%20Support/Quillon-" + app_name_ +
                                 "/Quillon-Mac64JRE-1-complete.plugin/\n"));
}

TEST_F(Launcher, ArgumentsArriveUnchanged) {
  // UTF-8 text of the Basic Multilingual Plane: Latin-1, Greek, CJK, a symbol; spaces, quotes
  // and what a shell or a format would interpret; and characters outside it (emoji, four bytes
  // each), which reach Java as their surrogate pairs.
  ProcessResult run =
      Run({"-cp", Jar(), "pkg.Main", "caf\xC3\xA9",
           "\xCE\xB1\xCE\xB2 \xE6\x96\x87\xE6\x9B\xB8 \xE2\x82\xAC", "-v", "'$HOME' \"%s\" %n", "",
           "\xF0\x9F\x98\x80.txt", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("arg[0]= 0063 0061 0066 00E9\n"));
  EXPECT_THAT(run.out, HasSubstr("arg[1]= 03B1 03B2 0020 6587 66F8 0020 20AC\n"));
  // After the class name a word with a dash belongs to the Java program, so -v is passed on and
  // not taken as an option.
  EXPECT_THAT(run.out, HasSubstr("arg[2]= 002D 0076\n"));
  EXPECT_THAT(run.out, HasSubstr("arg[3]= 0027 0024 0048 004F 004D 0045 0027 0020 0022 0025 "
                                 "0073 0022 0020 0025 006E\n"));
  // The empty argument keeps its place. Were it dropped, the emoji text would move up to index 4.
  EXPECT_THAT(run.out, HasSubstr("arg[4]=\n"));
  // The first character is U+1F600. Less 0x10000 that leaves 0xF600, whose upper ten bits are 0x3D
  // and lower ten 0x200; added to D800 and DC00 they give D83D DE00.
  EXPECT_THAT(run.out, HasSubstr("arg[5]= D83D DE00 002E 0074 0078 0074\n"));
  EXPECT_THAT(run.out, HasSubstr("arg[6]= D83D DC4D D83C DFFD\n"));
}

// Each case names a main class, the status expected and texts that must appear in the output. The
// status alone cannot tell the three failures apart, since all of them end with 1, so the log
// lines do that.
TEST_F(Launcher, ExitStatusIsTheJavaPrograms) {
  const struct {
    const char* main_class;
    int status;
    std::vector<std::string> out;
    const char* err;
  } cases[] = {
      {"pkg.Exit7", 7, {"[JNILaunch] The Java program ends the process with status 7\n"}, ""},
      // An exception out of main is printed, and the run ends with 1, as with the java command;
      // the JVM is still destroyed in order.
      {"pkg.Throws",
       1,
       {"[JNILauncher] main ended with an exception\n"},
       "java.lang.IllegalStateException: thrown by main"},
      {"pkg.Missing", 1, {"[JNILauncher] Searching for clazz failed!\n"}, ""},
      // A main without String[] is never called; the log says what is missing.
      {"pkg.NoMain",
       1,
       {"[JNILauncher] java.lang.NoSuchMethodError: static Lpkg/NoMain;.main(",
        "[JNILauncher] No static main(String[]) method in pkg/NoMain"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main_class);
    ProcessResult run = Run({"-cp", Jar(), c.main_class});
    EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
    for (const std::string& out : c.out) EXPECT_THAT(run.out, HasSubstr(out));
    EXPECT_THAT(run.err, HasSubstr(c.err));
    EXPECT_THAT(run.out, Not(HasSubstr("wrong main ran")));
  }
  // System.exit ends the process from within the call to main, so control does not come back to
  // the launcher and its completion line must be absent.
  ProcessResult exited = Run({"-cp", Jar(), "pkg.Exit7"});
  EXPECT_THAT(exited.out, Not(HasSubstr("[JNILauncher] Run complete.")));
}

// Options the JVM refuses while it is being created end the process inside the JVM; its abort
// hook says so first, so the end is never silent.
TEST_F(Launcher, AJvmThatRefusesItsOptionsSaysSoBeforeTheProcessEnds) {
  // Three different refusals: a heap too small to start with, one of roughly 976 TiB that cannot
  // be reserved, and an agent whose jar does not exist.
  for (const char* option : {"-Xmx1k", "-Xmx999999g", "-javaagent:/nonexistent/agent.jar"}) {
    SCOPED_TRACE(option);
    ProcessResult run = Run({option, "-cp", Jar(), "pkg.Main"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("[JNILaunch] Creating VM...\n"));
    EXPECT_THAT(run.out, HasSubstr("[JNILaunch] [ERROR] The JVM refused to start with these "
                                   "options and ends the process\n"));
    // Both streams are searched together, so the check does not depend on which of them the JVM
    // writes its message to.
    EXPECT_THAT(run.out + run.err, HasSubstr("Error occurred during initialization of VM"));
    EXPECT_THAT(run.out, Not(HasSubstr("java pid=")));
  }
}

// Destroying the JVM waits for the last non-daemon thread. Hence the worker's line must fall
// between "Destroying runtime." and "Done!", although main returned long before.
TEST_F(Launcher, WaitsForNonDaemonThreads) {
  ProcessResult run = Run({"-cp", Jar(), "pkg.Worker"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  size_t returned = Position(run.out, "main returned\n");
  size_t destroying = Position(run.out, "[JNILauncher] Destroying runtime.\n");
  size_t worker = Position(run.out, "worker done\n");
  size_t done = Position(run.out, "[JNILauncher] Done!\n");
  EXPECT_LT(returned, destroying);
  EXPECT_LT(destroying, worker);
  EXPECT_LT(worker, done);
  // The worker sleeps 1500 ms, so a shorter run would mean that the process ended without waiting
  // for it.
  EXPECT_GE(run.seconds, 1.5);
}

// The unknown -XXfoo is still handed to the JVM, which starts regardless, and the -Xmx64m behind
// it keeps its effect. The final -cp has no value after it, so it is logged and left out of the
// program's arguments: Java sees only "x", which is 0078.
TEST_F(Launcher, UnrecognisedOptionsAndADanglingSwitchAreSkipped) {
  ProcessResult run = Run({"-XXfoo", "-Xmx64m", "-cp", Jar(), "pkg.Main", "x", "-cp"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[JNILaunch] JNI Option 1=-XXfoo\n"));
  EXPECT_THAT(run.out, HasSubstr("[Launcher] Ignoring -cp: no class path follows it\n"));
  EXPECT_THAT(run.out, HasSubstr("arg[0]= 0078\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("arg[1]")));
  EXPECT_LE(MaxHeapMiB(run.out), 64);
}

TEST_F(Launcher, WithoutAClassItEndsWithOne) {
  ProcessResult run = Run({"-Xmx64m", "-cp", Jar()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr("\n[ERROR] No class specified. Exiting...\n"));
  // No line from the JNI stage may appear, which shows that the launcher gave up before it turned
  // to the JVM.
  EXPECT_THAT(run.out, Not(HasSubstr("[JNILaunch]")));
}

// SetUp has already installed Mac64JRE version 1, so the default name now has versions 1 and 3 to
// choose from, and 3 is expected.
TEST_F(Launcher, PicksTheJreTheOverrideNames) {
  InstallJre("Mac64JRE", "3");
  InstallJre("Java11", "2");
  testsupport::MakeDirs(master_ + "/QNApps");
  // The file's text ends with a zero byte, so the strings are built with an explicit length; a
  // plain literal would stop before it. A lone "-" gives the same choice as having no file.
  const struct {
    std::string override_file;  // empty: no file
    std::string picked;
  } cases[] = {
      {"", "Quillon-Mac64JRE-3-complete"},
      {std::string("-\0", 2), "Quillon-Mac64JRE-3-complete"},
      {std::string("Java11\0", 7), "Quillon-Java11-2-complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picked);
    // Removes the file of the case before, so that the case without one really runs without it.
    // The result is ignored because the file may not exist yet.
    unlink((master_ + "/QNApps/JreNameOverride").c_str());
    if (!c.override_file.empty()) {
      testsupport::WriteFile(master_ + "/QNApps/JreNameOverride", c.override_file);
    }
    ProcessResult run = Run({"-cp", Jar(), "pkg.Main"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("[Launcher] Located existing JRE runtime = " + c.picked + "\n"));
    EXPECT_THAT(run.out, HasSubstr("[Extractor] Adjusted JRE folder is " + master_ + "/" +
                                   c.picked + ".plugin/Contents/Home\n"));
  }
}

// No usable JRE name or no JRE folder for it: the launcher stops before building a path.
TEST_F(Launcher, WithoutAJreItStopsWithAnAlert) {
  testsupport::MakeDirs(master_ + "/QNApps");
  // "Java8" is acceptable as a name but has no folder, so its alert differs from those for names
  // that are refused outright. The last case has 100 letters and no zero byte, and its alert shows
  // 99 of them: the name is cut at that length.
  const struct {
    std::string override_file;
    std::string alert;
  } cases[] = {
      {std::string("Java8\0", 6), "No installed Java8 JRE in " + master_},
      {std::string("\0", 1), "JRE name '' cannot name an installed JRE. Cannot run!\n"},
      {std::string("..\0", 3), "JRE name '..' cannot name an installed JRE. Cannot run!\n"},
      {std::string("../x\0", 5), "JRE name '../x' cannot name an installed JRE. Cannot run!\n"},
      {std::string("Mac64-JRE\0", 10), "JRE name 'Mac64-JRE' cannot name"},
      {std::string(100, 'J'), "JRE name '" + std::string(99, 'J') + "' cannot name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    testsupport::WriteFile(master_ + "/QNApps/JreNameOverride", c.override_file);
    ProcessResult run = Run({"-cp", Jar(), "pkg.Main"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_THAT(run.out, HasSubstr("*******************************************\n"));
    EXPECT_THAT(run.out, HasSubstr(c.alert));
    // The alert is expected on both streams, the launcher's log output and standard error.
    EXPECT_THAT(run.err, HasSubstr(c.alert));
    EXPECT_THAT(run.out, Not(HasSubstr("Located existing JRE runtime")));
    EXPECT_THAT(run.out, Not(HasSubstr("[BundleLoader]")));
  }
}

// Runs the launcher from an application bundle twice, first without a tail anywhere and then with
// one in Resources. Nothing else changes between the runs, so the added file accounts for the
// different outcome.
TEST_F(Launcher, ReadsTheTailOfItsBundleWhenItCarriesNone) {
  std::string app = bin_ / "Demo.app";
  testsupport::MakeDirs(app + "/Contents/MacOS");
  testsupport::MakeDirs(app + "/Contents/Resources");
  std::string program = app + "/Contents/MacOS/quillon-launcher";
  // Copies the bare launcher, not launcher_, because the latter already carries a tail.
  ProcessResult copied = RunProcess({"/bin/cp", testsupport::LauncherBin(), program});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;

  // No tail beside it either: nothing to go on.
  ProcessResult lost = Run({"-cp", Jar(), "pkg.Main"}, program);
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_THAT(lost.out, HasSubstr("Could not find marker: Tail\n"));
  EXPECT_THAT(lost.out,
              HasSubstr("[Launcher] ************************* Failed to extract wrapper tail - "
                        "couldn't open file " +
                        app + "/Contents/MacOS/../Resources/Tail\n"));

  // Without --exe the packer writes the tail by itself. It must use app_name_ again, so that the
  // launcher finds the JRE that SetUp installed.
  ProcessResult packed =
      RunProcess({testsupport::PackBin(), "tail", "--out", app + "/Contents/Resources/Tail",
                  "--app-name", app_name_, "--install-type", "perm_user"});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  ProcessResult run = Run({"-cp", Jar(), "pkg.Main", "a"}, program);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[Launcher] No tail found. Trying " + app +
                                 "/Contents/MacOS/../Resources/Tail\n"));
  EXPECT_THAT(run.out, HasSubstr("java pid=" + LoggedPid(run.out) + "\n"));
}

// The env command searches the PATH it is given and starts the program under the plain name. That
// name is relative, and the working folder is the home folder, which holds no such file.
TEST_F(Launcher, StartedByANameItCannotOpenItself) {
  // Found through PATH, the launcher's own name does not open from another working folder.
  testsupport::ProcessOptions options;
  options.env_set = {"QUILLON_TEST_HOME=" + home_.path()};
  options.cwd = home_.path();
  // env is named by its full path because PATH holds nothing but the launcher's folder.
  ProcessResult run = RunProcess(
      {"/usr/bin/env", "PATH=" + bin_.path(), "quillon-launcher", "-cp", Jar(), "pkg.Main"},
      options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out,
              HasSubstr("Failed to extract wrapper tail - couldn't open file quillon-launcher\n"));
}

}  // namespace
