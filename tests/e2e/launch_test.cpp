// ctest-labels: slow
// The application launch against a real JVM: an installed layout (a GU version folder holding a
// jar of small Java classes and a QuillonLaunch written by the packager, a JRE version folder and
// its bundle linking to the installed JDK), one launch per driver process. The Java classes write
// what they received (arguments, launch properties, pid, JVM input arguments, command line) to a
// report file that the tests read.
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/launch_file.h"
#include "support/paths.h"

namespace {

using testsupport::JdkHome;
using testsupport::LaunchFileFields;
using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::WriteLaunchFile;
using testsupport::WriteLsoFile;

// The GU stand-in and two compatibility classes. Report lines are key=value; characters below
// 0x20 and the backslash are written as \xNN so a value cannot break a line.
const char kJavaSource[] = R"JAVA(
package qtest;

import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;

public class Gu {
  static String esc(String s) {
    StringBuilder b = new StringBuilder();
    for (char c : s.toCharArray()) {
      if (c < 0x20 || c == '\\') b.append(String.format("\\x%02x", (int) c));
      else b.append(c);
    }
    return b.toString();
  }

  static String procState(String pid) {
    try {
      String st = new String(Files.readAllBytes(Paths.get("/proc/" + pid + "/stat")));
      int close = st.lastIndexOf(')');
      return st.substring(close + 2, close + 3);
    } catch (Exception e) {
      return "gone";
    }
  }

  public static void report(String[] args) throws Exception {
    StringBuilder r = new StringBuilder();
    r.append("start_ms=").append(System.currentTimeMillis()).append('\n');
    String sleep = System.getenv("QTEST_SLEEP_MS");
    if (sleep != null) Thread.sleep(Long.parseLong(sleep));
    r.append("end_ms=").append(System.currentTimeMillis()).append('\n');
    r.append("pid=").append(ProcessHandle.current().pid()).append('\n');
    String driver = System.getenv("QTEST_DRIVER_PID");
    if (driver != null) r.append("driver_state=").append(procState(driver)).append('\n');
    ProcessHandle.Info info = ProcessHandle.current().info();
    r.append("command=").append(esc(info.command().orElse(""))).append('\n');
    for (String a : info.arguments().orElse(new String[0])) r.append("cmdarg=").append(esc(a)).append('\n');
    for (String a : args) r.append("arg=").append(esc(a)).append('\n');
    for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments())
      r.append("jvmarg=").append(esc(a)).append('\n');
    for (String name : new String[] {"sun.java.command", "java.class.path", "quillon.app.dir",
                                     "quillon.url_req", "quillon.launch.properties"}) {
      String value = System.getProperty(name);
      if (value != null) r.append("sys_").append(name).append('=').append(esc(value)).append('\n');
    }
    // A GU gets the file as its first argument; an application started in its place, by name.
    String propsPath = System.getProperty("quillon.launch.properties");
    if (propsPath == null && args.length > 0) propsPath = args[0];
    if (propsPath != null) {
      byte[] bytes = Files.readAllBytes(Paths.get(propsPath));
      List<String> strings = new ArrayList<>();
      int start = 0;
      for (int i = 0; i <= bytes.length; i++) {
        if (i == bytes.length || bytes[i] == 0) {
          strings.add(new String(bytes, start, i - start, StandardCharsets.UTF_8));
          start = i + 1;
        }
      }
      for (int i = 0; i + 1 < strings.size(); i += 2)
        r.append("prop=").append(esc(strings.get(i))).append('=').append(esc(strings.get(i + 1))).append('\n');
      if (strings.size() % 2 != 0) r.append("odd_strings=").append(strings.size()).append('\n');
    }
    Path out = Paths.get(System.getenv("QTEST_REPORT"));
    Path tmp = Paths.get(out + ".tmp");
    Files.write(tmp, r.toString().getBytes(StandardCharsets.UTF_8));
    Files.move(tmp, out, StandardCopyOption.ATOMIC_MOVE);
  }

  public static void main(String[] args) throws Exception {
    report(args);
    String exit = System.getenv("QTEST_EXIT");
    if (exit != null) System.exit(Integer.parseInt(exit));
    if (System.getenv("QTEST_THROW") != null) throw new IllegalStateException("thrown by the GU");
  }
}
)JAVA";

// Reports first and exits afterwards: System.exit does not return, so nothing placed after it
// would run. It shares the package qtest with Gu and is compiled in the same javac call, which is
// how it reaches Gu.report.
const char kCompat72Source[] = R"JAVA(
package qtest;
public class Compat72 {
  public static void main(String[] args) throws Exception { Gu.report(args); System.exit(72); }
}
)JAVA";

// The counterpart that ends with status 1. It writes the same report as Compat72, so a failed
// compatibility test can still be told from a child that never ran.
const char kCompat1Source[] = R"JAVA(
package qtest;
public class Compat1 {
  public static void main(String[] args) throws Exception { Gu.report(args); System.exit(1); }
}
)JAVA";

// Run passes this name to the driver as --gu, and SetUp joins it to the master folder to get gu_.
// Both have to name the same folder, or the driver would look for the launch file elsewhere.
constexpr char kGuFolder[] = "Quillon-Quillon-5-complete";
// LsoPath and CheckedOptionsPath build file names from this folder name, and StatusCases spells it
// out once more in an expected log line. A new name has to be carried over there by hand.
constexpr char kJreFolder[] = "Quillon-Mac64JRE-1-complete";
// The file name of the application's own copy of java inside the JRE's bin folder. Tests that
// leave app_name at the default of LaunchFileFields also expect the copy under this name, so the
// two must agree.
constexpr char kAppBinary[] = "QTestApp";
// Nothing here creates this path. It is handed to the driver as --wrapper and expected back
// unchanged as the value of qnstat_launched_from_dynprops.
constexpr char kWrapperPath[] = "/Applications/QTest.app/Contents/MacOS/QTest";

// Undoes Gu.esc. The six characters a\x0ab become a, a line feed and b: at i=1 the backslash is
// seen, "0a" is read as 16-based 10, i moves to 4 and the loop goes on at 5 with b. A backslash in
// the original arrives as \x5c, so every backslash in a report starts an escape. std::stoi would
// throw on two characters that are no hex digits, which esc does not write.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound i + 3 makes sure that both hex digits are there. A shorter tail is copied as it
    // stands instead of being read past its end.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The Java program's report in parsed form. The lists keep the order of the report's lines,
// because tests compare whole argument and option lists. props is a list of pairs and not a map
// since one key may come twice, as qnstat_update_url does with the values D and D.
struct Report {
  // Stays false when there is no report file, which is how tests see that the Java program did not
  // get as far as writing one.
  bool present = false;
  // One value per key; a repeated key keeps the last. Reading a missing key with [] gives an empty
  // string and adds it, so a test that needs to know whether a key was there uses count, as for
  // odd_strings.
  std::map<std::string, std::string> scalars;
  std::vector<std::string> args, jvm_args, cmd_args;
  std::vector<std::pair<std::string, std::string>> props;

  // Gives every value of the key in file order, or an empty list when the key is absent. Comparing
  // with an empty list is therefore how a test says that a property must not have been handed
  // over.
  std::vector<std::string> Values(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : props)
      if (k == key) out.push_back(v);
    return out;
  }
  // The JVM options the launch file and the LSO file gave, in order: without the class-path
  // option and the exit, abort and print hooks that the JNI launch adds, and without the options of
  // the application's class-data archive (ClassDataOptions).
  std::vector<std::string> OptionsWithoutClassPath() const { return LaunchOwn(jvm_args); }
  // The child's command line the same way.
  std::vector<std::string> CommandWithoutClassData() const { return LaunchOwn(cmd_args); }

  // Matches by prefix, so an option with a path or a longer tail counts too:
  // "-Xlog:cds=off,cds+dynamic=off,aot=off", which the Java 25 test expects, matches the last
  // prefix. An option such as -Xlog:class+load=info does not, and stays visible to the tests.
  static bool IsClassDataOption(const std::string& a) {
    for (const char* prefix : {"-XX:SharedArchiveFile=", "-XX:ArchiveClassesAtExit=",
                               "-Xshare:auto", "-Xlog:cds=off,cds+dynamic=off"}) {
      // rfind with position 0 tries the start of the string and nowhere else, so this is a
      // starts-with test that does not search the rest.
      if (a.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // The class-data options the JVM was given.
  std::vector<std::string> ClassDataOptions() const {
    // Keeps the JVM's order, which the archive tests index into: entry 0 names the archive to make
    // or to use, and the logging option comes last.
    std::vector<std::string> out;
    for (const auto& a : jvm_args)
      if (IsClassDataOption(a)) out.push_back(a);
    return out;
  }

 private:
  // Shared by the JVM's view and the command-line view. It drops whole entries by text:
  // "-Djava.class.path=" by prefix, the three hooks by full match. The two entries -cp and its
  // path are left in, so tests of a spawned command line have to expect them. A program argument
  // that is exactly "exit", "abort" or "vfprintf" would vanish from the command line as well, so
  // test arguments must not use these words.
  static std::vector<std::string> LaunchOwn(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const auto& a : args) {
      if (a.rfind("-Djava.class.path=", 0) == 0 || a == "exit" || a == "abort" || a == "vfprintf" ||
          IsClassDataOption(a)) {
        continue;
      }
      out.push_back(a);
    }
    return out;
  }
};

// Reads a report line by line into the fields of Report. Gu.report writes to a temporary name and
// moves it into place atomically, so a file found here is complete and never half written. The
// line prop=qnstat_jre_name=Mac64JRE gives the key prop, and its value is split once more into the
// property's own name and value.
Report ReadReport(const std::string& path) {
  Report r;
  if (!PathExists(path)) return r;
  r.present = true;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    // The first equals sign ends the key; later ones belong to the value. From
    // jvmarg=-Dqtest.one=1 come the key jvmarg and the value -Dqtest.one=1.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "arg") {
      r.args.push_back(Unescape(value));
    } else if (key == "jvmarg") {
      r.jvm_args.push_back(Unescape(value));
    } else if (key == "cmdarg") {
      r.cmd_args.push_back(Unescape(value));
    } else if (key == "prop") {
      // Keys hold no '='; the value may.
      size_t split = value.find('=');
      r.props.emplace_back(Unescape(value.substr(0, split)), Unescape(value.substr(split + 1)));
    } else {
      // Keys without a list of their own, such as pid, end_ms or sys_java.class.path, land here. A
      // new single-valued line in Gu.report therefore needs no change in this parser.
      r.scalars[key] = Unescape(value);
    }
  }
  return r;
}

// The settings of one driver process, which Run turns into flags and environment. The defaults
// describe a plain in-process launch with a static URL, two user arguments and no events, so a
// test sets just what it is about. The expected user arguments are usually read back from this
// struct, which keeps both sides together.
struct DriverRun {
  int launch_class = 0;
  // Replaces the launch by the compatibility test: Run then passes --check and leaves --class out,
  // and the driver's last line carries compatible= instead of result=.
  bool check = false;
  bool force_spawn = false;
  // An empty optional leaves the flag out altogether, which is another case than the value "D"
  // that the update URL tests pass.
  std::optional<std::string> static_url = std::string("http://127.0.0.1:9/static/");
  std::optional<std::string> dynamic_url;
  std::vector<std::string> url_events;
  std::vector<std::string> initial_dynamic;  // NAME=VALUE
  std::vector<std::string> initial_static;
  // The first holds a space and the second starts with a dash, so the expected argument lists
  // would show a lost quoting or an argument taken for a flag.
  std::vector<std::string> user_args = {"user one", "-psn_0_1"};
  // A short name for the installed private JRE, or the full path of a java binary when a JRE of
  // the system is tested. The value comes back as qnstat_jre_name.
  std::string jre = "Mac64JRE";
  // Above zero, the count and plant_target are passed together after --plant-links. At zero both
  // are left out and plant_target has no effect.
  long plant_links = 0;
  std::string plant_target;
  // NAME=VALUE entries for the driver's environment. The Java classes read QTEST_SLEEP_MS,
  // QTEST_EXIT and QTEST_THROW from there, in the driver's own process or in a child that inherits
  // it.
  std::vector<std::string> env;
  std::string cwd;
  std::vector<std::string> hosted;  // APP_NAME MAIN_JAR MAIN_CLASS, or none
};

// What one driver run left behind. At most one of result and compatible is set, by the kind of the
// last log line. Both stay empty when the process ended inside the call, as with System.exit in
// process, so comparing with optional(0) fails there instead of passing on a default value.
struct DriverResult {
  testsupport::ProcessResult process;
  std::optional<int> result;      // what LaunchApplication returned
  std::optional<int> compatible;  // what CheckJreCompatibility returned
  // Compared with the Java side's System.currentTimeMillis, so both are times of the same wall
  // clock in milliseconds. It stays 0 when no last line was found.
  unsigned long long returned_ms = 0;
  int pid = -1;     // the driver's process id
  std::string log;  // standard output: every log line, the driver's last line
};

// Builds the installed layout anew for each test and runs the driver on it. The compiled classes
// are shared by a suite through java_dir_, since starting javac and jar for every test would be
// slow. googletest treats each derived fixture below as a suite of its own, so the set-up for the
// suite runs again for each of them.
class LaunchTest : public ::testing::Test {
 protected:
  // Compiles the three classes into one folder and packs that folder into gu.jar. SetUp copies the
  // jar for each test, and EmptyClassPath uses the unpacked classes folder as its working folder,
  // so both forms have to stay until the suite ends.
  static void SetUpTestSuite() {
    java_dir_ = new TempDir("qlaunch-java");
    const std::string src = *java_dir_ / "src/qtest";
    MakeDirs(src);
    WriteFile(src + "/Gu.java", kJavaSource);
    WriteFile(src + "/Compat72.java", kCompat72Source);
    WriteFile(src + "/Compat1.java", kCompat1Source);
    const std::string classes = *java_dir_ / "classes";
    auto javac = RunProcess({JdkHome() + "/bin/javac", "-d", classes, src + "/Gu.java",
                             src + "/Compat72.java", src + "/Compat1.java"});
    ASSERT_EQ(javac.exit_code, 0) << javac.err;
    // With -C the jar tool changes into the classes folder first, so entries are named
    // qtest/Gu.class and not by the temporary path. The JVM could not find qtest.Gu under any
    // other name.
    auto jar =
        RunProcess({JdkHome() + "/bin/jar", "cf", *java_dir_ / "gu.jar", "-C", classes, "."});
    ASSERT_EQ(jar.exit_code, 0) << jar.err;
  }
  // Clearing the pointer matters because it is shared with the derived suites: the next one sets
  // it again, and a leftover value would point at a deleted folder.
  static void TearDownTestSuite() {
    delete java_dir_;
    java_dir_ = nullptr;
  }

  // Gives the test its own master folder. The name joins the process id and a counter, for example
  // QLaunch4242n0 and then QLaunch4242n1, so that neither tests of one process nor test processes
  // running side by side share an application name. A fatal failure in MakeInstalledJre keeps
  // googletest from running the test body.
  void SetUp() override {
    static std::atomic<int> counter{0};
    app_ = "QLaunch" + std::to_string(getpid()) + "n" + std::to_string(counter++);
    master_ = tmp_ / ("Quillon-" + app_);
    gu_ = master_ + "/" + kGuFolder;
    MakeDirs(gu_ + "/unrestricted");
    // chmod is not subject to the umask, so the folder ends up with exactly this mode on any
    // machine. The launch properties files are expected in here.
    chmod((gu_ + "/unrestricted").c_str(), 0700);
    MakeDirs(master_ + "/QNApps");
    // A copy of its own and not a link: the class-data test rewrites this jar to change the class
    // path, which must not reach the other tests of the suite.
    WriteFile(gu_ + "/gu.jar", ReadFile(*java_dir_ / "gu.jar"));
    MakeInstalledJre();
  }

  // The JRE version folder with a real bin folder (the application's copy of java goes there)
  // and the rest linked to the installed JDK, and its bundle whose Contents/Home links back to
  // it and whose executable is a link to a library of the JRE.
  void MakeInstalledJre(const std::string& jdk = JdkHome()) {
    // The symlink calls below fail when their target name exists. A test that wants another JDK
    // therefore has to remove this folder and the .plugin folder before it calls this again.
    const std::string jre = master_ + "/" + kJreFolder;
    MakeDirs(jre + "/bin");
    // Only the plain java is put here. The application's copy must be missing at first, since
    // AppCopyOfJavaIsMadeOnceAndNotTouchedAgain checks that a launch creates it.
    ASSERT_EQ(symlink((jdk + "/bin/java").c_str(), (jre + "/bin/java").c_str()), 0);
    for (const char* entry : {"lib", "conf"}) {
      ASSERT_EQ(symlink((jdk + "/" + entry).c_str(), (jre + "/" + entry).c_str()), 0);
    }
    // A file of its own, as in an installed JRE: the launch reads the Java version there.
    WriteFile(jre + "/release", ReadFile(jdk + "/release"));
    // The bundle lies beside the JRE folder under the same name with .plugin added. Its Home link
    // is absolute, so it stays valid wherever it is read from.
    const std::string contents = jre + ".plugin/Contents";
    MakeDirs(contents + "/MacOS");
    ASSERT_EQ(symlink(jre.c_str(), (contents + "/Home").c_str()), 0);
    ASSERT_EQ(symlink((jdk + "/lib/libjli.so").c_str(), (contents + "/MacOS/libjli.so").c_str()),
              0);
  }

  std::string LaunchFilePath() const { return gu_ + "/QuillonLaunch"; }
  // One file per JRE folder, without a user id in its name. The record at CheckedOptionsPath, in
  // the same folder, does carry the effective user id.
  std::string LsoPath() const {
    return master_ + "/QNApps/JRE-LastSuccessfulOptions-" + kJreFolder;
  }
  std::string ReportPath() const { return tmp_ / "report.txt"; }
  std::string AppBinaryPath() const { return master_ + "/" + kJreFolder + "/bin/" + kAppBinary; }
  // Named by the effective user id, so each user has an archive folder of their own below a shared
  // master folder. The driver runs with the same id as the test, which is why geteuid here gives
  // the name the launch uses.
  std::string ClassDataFolder() const {
    return master_ + "/QNClassData-" + std::to_string(geteuid());
  }
  std::string CheckedOptionsPath() const {
    return master_ + "/QNApps/JRE-CheckedOptions-" + kJreFolder + "-" + std::to_string(geteuid());
  }
  // The names in the class-data folder: archives and what the JVM is still writing.
  std::vector<std::string> ClassDataEntries() const {
    // A missing folder gives the same empty list as an empty one. The names are sorted because
    // directory_iterator promises no order and tests compare the list of one launch with that of
    // the next.
    std::vector<std::string> names;
    if (!PathExists(ClassDataFolder())) return names;
    for (const auto& e : std::filesystem::directory_iterator(ClassDataFolder())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the driver once and reads its outcome from the log. Flags for the launch come first, then
  // "--", then the user's arguments. The files the launch needs must be written before this call,
  // and the report of an earlier run is not removed here: a test that launches twice unlinks it
  // when it must know that the second run wrote one.
  DriverResult Run(const DriverRun& run) {
    std::vector<std::string> argv = {LAUNCH_DRIVER_BIN, "--master", master_, "--gu",
                                     kGuFolder,         "--jre",    run.jre, "--wrapper",
                                     kWrapperPath};
    if (run.check) {
      argv.push_back("--check");
    } else {
      argv.insert(argv.end(), {"--class", std::to_string(run.launch_class)});
    }
    if (run.static_url) argv.insert(argv.end(), {"--static-url", *run.static_url});
    if (run.dynamic_url) argv.insert(argv.end(), {"--dynamic-url", *run.dynamic_url});
    if (run.force_spawn) argv.push_back("--force-spawn");
    for (const auto& u : run.url_events) argv.insert(argv.end(), {"--url-event", u});
    for (const auto& p : run.initial_dynamic) argv.insert(argv.end(), {"--dyn", p});
    for (const auto& p : run.initial_static) argv.insert(argv.end(), {"--stat", p});
    if (!run.hosted.empty()) {
      argv.push_back("--hosted");
      argv.insert(argv.end(), run.hosted.begin(), run.hosted.end());
    }
    if (run.plant_links > 0) {
      argv.insert(argv.end(), {"--plant-links", std::to_string(run.plant_links), run.plant_target});
    }
    // Ends the driver's own flags, so that a user argument with a leading dash, such as -psn_0_1,
    // is passed on and not read as one of them.
    argv.push_back("--");
    argv.insert(argv.end(), run.user_args.begin(), run.user_args.end());

    testsupport::ProcessOptions options;
    options.env_set = run.env;
    // Without this variable Gu.report has no path to write to, so it is added to every run after
    // the test's own entries.
    options.env_set.push_back("QTEST_REPORT=" + ReportPath());
    // The java command reads CLASSPATH and JDK_JAVA_OPTIONS, and the JVM reads JAVA_TOOL_OPTIONS
    // and _JAVA_OPTIONS. A value set on the build machine would add options or a class path that
    // the exact comparisons do not expect.
    options.env_unset = {"CLASSPATH", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS"};
    options.cwd = run.cwd;
    // Has to stay well above the 10000 ms the launch waits for its option check, since one test
    // lets that wait run out and then still starts the JVM.
    options.timeout_seconds = 90;
    DriverResult d;
    d.process = RunProcess(argv, options);
    d.log = d.process.out;
    int value = 0;
    unsigned long long ms = 0;
    // Searches from the end, because the driver's result is its last line and earlier log text may
    // hold the same mark.
    size_t at = d.log.rfind("[driver] ");
    if (at != std::string::npos) {
      // Three conversions are required, so a line cut short gives no result. "[driver] result=0
      // returned_ms=1700000000000 pid=4321" sets result to 0 and pid to 4321. On a line with
      // compatible= the literal text differs before the first number, so this call converts
      // nothing and the second pattern is tried.
      if (sscanf(d.log.c_str() + at, "[driver] result=%d returned_ms=%llu pid=%d", &value, &ms,
                 &d.pid) == 3) {
        d.result = value;
      } else if (sscanf(d.log.c_str() + at, "[driver] compatible=%d returned_ms=%llu pid=%d",
                        &value, &ms, &d.pid) == 3) {
        d.compatible = value;
      }
      d.returned_ms = ms;
    }
    return d;
  }

  // What every launch must have handed over, whatever the case.
  void ExpectCommonHandOver(const Report& report, const std::vector<std::string>& extra_args,
                            const std::vector<std::string>& user_args) {
    // A fatal assertion leaves this helper but not the test that called it. The test goes on with
    // its remaining checks and is still reported as failed.
    ASSERT_TRUE(report.present);
    ASSERT_FALSE(report.args.empty());
    // The first argument has to be the launch properties file. A hosted application does not get
    // it that way, and the compatibility test has another JRE name, so neither of those tests uses
    // this helper.
    const std::string props_path = report.args[0];
    EXPECT_EQ(props_path.rfind(gu_ + "/unrestricted/QNLaunchProperties-", 0), 0u) << props_path;
    // The order is part of the check: properties file, then the launch file's extra arguments,
    // then the user's. With the defaults that is the path, "--extra", "two words", "user one",
    // "-psn_0_1".
    std::vector<std::string> expected_args = {props_path};
    expected_args.insert(expected_args.end(), extra_args.begin(), extra_args.end());
    expected_args.insert(expected_args.end(), user_args.begin(), user_args.end());
    EXPECT_EQ(report.args, expected_args);

    // Gu.report writes this line when the file splits into an odd number of strings, which means
    // that a key has no value or a separator is surplus.
    EXPECT_EQ(report.scalars.count("odd_strings"), 0u);
    // Comparing with a list of one also rules out a second entry under the same key, which looking
    // for the value alone would not notice.
    EXPECT_EQ(report.Values("qnstat_app_dir"), std::vector<std::string>{gu_});
    EXPECT_EQ(report.Values("qnstat_jre_name"), std::vector<std::string>{"Mac64JRE"});
    EXPECT_EQ(report.Values("qnstat_launched_from_dynprops"),
              std::vector<std::string>{kWrapperPath});

    // The file is the list's bytes without the NUL that would end the last value.
    const std::string bytes = ReadFile(props_path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.back(), '\0');
    // The Java side splits at each NUL. The bytes of k, NUL, v give two strings, while a further
    // NUL at the end would give a third, empty one and an odd count.
    const std::string& last_value = report.props.back().second;
    ASSERT_GE(bytes.size(), last_value.size() + 1);
    // A char added to a string puts the NUL in front, so the last bytes are compared with
    // separator and value together. For the value "D" these are the last two bytes, NUL and D.
    EXPECT_EQ(bytes.substr(bytes.size() - last_value.size() - 1), '\0' + last_value);
  }

  // A static pointer because the set-up for the suite runs before any test object exists. It is
  // owned by SetUpTestSuite and TearDownTestSuite.
  static TempDir* java_dir_;
  TempDir tmp_{"qlaunch"};
  std::string app_, master_, gu_;
};

TempDir* LaunchTest::java_dir_ = nullptr;

// A plain substring search. Expected texts that end with a line feed also fix where the log line
// ends: "Found 2 JVM Options\n" does not match a line that goes on.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// In-process launches: what the GU received for each launch file, LSO file and URL setting.

struct InProcessCase {
  // Also used as the test's name, so it must be unique in the list and made of letters, digits and
  // underscores, as googletest demands of parameter names.
  const char* name;
  LaunchFileFields launch_file;
  std::optional<std::vector<std::string>> lso;  // none: no LSO file
  DriverRun run;
  // Compared as a whole and in order after the class path, the hooks and the class-data options
  // were taken out. An option too many fails as well as a missing one.
  std::vector<std::string> expected_jvm_options;
  std::vector<std::pair<std::string, std::vector<std::string>>> expected_props;  // key, values
  std::vector<std::string> expected_log;
  std::vector<std::string> unexpected_log;
};

// googletest finds this overload through the namespace of the argument's type. Without it, a
// failing case would be printed as raw bytes.
void PrintTo(const InProcessCase& c, std::ostream* os) {
  *os << c.name;
}

// Fills a launch file for the common case. A heap value of 0 is how a case asks for no -Xmx or
// -Xms option. The extra arguments are fixed here, and several tests repeat them as literals in
// what they expect, so a change has to be made in both places.
LaunchFileFields Fields(int version, int max_heap, int initial_heap,
                        std::vector<std::string> jvm_options,
                        std::vector<std::string> class_path = {"gu.jar"}) {
  LaunchFileFields f;
  f.version = version;
  f.max_heap_mb = max_heap;
  f.initial_heap_mb = initial_heap;
  f.jvm_options = std::move(jvm_options);
  f.class_path = std::move(class_path);
  f.extra_args = {"--extra", "two words"};
  return f;
}

// Replaces the default static URL too: passing nullopt means that no --static-url flag is given,
// not that the default stays.
DriverRun Urls(std::optional<std::string> static_url, std::optional<std::string> dynamic_url,
               std::vector<std::string> events = {}) {
  DriverRun r;
  r.static_url = std::move(static_url);
  r.dynamic_url = std::move(dynamic_url);
  r.url_events = std::move(events);
  return r;
}

// The plain -D options around -Xss2m let the tests see the order as well as the content. All three
// are options the JVM accepts, so sets that fall back to this list can start.
const std::vector<std::string> kAppOptions = {"-Dqtest.one=1", "-Xss2m", "-Dqtest.three=3"};
// An LSO entry long enough to be logged cut to its first 99 characters.
const std::string kLongLsoEntry = "-Dqtest.long=" + std::string(100, 'L');

// Each entry joins a launch file, an LSO file or none, and the driver's settings with the options,
// properties and log texts they must lead to. Read together, the cases fix that memory options
// come first and that a non-empty LSO file takes the place of the application's options, while an
// empty one leaves them.
std::vector<InProcessCase> InProcessCases() {
  std::vector<InProcessCase> cases;
  // The count property covers the LSO entries alone: four options reach the JVM, but
  // qnstat_jvm_options_count is 2 because -Xmx96m and -Xms16m come from the memory fields.
  cases.push_back({"Version2TakesMemoryAndLsoOptionsOnly",
                   Fields(2, 96, 16, {}),
                   std::vector<std::string>{"-Dqtest.lso=a", "-Xss1m"},
                   DriverRun{},
                   {"-Xmx96m", "-Xms16m", "-Dqtest.lso=a", "-Xss1m"},
                   {{"qnstat_jvm_options_count", {"2"}},
                    {"qnstat_jvm_options_0", {"-Dqtest.lso=a"}},
                    {"qnstat_jvm_options_1", {"-Xss1m"}}},
                   {"[Extractor] JRE LSO file exists\n", "[Extractor] Found 2 JVM Options\n"},
                   {"Read JRE compatibility class", "Additional JRE option count"}});
  // Both heap fields are 0, so no memory option precedes the application's own. Without an LSO
  // file the count property must be absent, which differs from the value 0 in the case with an
  // empty LSO file.
  cases.push_back({"Version5WithoutLsoUsesTheApplicationsOptionsInOrder",
                   Fields(5, 0, 0, kAppOptions),
                   std::nullopt,
                   DriverRun{},
                   kAppOptions,
                   {{"qnstat_jvm_options_count", {}}},
                   {"JRE LSO file does not exist", "[Extractor] Added option -Xss2m\n",
                    "[Extractor] jvmArgCount:0 emptyArgs:0 so addToJVM:1\n"},
                   {"Skipping option"}});
  // The long entry has 13 + 100 = 113 characters. The log shows the first 99, that is the 13 of
  // the name and 86 letters L, followed by three dots, whereas the JVM option and the launch
  // property must hold all 113.
  cases.push_back(
      {"LsoEntriesReplaceTheApplicationsOptions",
       Fields(5, 64, 0, kAppOptions),
       std::vector<std::string>{"-Dqtest.lso=first", kLongLsoEntry},
       DriverRun{},
       {"-Xmx64m", "-Dqtest.lso=first", kLongLsoEntry},
       {{"qnstat_jvm_options_count", {"2"}},
        {"qnstat_jvm_options_0", {"-Dqtest.lso=first"}},
        {"qnstat_jvm_options_1", {kLongLsoEntry}}},
       {"[Extractor] Launch Prop: jvm_options_0 = -Dqtest.lso=first\n",
        "[Extractor] Launch Prop: jvm_options_1 = " + kLongLsoEntry.substr(0, 99) + "...\n",
        "[Extractor] jvmArgCount:3 emptyArgs:1 so addToJVM:0\n",
        "[Extractor] Skipping option -Dqtest.one=1\n", "[Extractor] Skipping option -Xss2m\n",
        "[Extractor] Skipping option -Dqtest.three=3\n"},
       {"Added option"}});
  // An empty list here still writes an LSO file, one that holds no entries. The launch must report
  // the count 0 and yet use the application's options.
  cases.push_back({"LsoCountZeroKeepsTheApplicationsOptions",
                   Fields(6, 64, 32, kAppOptions),
                   std::vector<std::string>{},
                   DriverRun{},
                   {"-Xmx64m", "-Xms32m", "-Dqtest.one=1", "-Xss2m", "-Dqtest.three=3"},
                   {{"qnstat_jvm_options_count", {"0"}}, {"qnstat_jvm_options_0", {}}},
                   {"[Extractor] Found 0 JVM Options\n", "[Extractor] Added option -Xss2m\n"},
                   {"Skipping option"}});
  // The list the tail reading made holds update_url without the final slash; the launch adds
  // the chosen URL with it.
  {
    // Two values are expected for each key: the one given in the initial list and the one the
    // launch adds after it. The final slash tells the two dynamic ones apart and so proves their
    // order.
    DriverRun run = Urls("D", "http://127.0.0.1:9/dyn/");
    run.initial_dynamic = {"update_url=http://127.0.0.1:9/dyn"};
    run.initial_static = {"update_url=D"};
    cases.push_back({"StaticDWithDynamicUrlAddsBoth",
                     Fields(5, 0, 0, {}),
                     std::nullopt,
                     run,
                     {},
                     {{"qnstat_update_url", {"D", "D"}},
                      {"qndyna_update_url", {"http://127.0.0.1:9/dyn", "http://127.0.0.1:9/dyn/"}}},
                     {},
                     {}});
  }
  {
    // As no dynamic URL is given, the dynamic property must be missing altogether and not be
    // present with an empty value.
    DriverRun run = Urls("D", std::nullopt);
    run.initial_static = {"update_url=D"};
    cases.push_back({"StaticDWithoutDynamicUrlAddsOnlyTheStaticOne",
                     Fields(5, 0, 0, {}),
                     std::nullopt,
                     run,
                     {},
                     {{"qnstat_update_url", {"D", "D"}}, {"qndyna_update_url", {}}},
                     {},
                     {}});
  }
  // No initial list is given here, so the static URL appears once and not twice as in the cases
  // with D.
  cases.push_back({"StaticUrlIgnoresADynamicOne",
                   Fields(5, 0, 0, {}),
                   std::nullopt,
                   Urls("http://127.0.0.1:9/s/", "http://127.0.0.1:9/dyn/"),
                   {},
                   {{"qnstat_update_url", {"http://127.0.0.1:9/s/"}}, {"qndyna_update_url", {}}},
                   {},
                   {}});
  // The second event carries a query with =, & and %20. It must arrive byte for byte, neither
  // decoded nor cut, and the first event must leave no entry behind.
  cases.push_back(
      {"UrlRequestAfterEventsHoldsTheLatest",
       Fields(5, 0, 0, {}),
       std::nullopt,
       Urls("http://127.0.0.1:9/s/", std::nullopt, {"qtest://first", "qtest://second?a=1&b=%20"}),
       {},
       {{"qndyna_url_req", {"qtest://second?a=1&b=%20"}}},
       {"[Extractor] Setting URL request dynamic property to 'qtest://second?a=1&b=%20'\n"},
       {}});
  return cases;
}

class InProcessLaunch : public LaunchTest, public ::testing::WithParamInterface<InProcessCase> {};

TEST_P(InProcessLaunch, HandsOverWhatTheLaunchFileAndLsoFileSay) {
  const InProcessCase& c = GetParam();
  // A fatal assertion inside a helper returns from the helper alone. The macro ends the test as
  // well, so no launch runs on a file that was not written properly.
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), c.launch_file));
  // An optional that holds an empty list writes a file with no entries, while an empty optional
  // writes no file. The cases depend on this difference.
  if (c.lso) WriteLsoFile(LsoPath(), *c.lso);

  DriverResult d = Run(c.run);
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;

  // In process: the GU ran inside the driver, through the JNI launch.
  EXPECT_EQ(report.scalars["pid"], std::to_string(d.pid));
  // The log texts back up the comparison of process ids: the JNI path was taken, and no spawn was
  // even tried first.
  EXPECT_TRUE(Contains(d.log, "JNI Launch")) << d.log;
  EXPECT_FALSE(Contains(d.log, "Attempting spawn launch")) << d.log;

  ExpectCommonHandOver(report, c.launch_file.extra_args, c.run.user_args);
  EXPECT_EQ(report.OptionsWithoutClassPath(), c.expected_jvm_options);
  // However many URL events came in, the request property is there once, or not at all when there
  // was no event.
  EXPECT_EQ(report.Values("qndyna_url_req").size(), c.run.url_events.empty() ? 0u : 1u);
  for (const auto& [key, values] : c.expected_props) {
    EXPECT_EQ(report.Values(key), values) << key;
  }
  for (const auto& line : c.expected_log) EXPECT_TRUE(Contains(d.log, line)) << line << d.log;
  for (const auto& line : c.unexpected_log) EXPECT_FALSE(Contains(d.log, line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Cases, InProcessLaunch, ::testing::ValuesIn(InProcessCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Class path, spawning and the application's copy of java.

struct ClassPathCase {
  // Used for two suites that run the same test in process and spawned, this one and
  // Utf16Arguments.
  const char* name;
  bool force_spawn;
};

void PrintTo(const ClassPathCase& c, std::ostream* os) {
  *os << c.name;
}

class EmptyClassPath : public LaunchTest, public ::testing::WithParamInterface<ClassPathCase> {};

TEST_P(EmptyClassPath, GivesNoClassPathOption) {
  // The second empty list replaces the default class path of gu.jar, so neither options nor class
  // path are in the file.
  LaunchFileFields f = Fields(5, 0, 0, {}, {});
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), f));
  DriverRun run;
  run.force_spawn = GetParam().force_spawn;
  // Without a class path the JVM looks in the working folder.
  run.cwd = *java_dir_ / "classes";
  DriverResult d = Run(run);
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;
  // The unfiltered option list is searched here, because OptionsWithoutClassPath would hide the
  // very option whose absence is tested.
  for (const auto& a : report.jvm_args) EXPECT_NE(a.rfind("-Djava.class.path", 0), 0u) << a;
  EXPECT_FALSE(Contains(d.log, "ClassPath 0"));
  if (GetParam().force_spawn) {
    ASSERT_FALSE(report.cmd_args.empty());
    EXPECT_EQ(std::find(report.cmd_args.begin(), report.cmd_args.end(), "-cp"),
              report.cmd_args.end());
    // The raw command line is used on purpose. With the main class as its first entry, there is
    // also no class-data option in front of it.
    EXPECT_EQ(report.cmd_args[0], "qtest.Gu");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyClassPath,
                         ::testing::Values(ClassPathCase{"InProcess", false},
                                           ClassPathCase{"Spawned", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The spawned launch is waited for, so that the run ends with what the Java program ended with.
TEST_F(LaunchTest, ForceSpawnStartsTheApplicationsJavaAndWaitsForIt) {
  // A heap of 80 adds -Xmx80m in front of the three application options, which gives the four JVM
  // options counted at the end of this test.
  LaunchFileFields f = Fields(5, 80, 0, kAppOptions);
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), f));
  DriverRun run;
  run.force_spawn = true;
  // The child sleeps between start_ms and end_ms. A driver that did not wait would return long
  // before end_ms, so the later comparison of times has a margin of about 1500 ms.
  run.env = {"QTEST_SLEEP_MS=1500"};
  DriverResult d = Run(run);
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  EXPECT_EQ(d.process.exit_code, 0);
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;

  EXPECT_FALSE(Contains(d.log, "JNI Launch")) << d.log;
  EXPECT_TRUE(Contains(d.log, "[Extractor] Attempting spawn launch\n"));
  EXPECT_TRUE(Contains(d.log, "[BundleLoader]")) << "the JRE bundle is loaded all the same";
  // The driver returned only once the child had ended.
  EXPECT_GE(d.returned_ms, std::stoull(report.scalars["end_ms"]));
  // The child reads the driver's state from /proc after its sleep. S is interruptible sleep, the
  // state of a process blocked in a wait for its child; a driver that had already ended would give
  // "gone" or another letter.
  EXPECT_EQ(report.scalars["driver_state"], "S") << "the driver waited for its child";

  EXPECT_EQ(report.scalars["command"], AppBinaryPath());
  ExpectCommonHandOver(report, f.extra_args, run.user_args);
  std::vector<std::string> expected = {"-Xmx80m", "-Dqtest.one=1", "-Xss2m",  "-Dqtest.three=3",
                                       "-cp",     gu_ + "/gu.jar", "qtest.Gu"};
  // The program's arguments are taken from the report because the properties file has a new name
  // at each launch. ExpectCommonHandOver has already checked them, so what remains to be tested
  // here is their place on the command line.
  expected.insert(expected.end(), report.args.begin(), report.args.end());
  EXPECT_EQ(report.CommandWithoutClassData(), expected);
  // The first four entries of the command are the JVM options. The JVM itself must have seen just
  // these, apart from the class path and the class-data options.
  EXPECT_EQ(report.OptionsWithoutClassPath(),
            std::vector<std::string>(expected.begin(), expected.begin() + 4));
}

TEST_F(LaunchTest, AppCopyOfJavaIsMadeOnceAndNotTouchedAgain) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, {})));
  // The precondition for the word "made" in the test's name: without this check a copy already
  // lying there would pass for one the launch had created.
  ASSERT_FALSE(PathExists(AppBinaryPath()));
  DriverResult first = Run(DriverRun{});
  ASSERT_EQ(first.result, std::optional<int>(0)) << first.log;

  struct stat st;
  // lstat does not follow links, so a link to java would fail the check for a regular file
  // although its content would be the same.
  ASSERT_EQ(lstat(AppBinaryPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(AppBinaryPath()), ReadFile(JdkHome() + "/bin/java"));

  // Mark the copy so that a second copy or mode change would show.
  ASSERT_EQ(chmod(AppBinaryPath().c_str(), 0700), 0);
  // Bytes added after the end of an executable do not keep it from running, so the second launch
  // still works. A fresh copy of java would be six bytes shorter and have the mode 0755 instead of
  // 0700.
  WriteFile(AppBinaryPath(), ReadFile(AppBinaryPath()) + "marker");
  ASSERT_EQ(chmod(AppBinaryPath().c_str(), 0700), 0);
  ASSERT_EQ(lstat(AppBinaryPath().c_str(), &st), 0);
  // Taken after the last change the test itself makes, so any difference found later comes from
  // the second launch.
  const auto before = st;

  // Removes the first launch's report; otherwise the check below could be met by the old file.
  unlink(ReportPath().c_str());
  DriverResult second = Run(DriverRun{});
  ASSERT_EQ(second.result, std::optional<int>(0)) << second.log;
  EXPECT_TRUE(ReadReport(ReportPath()).present);
  ASSERT_EQ(lstat(AppBinaryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, before.st_mode);
  // The inode shows a file that was replaced by another of the same name, and the modification
  // time to the nanosecond shows one rewritten in place. Size and mode alone would miss a rewrite
  // with equal content.
  EXPECT_EQ(st.st_ino, before.st_ino);
  EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(st.st_size, before.st_size);
}

TEST_F(LaunchTest, PlantedLinkAtTheNextPropertiesNameIsNotFollowed) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, {})));
  // Serves as the target of the links. If the launch wrote through one of them, this text would be
  // replaced by launch properties.
  const std::string victim = tmp_ / "victim";
  WriteFile(victim, "keep me");
  DriverRun run;
  // Links at every name of the next 300 ms that the time and the folder's entry count give: the
  // run's own name is drawn at random and meets none of them.
  run.plant_links = 300;
  run.plant_target = victim;
  DriverResult d = Run(run);
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  EXPECT_EQ(ReadFile(victim), "keep me");
  // A retry line would mean that the launch met a name already taken. Its absence shows that the
  // name used was free at the first attempt.
  EXPECT_FALSE(Contains(d.log, "[Retry] Writing launch properties to ")) << d.log;

  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;
  struct stat st;
  // The path comes from the report, so this looks at the very file the Java program opened. lstat
  // would show a link as a link.
  ASSERT_EQ(lstat(report.args[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the GU read its properties from a file of its own";
  ExpectCommonHandOver(report, {"--extra", "two words"}, run.user_args);
}

// ---------------------------------------------------------------------------------------------
// The compatibility test: a child of the candidate java, waited for.

struct CompatCase {
  const char* name;
  const char* compat_class;
  // expected_compatible is the answer of CheckJreCompatibility, 1 or 0, while status is the exit
  // status of the child. Status 72 has to give 1 and status 1 has to give 0.
  int expected_compatible;
  int status;
};

void PrintTo(const CompatCase& c, std::ostream* os) {
  *os << c.name;
}

class CompatibilityCheck : public LaunchTest, public ::testing::WithParamInterface<CompatCase> {};

TEST_P(CompatibilityCheck, IsTrueExactlyForStatus72) {
  LaunchFileFields f = Fields(3, 48, 0, {});
  // Names the class whose exit status decides. Both classes write a report before they exit, so
  // the test can look at the child's command line in either case.
  f.compat_class = GetParam().compat_class;
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), f));
  // Written for the private JRE so that there is something to be ignored: the option must not show
  // up in the child's list, since this check runs with the JDK's own java.
  WriteLsoFile(LsoPath(), {"-Dqtest.lso=never"});
  DriverRun run;
  run.check = true;
  // A path instead of a name stands for a JRE outside the master folder. The report must then show
  // this same binary as the command, so no application copy is used for the check.
  run.jre = JdkHome() + "/bin/java";
  DriverResult d = Run(run);
  ASSERT_EQ(d.compatible, std::optional<int>(GetParam().expected_compatible))
      << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;

  EXPECT_EQ(report.scalars["command"], JdkHome() + "/bin/java");
  ASSERT_FALSE(report.args.empty());
  EXPECT_EQ(report.args[0].rfind(gu_ + "/unrestricted/QNLaunchProperties-", 0), 0u);
  // The first argument is left out of this comparison because the properties file's name is
  // different each time; its folder and prefix were checked just before.
  EXPECT_EQ(std::vector<std::string>(report.args.begin() + 1, report.args.end()),
            (std::vector<std::string>{"--extra", "two words", "user one", "-psn_0_1"}));
  // No LSO file for a system JRE; only the memory option.
  EXPECT_EQ(report.jvm_args, std::vector<std::string>{"-Xmx48m"});
  EXPECT_EQ(report.Values("qnstat_jre_name"), std::vector<std::string>{run.jre});
  EXPECT_TRUE(Contains(d.log, "Not a private JRE (no need to check for LSO file)"));
  EXPECT_TRUE(Contains(d.log, "[Spawner] Spawn call done pid:"));
  // Every nonzero result shows the failure block, 72 included.
  EXPECT_TRUE(Contains(d.log, "[ERROR] Attempt to launch app failed with return code " +
                                  std::to_string(GetParam().status) + "!"))
      << d.log;
  EXPECT_TRUE(Contains(d.log, "***************************\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompatibilityCheck,
                         ::testing::Values(CompatCase{"Exit72", "qtest.Compat72", 1, 72},
                                           CompatCase{"Exit1", "qtest.Compat1", 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The status the launch ends with, as the `java` command gives it: 0 when main returned, the
// program's own with System.exit, 1 when main threw or nothing could be started.

struct StatusCase {
  const char* name;
  bool force_spawn;
  std::vector<std::string> env;  // QTEST_EXIT=<n>, QTEST_THROW=1
  std::string main_class;
  std::string app_name;
  // The driver's exit status and the value LaunchApplication returned are kept apart because they
  // need not both exist: a System.exit in process gives the first and not the second.
  int status;                 // the driver's exit status
  std::optional<int> result;  // what LaunchApplication returned; none: the process ended inside
  // Says whether a report is expected. It is false when the main class does not exist, since no
  // Java code of the test can run then.
  bool gu_ran;
  std::vector<std::string> log;
  std::vector<std::string> not_in_log;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

// The in-process System.exit(7) case expects no result at all, because the process ends inside the
// call and the driver prints no last line; the spawned one gets 7 back as a value. With the class
// qtest.Missing the lookup in process fails first, then a child is tried, which ends with 1. An
// empty app_name makes that child the JRE's bin/java instead of the application's copy.
std::vector<StatusCase> StatusCases() {
  // Shared by expected and forbidden texts: cases that must stay in process list it under
  // not_in_log, and cases with a child list it under log.
  const std::string spawn = "[Extractor] Attempting spawn launch\n";
  return {
      {"MainReturns",
       false,
       {},
       "qtest.Gu",
       kAppBinary,
       0,
       0,
       true,
       {"[Extractor] Return code for JNI launch was 0\n"},
       {spawn}},
      {"MainThrows",
       false,
       {"QTEST_THROW=1"},
       "qtest.Gu",
       kAppBinary,
       1,
       1,
       true,
       {"[JNILauncher] main ended with an exception\n",
        "[Extractor] The Java program's main ended with an exception\n"},
       {spawn}},
      {"SystemExitInProcess",
       false,
       {"QTEST_EXIT=7"},
       "qtest.Gu",
       kAppBinary,
       7,
       std::nullopt,
       true,
       {"[JNILaunch] The Java program ends the process with status 7\n"},
       {spawn}},
      {"MissingClassFallsBackToAChildThatFails",
       false,
       {},
       "qtest.Missing",
       kAppBinary,
       1,
       1,
       false,
       {"[JNILauncher] Searching for clazz failed!\n", spawn,
        "[ERROR] Attempt to launch app failed with return code 1!"},
       {}},
      {"WithoutAnAppNameTheChildIsTheJresJava",
       false,
       {},
       "qtest.Missing",
       "",
       1,
       1,
       false,
       {"[Extractor] The launch file names no application binary (''): using ", spawn,
        "/Quillon-Mac64JRE-1-complete/bin/java\n"},
       {"[Spawner] Error - ret:"}},
      {"SpawnedMainThrows",
       true,
       {"QTEST_THROW=1"},
       "qtest.Gu",
       kAppBinary,
       1,
       1,
       true,
       {spawn, "[ERROR] Attempt to launch app failed with return code 1!"},
       {}},
      {"SpawnedSystemExit",
       true,
       {"QTEST_EXIT=7"},
       "qtest.Gu",
       kAppBinary,
       7,
       7,
       true,
       {spawn, "[ERROR] Attempt to launch app failed with return code 7!"},
       {}},
  };
}

class LaunchStatus : public LaunchTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(LaunchStatus, IsWhatTheJavaProgramEndedWith) {
  const StatusCase& c = GetParam();
  LaunchFileFields f = Fields(5, 0, 0, {});
  f.main_class = c.main_class;
  f.app_name = c.app_name;
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), f));
  DriverRun run;
  run.force_spawn = c.force_spawn;
  run.env = c.env;
  DriverResult d = Run(run);
  EXPECT_EQ(d.process.exit_code, c.status) << d.log << d.process.err;
  // Two empty optionals compare equal, so the in-process System.exit case also checks that the
  // driver printed no result line.
  EXPECT_EQ(d.result, c.result) << d.log;
  EXPECT_EQ(ReadReport(ReportPath()).present, c.gu_ran) << d.log;
  for (const auto& line : c.log) EXPECT_TRUE(Contains(d.log, line)) << line << d.log;
  for (const auto& line : c.not_in_log) EXPECT_FALSE(Contains(d.log, line)) << line << d.log;
  // This message comes from the java command, not from the JNI launch. Finding it on standard
  // error shows that the fallback child really ran and failed over the missing class.
  if (!c.gu_ran) {
    EXPECT_TRUE(Contains(d.process.err, "Could not find or load main class qtest.Missing"))
        << d.process.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchStatus, ::testing::ValuesIn(StatusCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A child whose command line a spawn cannot take whole is not started without its end (the
// main class and the launch properties file would be the first to go).
TEST_F(LaunchTest, ASpawnTooLongForTheSpawnerIsRefusedNotCut) {
  // 600 options already pass the limit of 499. With -cp, its path, the main class and five program
  // arguments there are 608 entries, before the java binary and any class-data options, so the
  // pattern below fixes the leading 6 and leaves the other two digits open.
  std::vector<std::string> options;
  for (int i = 0; i < 600; ++i) options.push_back("-Dqtest.n" + std::to_string(i) + "=1");
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, options)));
  DriverRun run;
  run.force_spawn = true;
  DriverResult d = Run(run);
  EXPECT_EQ(d.result, std::optional<int>(-1)) << d.log;
  EXPECT_EQ(d.process.exit_code, 1);
  EXPECT_TRUE(
      std::regex_search(d.log, std::regex("\\[Extractor\\] The child's command line has 6\\d\\d "
                                          "entries, more than the 499 a spawned launch "
                                          "takes: not starting it\n")))
      << d.log;
  // The refusal must come before the spawner is created. Together with the missing report this
  // shows that no child was started with a shortened command line.
  EXPECT_FALSE(Contains(d.log, "[Spawner] Creating spawner"));
  EXPECT_FALSE(ReadReport(ReportPath()).present);
}

// ---------------------------------------------------------------------------------------------
// What reaches the Java side is what was given.

class Utf16Arguments : public LaunchTest, public ::testing::WithParamInterface<ClassPathCase> {};

// Both ways are tested because they convert differently: in process the strings pass through JNI,
// spawned they pass as bytes of a command line that the child's JVM decodes.
TEST_P(Utf16Arguments, CharactersOutsideTheBmpArriveUnchanged) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, {})));
  DriverRun run;
  run.force_spawn = GetParam().force_spawn;
  // The first and the last argument hold characters of four UTF-8 bytes, which Java stores as two
  // chars each; the last one has two such characters in a row. JNI's NewStringUTF expects modified
  // UTF-8, where these are coded differently, so passing the bytes straight to it would not keep
  // them. The middle one is a two-byte character within the BMP.
  run.user_args = {"\xF0\x9F\x98\x80 smile.txt", "caf\xC3\xA9", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"};
  DriverResult d = Run(run);
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;
  ExpectCommonHandOver(report, {"--extra", "two words"}, run.user_args);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf16Arguments,
                         ::testing::Values(ClassPathCase{"InProcess", false},
                                           ClassPathCase{"Spawned", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file is 26 bytes long: 2 for the count and its NUL, and 12 for each of the two entries with
// theirs. The length is passed explicitly because a string made from the literal alone would end
// at the first NUL.
TEST_F(LaunchTest, JvmOptionsCountIsWhatTheLsoFileHolds) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, kAppOptions)));
  // The file announces five entries and holds two.
  WriteFile(LsoPath(), std::string("5\0-Dqtest.a=1\0-Dqtest.b=2\0", 26));
  DriverResult d = Run(DriverRun{});
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;
  // The property must hold the number of entries found, 2, and not the announced 5. A reader that
  // loops up to the count would otherwise ask for entries 2 to 4, which do not exist.
  EXPECT_EQ(report.Values("qnstat_jvm_options_count"), std::vector<std::string>{"2"});
  EXPECT_EQ(report.Values("qnstat_jvm_options_1"), std::vector<std::string>{"-Dqtest.b=2"});
  EXPECT_TRUE(report.Values("qnstat_jvm_options_2").empty());
  EXPECT_EQ(report.OptionsWithoutClassPath(),
            (std::vector<std::string>{"-Dqtest.a=1", "-Dqtest.b=2"}));
  // The log keeps both numbers: the announced count first, and then the line that says where the
  // file ended.
  EXPECT_TRUE(Contains(d.log, "[Extractor] Found 5 JVM Options\n"));
  EXPECT_TRUE(Contains(d.log, "[Extractor] LSO file ends after 2 of 5 entries\n")) << d.log;
}

// ---------------------------------------------------------------------------------------------
// Options the JVM refuses while it is being created would end the process there; they are
// tried with the JRE's java first, once per set, and a refused set gives way.

struct RefusedCase {
  const char* name;
  std::vector<std::string> lso;  // empty: no LSO file
  int max_heap_mb;
  // The complete set as it is tried and logged, the memory option included, and not just the one
  // option at fault.
  std::vector<std::string> refused;  // the set the JVM refuses
  // What the JVM got in the end. It is empty when there is no other set to fall back to.
  std::vector<std::string> launched;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

// Writes a set the way the launch's log does, so that whole log lines can be compared: -Xmx64m and
// -Dqtest.one=1 become "-Xmx64m -Dqtest.one=1", and no options at all become "(none)".
std::string Spaced(const std::vector<std::string>& options) {
  std::string text;
  for (const auto& o : options) text += (text.empty() ? "" : " ") + o;
  return text.empty() ? "(none)" : text;
}

class RefusedOptions : public LaunchTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOptions, GiveWayAndTheGuStillStartsInProcess) {
  const RefusedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(
      WriteLaunchFile(LaunchFilePath(), Fields(5, c.max_heap_mb, 0, kAppOptions)));
  if (!c.lso.empty()) WriteLsoFile(LsoPath(), c.lso);
  // The same installation is launched twice. The first launch has to run the check and record its
  // outcome; the second has to reach the same options from the record, without starting java
  // -version for the refused set again.
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch == 0 ? "first launch" : "second launch");
    unlink(ReportPath().c_str());
    DriverResult d = Run(DriverRun{});
    ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
    EXPECT_EQ(d.process.exit_code, 0);
    Report report = ReadReport(ReportPath());
    ASSERT_TRUE(report.present) << d.log;
    // Equal process ids show that the refusal did not push the launch onto the spawned path: the
    // JVM was created in the driver with the remaining options.
    EXPECT_EQ(report.scalars["pid"], std::to_string(d.pid)) << "in process";
    EXPECT_EQ(report.OptionsWithoutClassPath(), c.launched);
    EXPECT_TRUE(Contains(d.log, "[Extractor] Dropping the JVM options the JRE refuses (" +
                                    Spaced(c.refused) + "); launching with "))
        << d.log;
    if (launch == 0) {
      EXPECT_TRUE(Contains(d.log, "[Extractor] The JVM refuses these options (checked in "));
      EXPECT_TRUE(Contains(d.log, "[Extractor] Checking the JVM options with " + master_ + "/" +
                                      kJreFolder + "/bin/java -version: " + Spaced(c.refused)))
          << d.log;
    } else {
      EXPECT_FALSE(Contains(d.log, "[Extractor] Checking the JVM options")) << "checked once";
      EXPECT_TRUE(Contains(
          d.log, "[Extractor] Checked before: the JVM refuses them (" + Spaced(c.refused) + ")\n"))
          << d.log;
    }
  }
  // The record decides which options later launches use, so it has to be a regular file of this
  // user that others can neither read nor write. ARecordOpenToOthersIsNotBelieved covers what
  // happens when that no longer holds.
  struct stat st;
  ASSERT_EQ(lstat(CheckedOptionsPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

// The fallback goes from the LSO entries to the application's own options. In the agent case
// -Xmx64m is in both sets, because the memory option belongs to the launch file and is kept. In
// the last case the memory option itself is what cannot work and there is no LSO set to drop
// first, so the JVM starts without options.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOptions,
    ::testing::Values(
        RefusedCase{"HeapTooLargeToReserve", {"-Xmx999999g"}, 0, {"-Xmx999999g"}, kAppOptions},
        RefusedCase{"HeapTooSmall",
                    {"-Dqtest.lso=1", "-Xmx1k"},
                    0,
                    {"-Dqtest.lso=1", "-Xmx1k"},
                    kAppOptions},
        RefusedCase{"AgentThatDoesNotExist",
                    {"-javaagent:/nonexistent/qtest-agent.jar"},
                    64,
                    {"-Xmx64m", "-javaagent:/nonexistent/qtest-agent.jar"},
                    {"-Xmx64m", "-Dqtest.one=1", "-Xss2m", "-Dqtest.three=3"}},
        // The launch file's own memory field: no other set of its own, so none at all.
        RefusedCase{"TheLaunchFilesOwnHeap",
                    {},
                    1,
                    {"-Xmx1m", "-Dqtest.one=1", "-Xss2m", "-Dqtest.three=3"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An application the GU hosts is started in its place, as java -cp would start it: the launch
// file's arguments and the user's (no launch properties file among them), its jars as the class
// path, sun.java.command naming it; the launch properties, the folder and the URL request reach
// it as system properties, and $APPDIR in its options and arguments is its folder. The spawned
// fallback gives the same.
TEST_F(LaunchTest, AHostedApplicationStartsInTheGusPlace) {
  // The application's version folder lies beside the GU's in the master folder. Both jars are
  // copies of gu.jar, so the hosted main class can be qtest.Gu and writes the same kind of report
  // as a GU does.
  const std::string app_folder = master_ + "/Quillon-" + app_ + "-1-complete";
  MakeDirs(app_folder);
  WriteFile(app_folder + "/app.jar", ReadFile(*java_dir_ / "gu.jar"));
  WriteFile(app_folder + "/other.jar", ReadFile(*java_dir_ / "gu.jar"));
  // $APPDIR is written literally into the option and the argument below. The launch has to replace
  // it, and the expected values hold the real folder.
  LaunchFileFields fields = Fields(5, 0, 0, {"-Dqtest.dir=$APPDIR"});
  fields.extra_args = {"$APPDIR/data", "plain"};
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), fields));
  for (bool spawned : {false, true}) {
    SCOPED_TRACE(spawned ? "spawned" : "in process");
    // The loop launches twice with one report path, so the in-process report must be gone before
    // the spawned run is judged.
    unlink(ReportPath().c_str());
    DriverRun run;
    run.hosted = {app_, "app.jar", "qtest.Gu"};
    run.url_events = {"qtest://opened"};
    run.force_spawn = spawned;
    DriverResult d = Run(run);
    ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
    Report report = ReadReport(ReportPath());
    ASSERT_TRUE(report.present) << d.log;
    // One comparison for both rounds: the ids must be equal in process and must differ when a
    // child was started.
    EXPECT_EQ(report.scalars["pid"] == std::to_string(d.pid), !spawned);
    // No properties file comes first here, unlike with a GU. Gu.report finds the file by the
    // system property instead, which is how the check of qndyna_url_req further down can still
    // work.
    const std::vector<std::string> args = {app_folder + "/data", "plain", "user one", "-psn_0_1"};
    EXPECT_EQ(report.args, args);
    // The JVM's command text is the main class and the arguments joined by single blanks, without
    // quotes, so "user one" appears in it as two words.
    std::string command = "qtest.Gu";
    for (const std::string& arg : args) command += " " + arg;
    EXPECT_EQ(report.scalars["sys_sun.java.command"], command);
    EXPECT_EQ(report.scalars["sys_java.class.path"],
              app_folder + "/app.jar:" + app_folder + "/other.jar");
    EXPECT_EQ(report.scalars["sys_quillon.app.dir"], app_folder);
    EXPECT_EQ(report.scalars["sys_quillon.url_req"], "qtest://opened");
    EXPECT_EQ(report.scalars["sys_quillon.launch.properties"].rfind(
                  gu_ + "/unrestricted/QNLaunchProperties-", 0),
              0u);
    EXPECT_EQ(report.Values("qndyna_url_req"), std::vector<std::string>{"qtest://opened"});
    // The launch file's own option comes first, then the three the launch adds. The properties
    // path is taken from the report since its name is not known beforehand, so this checks that
    // option and property agree.
    EXPECT_EQ(report.OptionsWithoutClassPath(),
              (std::vector<std::string>{
                  "-Dqtest.dir=" + app_folder, "-Dquillon.app.dir=" + app_folder,
                  "-Dquillon.launch.properties=" + report.scalars["sys_quillon.launch.properties"],
                  "-Dquillon.url_req=qtest://opened"}));
  }
}

// A check that does not end in its time (here a JVM told to wait for a debugger) tells nothing:
// the launch goes on in process without that set, and nothing is recorded of it, so a set that
// might end the process is never taken as working.
TEST_F(LaunchTest, OptionsWhoseCheckDoesNotEndAreLeftOutAndNotRecorded) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, kAppOptions)));
  // suspend=y makes the JVM stop at start until a debugger connects, which never happens here, and
  // port 0 lets the system choose a free port. The set is therefore neither accepted nor refused
  // when the time runs out.
  const std::string waits =
      "-agentlib:jdwp=transport=dt_socket,server=y,suspend=y,address=127.0.0.1:0";
  WriteLsoFile(LsoPath(), {waits});
  DriverResult d = Run(DriverRun{});
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;
  EXPECT_EQ(report.scalars["pid"], std::to_string(d.pid)) << "in process";
  // The application's options take the place of the set that could not be checked, just as they do
  // for a refused one.
  EXPECT_EQ(report.OptionsWithoutClassPath(), kAppOptions);
  EXPECT_TRUE(Contains(d.log,
                       "[Extractor] The JVM option check did not end within 10000 ms: these "
                       "options are left out of this launch\n"))
      << d.log;
  EXPECT_TRUE(Contains(d.log,
                       "[Extractor] Dropping the JVM options that could not be checked in "
                       "time (" +
                           waits + "); launching with "))
      << d.log;
  // The file may exist or not, since another set may have been checked and recorded in the same
  // launch. The only thing asked is that the set with jdwp is not in it.
  const std::string record = PathExists(CheckedOptionsPath()) ? ReadFile(CheckedOptionsPath()) : "";
  EXPECT_EQ(record.find("jdwp"), std::string::npos) << "nothing is recorded of the set";
}

// What the in-process JVM skips (unrecognised -X options) must not count as refused.
TEST_F(LaunchTest, OptionsTheJvmSkipsAreKept) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, kAppOptions)));
  // The java command stops at an unknown -XX option, while a JVM created through JNI can be told
  // to skip it. The check must allow for that difference, or an LSO file with such an option would
  // lose its good entries as well.
  WriteLsoFile(LsoPath(), {"-XXqtestfoo", "-XX:+QtestNoSuchFlag", "-Dqtest.kept=1"});
  DriverResult d = Run(DriverRun{});
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;
  EXPECT_EQ(report.OptionsWithoutClassPath(),
            (std::vector<std::string>{"-XXqtestfoo", "-XX:+QtestNoSuchFlag", "-Dqtest.kept=1"}));
  EXPECT_TRUE(Contains(d.log, "[Extractor] The JVM starts with these options")) << d.log;
  EXPECT_FALSE(Contains(d.log, "Dropping the JVM options"));
}

// A record that is not the user's own is not believed: the set is checked again.
TEST_F(LaunchTest, ARecordOpenToOthersIsNotBelieved) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, {})));
  WriteLsoFile(LsoPath(), {"-Xmx1k"});
  // This launch makes the record: -Xmx1k is too small a heap, so the set is checked and found
  // refused. Without it there would be no file whose mode could be changed.
  ASSERT_EQ(Run(DriverRun{}).result, std::optional<int>(0));
  // 0622 lets the group and others write to the record. The content stays as the launch wrote it,
  // so only the mode can be the reason for the new check.
  ASSERT_EQ(chmod(CheckedOptionsPath().c_str(), 0622), 0);
  DriverResult d = Run(DriverRun{});
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log;
  EXPECT_TRUE(Contains(d.log, "it is not a file of this user's own")) << d.log;
  EXPECT_TRUE(Contains(d.log, "[Extractor] Checking the JVM options with ")) << d.log;
}

// ---------------------------------------------------------------------------------------------
// The application's class-data archive.

// The classes the JVM took from the application's archive, by its class-loading log.
std::vector<std::string> ClassesFromTheArchive(const std::string& class_log) {
  // Works on the text of -Xlog:class+load. The mark "(top)" stands on classes from a dynamic
  // archive laid over the JDK's base archive; those from the base archive lack it and are passed
  // over here.
  std::vector<std::string> classes;
  std::istringstream in(class_log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("source: shared objects file (top)") == std::string::npos) continue;
    // The log's decorations follow each other without a blank, so the first "] " ends the last of
    // them. In "[0.1s][info][class,load] qtest.Gu source: ..." the name starts right after it and
    // ends at the next blank, giving qtest.Gu.
    const size_t start = line.find("] ") + 2;
    classes.push_back(line.substr(start, line.find(' ', start) - start));
  }
  return classes;
}

// Three launches of one installation: the first makes the archive as its JVM exits, the second
// uses it and makes none, and the third meets a changed jar and replaces it. Their order matters,
// as each one starts from what the one before left in the folder.
TEST_F(LaunchTest, ClassDataArchiveIsMadeOnceUsedAfterAndRenewedWithTheClassPath) {
  const std::string class_log = tmp_ / "classes.log";
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(
      LaunchFilePath(), Fields(5, 0, 0, {"-Xlog:class+load=info:file=" + class_log})));

  DriverResult first = Run(DriverRun{});
  ASSERT_EQ(first.result, std::optional<int>(0)) << first.log << first.process.err;
  Report made = ReadReport(ReportPath());
  ASSERT_EQ(made.ClassDataOptions().size(), 2u) << first.log;
  EXPECT_EQ(made.ClassDataOptions()[0].rfind("-XX:ArchiveClassesAtExit=/proc/self/fd/", 0), 0u);
  EXPECT_EQ(made.ClassDataOptions()[1], "-Xlog:cds=off,cds+dynamic=off");
  // The archive options stand in front, so options from the launch file come after them on the
  // JVM's list.
  EXPECT_EQ(made.jvm_args[0], made.ClassDataOptions()[0]) << "before the launch's own options";
  EXPECT_TRUE(Contains(
      first.log, "[Extractor] Application class-data archive (create): " + ClassDataFolder() + "/"))
      << first.log;
  EXPECT_TRUE(Contains(first.log, "[Extractor] Kept the application class-data archive "));
  const std::vector<std::string> archives = ClassDataEntries();
  ASSERT_EQ(archives.size(), 1u);
  // The name has three parts: 32 hex digits, a decimal number and 16 hex digits.
  // AnArchiveThatDoesNotFitIsPassedOverQuietly builds the last two as the size and the CRC-64 of
  // the archive's bytes.
  EXPECT_TRUE(std::regex_match(archives[0], std::regex("[0-9a-f]{32}-[0-9]+-[0-9a-f]{16}\\.jsa")))
      << archives[0];
  struct stat st;
  ASSERT_EQ(lstat(ClassDataFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The archive is written at the end of this first run, so no class of the run itself can have
  // come from it.
  EXPECT_TRUE(ClassesFromTheArchive(ReadFile(class_log)).empty());

  DriverResult second = Run(DriverRun{});
  ASSERT_EQ(second.result, std::optional<int>(0)) << second.log;
  Report used = ReadReport(ReportPath());
  ASSERT_EQ(used.ClassDataOptions().size(), 3u) << second.log;
  EXPECT_EQ(used.ClassDataOptions()[0].rfind("-XX:SharedArchiveFile=/proc/self/fd/", 0), 0u);
  // The option goes through an open descriptor under /proc/self/fd and still ends in the archive's
  // name, so the test can tell that it is the one made by the first launch.
  EXPECT_NE(used.ClassDataOptions()[0].find("/" + archives[0]), std::string::npos);
  EXPECT_EQ(used.ClassDataOptions()[1], "-Xshare:auto");
  const std::vector<std::string> shared = ClassesFromTheArchive(ReadFile(class_log));
  EXPECT_NE(std::find(shared.begin(), shared.end(), "qtest.Gu"), shared.end())
      << "the GU's own class came from the archive";
  EXPECT_EQ(ClassDataEntries(), archives);
  // What the GU sees otherwise is what it saw without the archive.
  ExpectCommonHandOver(used, {"--extra", "two words"}, DriverRun{}.user_args);
  EXPECT_EQ(used.OptionsWithoutClassPath(),
            std::vector<std::string>{"-Xlog:class+load=info:file=" + class_log});

  // A changed class path is another archive, and the old one goes.
  const std::string jar = gu_ + "/gu.jar";
  // Writes the same bytes back, which leaves size and content as they were and renews the
  // modification time. That alone has to count as a changed class path.
  WriteFile(jar, ReadFile(jar));
  DriverResult third = Run(DriverRun{});
  ASSERT_EQ(third.result, std::optional<int>(0)) << third.log;
  EXPECT_TRUE(Contains(third.log, "[Extractor] Application class-data archive (create): "));
  EXPECT_TRUE(Contains(third.log, "[Extractor] Removed the old class-data archive " + archives[0]))
      << third.log;
  const std::vector<std::string> renewed = ClassDataEntries();
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_NE(renewed, archives);
}

struct ArchiveEndCase {
  const char* name;
  bool force_spawn;
  std::vector<std::string> env;
  // Whether one finished archive should remain. When it is false the folder must hold nothing, not
  // even a file the JVM had begun.
  bool kept;
};

void PrintTo(const ArchiveEndCase& c, std::ostream* os) {
  *os << c.name;
}

class ClassDataEnd : public LaunchTest, public ::testing::WithParamInterface<ArchiveEndCase> {};

TEST_P(ClassDataEnd, KeepsTheArchiveOnlyWhenTheProgramEndedWell) {
  const ArchiveEndCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, {})));
  DriverRun run;
  run.force_spawn = c.force_spawn;
  run.env = c.env;
  DriverResult d = Run(run);
  // The report is checked and not d.result, because the cases with System.exit in process end
  // before the driver can print a result.
  ASSERT_TRUE(ReadReport(ReportPath()).present) << d.log << d.process.err;
  EXPECT_TRUE(Contains(d.log, "[Extractor] Application class-data archive (create): ")) << d.log;
  const std::vector<std::string> entries = ClassDataEntries();
  if (c.kept) {
    ASSERT_EQ(entries.size(), 1u) << d.log;
    EXPECT_TRUE(std::regex_match(entries[0], std::regex("[0-9a-f]{32}-[0-9]+-[0-9a-f]{16}\\.jsa")))
        << entries[0];
    EXPECT_TRUE(Contains(d.log, "[Extractor] Kept the application class-data archive ")) << d.log;
  } else {
    // googletest evaluates the streamed text only when the check fails, and then the list has an
    // entry, so entries[0] is not read from an empty list.
    EXPECT_TRUE(entries.empty()) << entries[0];
    EXPECT_TRUE(Contains(d.log,
                         "[Extractor] No application class-data archive kept: the launch "
                         "did not end well\n"))
        << d.log;
  }
}

// The cases cover both ways of ending, System.exit and a return or exception in main, and both
// kinds of launch. System.exit(0) in process ends the driver's own process, yet the archive has to
// be kept there too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassDataEnd,
    ::testing::Values(ArchiveEndCase{"SystemExitZero", false, {"QTEST_EXIT=0"}, true},
                      ArchiveEndCase{"SystemExitThree", false, {"QTEST_EXIT=3"}, false},
                      ArchiveEndCase{"MainThrows", false, {"QTEST_THROW=1"}, false},
                      ArchiveEndCase{"SpawnedChild", true, {}, true},
                      ArchiveEndCase{"SpawnedChildThatFails", true, {"QTEST_EXIT=3"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same with a JRE of Java 25, when the machine has one.
TEST_F(LaunchTest, ClassDataArchiveWithJava25) {
  const std::string jdk25 = "/usr/lib/jvm/temurin-25-jdk-amd64";
  if (!PathExists(jdk25 + "/bin/java")) GTEST_SKIP() << "no JDK 25 in " << jdk25;
  // The links from the set-up have to go before MakeInstalledJre can make them anew. remove_all
  // deletes a link itself and does not descend into its target, so the JDK's lib and conf folders
  // remain.
  std::filesystem::remove_all(master_ + "/" + kJreFolder);
  std::filesystem::remove_all(master_ + "/" + kJreFolder + ".plugin");
  ASSERT_NO_FATAL_FAILURE(MakeInstalledJre(jdk25));
  const std::string class_log = tmp_ / "classes.log";
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(
      LaunchFilePath(), Fields(5, 0, 0, {"-Xlog:class+load=info:file=" + class_log})));
  DriverResult first = Run(DriverRun{});
  ASSERT_EQ(first.result, std::optional<int>(0)) << first.log << first.process.err;
  ASSERT_EQ(ClassDataEntries().size(), 1u) << first.log;
  DriverResult second = Run(DriverRun{});
  ASSERT_EQ(second.result, std::optional<int>(0)) << second.log;
  Report used = ReadReport(ReportPath());
  ASSERT_EQ(used.ClassDataOptions().size(), 3u) << second.log;
  // With this JRE the logging option has aot=off added. It still counts as a class-data option,
  // since IsClassDataOption compares the beginning.
  EXPECT_EQ(used.ClassDataOptions()[2], "-Xlog:cds=off,cds+dynamic=off,aot=off");
  const std::vector<std::string> shared = ClassesFromTheArchive(ReadFile(class_log));
  EXPECT_NE(std::find(shared.begin(), shared.end(), "qtest.Gu"), shared.end());
  // Nothing about class data reaches the console.
  EXPECT_FALSE(Contains(second.log + second.process.err, "[cds")) << second.log;
}

// An archive that no longer fits, though it is what was written (here: bytes that are no
// archive at all, under the name that records them), costs only the JVM's check: the launch
// goes on, and the console shows nothing of it.
TEST_F(LaunchTest, AnArchiveThatDoesNotFitIsPassedOverQuietly) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, {})));
  // A real launch is needed first, because the first part of the archive's name is taken over from
  // what it made.
  ASSERT_EQ(Run(DriverRun{}).result, std::optional<int>(0));
  const std::vector<std::string> archives = ClassDataEntries();
  ASSERT_EQ(archives.size(), 1u);
  const std::string bytes(20000, 'x');
  char recorded[64];
  // Builds the two parts that describe the content. For 20000 bytes this gives "-20000-", the
  // CRC-64 as 16 hex digits padded with zeros, and ".jsa", 27 characters in all, which fit the
  // buffer. The launch thus finds size and checksum in order, and only the JVM can notice that
  // this is no archive.
  snprintf(recorded, sizeof recorded, "-%zu-%016" PRIx64 ".jsa", bytes.size(),
           lzma_crc64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0));
  const std::string archive =
      ClassDataFolder() + "/" + archives[0].substr(0, archives[0].find('-')) + recorded;
  // Only the planted file may match the application's class path, or the launch could choose the
  // good archive.
  ASSERT_EQ(unlink((ClassDataFolder() + "/" + archives[0]).c_str()), 0);
  WriteFile(archive, bytes);
  chmod(archive.c_str(), 0400);
  DriverResult d = Run(DriverRun{});
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  EXPECT_TRUE(ReadReport(ReportPath()).present);
  // The launch must report "use" here and not "create": the file passed the launch's own look at
  // it, and the JVM alone turned it down.
  EXPECT_TRUE(Contains(d.log, "[Extractor] Application class-data archive (use): " + archive))
      << d.log;
  EXPECT_FALSE(Contains(d.log + d.process.err, "[cds")) << d.log << d.process.err;
  EXPECT_FALSE(Contains(d.log + d.process.err, "shared archive")) << d.log << d.process.err;
}

// A folder planted at the archive folder's name is never used: a link is removed (the folder is
// made anew), another user's folder would not be this user's own.
TEST_F(LaunchTest, APlantedLinkAtTheArchiveFolderIsNotFollowed) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, {})));
  const std::string elsewhere = tmp_ / "elsewhere";
  MakeDirs(elsewhere);
  // The folder does not exist yet, since no launch has run, so the link takes its place. An
  // archive written through it would show up in the other folder.
  ASSERT_EQ(symlink(elsewhere.c_str(), ClassDataFolder().c_str()), 0);
  DriverResult d = Run(DriverRun{});
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  struct stat st;
  // lstat tells a real folder from the link that was there before. With an archive inside, it
  // shows that the launch replaced the link and went on as usual.
  ASSERT_EQ(lstat(ClassDataFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(ClassDataEntries().size(), 1u);

  // A folder that others may write into is not used at all.
  std::filesystem::remove_all(ClassDataFolder());
  MakeDirs(ClassDataFolder());
  // Set with chmod because the umask would take write permission away from a folder made with mode
  // 0777 directly.
  ASSERT_EQ(chmod(ClassDataFolder().c_str(), 0777), 0);
  d = Run(DriverRun{});
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log;
  EXPECT_TRUE(Contains(d.log, "[Extractor] No application class-data archive: " +
                                  ClassDataFolder() + " is not a folder of this user's own\n"))
      << d.log;
  // The launch itself goes on and succeeds, but without an archive: nothing may be written into a
  // folder that other users can change.
  EXPECT_TRUE(ClassDataEntries().empty());
  EXPECT_TRUE(ReadReport(ReportPath()).present);
}

}  // namespace
