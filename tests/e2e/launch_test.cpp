// ctest-labels: slow
// The application launch against a real JVM: an installed layout (a GU version folder holding a
// jar of small Java classes and a QuillonLaunch written by the packager, a JRE version folder and
// its bundle linking to the installed JDK), one launch per driver process. The Java classes write
// what they received (arguments, launch properties, pid, JVM input arguments, command line) to a
// report file that the tests read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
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
    if (args.length > 0) {
      byte[] bytes = Files.readAllBytes(Paths.get(args[0]));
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

  public static void main(String[] args) throws Exception { report(args); }
}
)JAVA";

const char kCompat72Source[] = R"JAVA(
package qtest;
public class Compat72 {
  public static void main(String[] args) throws Exception { Gu.report(args); System.exit(72); }
}
)JAVA";

const char kCompat1Source[] = R"JAVA(
package qtest;
public class Compat1 {
  public static void main(String[] args) throws Exception { Gu.report(args); System.exit(1); }
}
)JAVA";

constexpr char kGuFolder[] = "Quillon-Quillon-5-complete";
constexpr char kJreFolder[] = "Quillon-Mac64JRE-1-complete";
constexpr char kAppBinary[] = "QTestApp";
constexpr char kWrapperPath[] = "/Applications/QTest.app/Contents/MacOS/QTest";

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Report {
  bool present = false;
  std::map<std::string, std::string> scalars;
  std::vector<std::string> args, jvm_args, cmd_args;
  std::vector<std::pair<std::string, std::string>> props;

  std::vector<std::string> Values(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : props)
      if (k == key) out.push_back(v);
    return out;
  }
  // The JVM options the launch passed, without the class-path option the JNI launch makes.
  std::vector<std::string> OptionsWithoutClassPath() const {
    std::vector<std::string> out;
    for (const auto& a : jvm_args)
      if (a.rfind("-Djava.class.path=", 0) != 0) out.push_back(a);
    return out;
  }
};

Report ReadReport(const std::string& path) {
  Report r;
  if (!PathExists(path)) return r;
  r.present = true;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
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
      r.scalars[key] = Unescape(value);
    }
  }
  return r;
}

struct DriverRun {
  int launch_class = 0;
  bool check = false;
  bool force_spawn = false;
  std::optional<std::string> static_url = std::string("http://127.0.0.1:9/static/");
  std::optional<std::string> dynamic_url;
  std::vector<std::string> url_events;
  std::vector<std::string> initial_dynamic;  // NAME=VALUE
  std::vector<std::string> initial_static;
  std::vector<std::string> user_args = {"user one", "-psn_0_1"};
  std::string jre = "Mac64JRE";
  long plant_links = 0;
  std::string plant_target;
  std::vector<std::string> env;
  std::string cwd;
};

struct DriverResult {
  testsupport::ProcessResult process;
  std::optional<int> result;      // what LaunchApplication returned
  std::optional<int> compatible;  // what CheckJreCompatibility returned
  unsigned long long returned_ms = 0;
  int pid = -1;     // the driver's process id
  std::string log;  // standard output: every log line, the driver's last line
};

class LaunchTest : public ::testing::Test {
 protected:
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
    auto jar =
        RunProcess({JdkHome() + "/bin/jar", "cf", *java_dir_ / "gu.jar", "-C", classes, "."});
    ASSERT_EQ(jar.exit_code, 0) << jar.err;
  }
  static void TearDownTestSuite() {
    delete java_dir_;
    java_dir_ = nullptr;
  }

  void SetUp() override {
    static std::atomic<int> counter{0};
    app_ = "QLaunch" + std::to_string(getpid()) + "n" + std::to_string(counter++);
    master_ = tmp_ / ("Quillon-" + app_);
    gu_ = master_ + "/" + kGuFolder;
    MakeDirs(gu_ + "/unrestricted");
    chmod((gu_ + "/unrestricted").c_str(), 0700);
    MakeDirs(master_ + "/QNApps");
    WriteFile(gu_ + "/gu.jar", ReadFile(*java_dir_ / "gu.jar"));
    MakeInstalledJre();
  }

  // The JRE version folder with a real bin folder (the application's copy of java goes there)
  // and the rest linked to the installed JDK, and its bundle whose Contents/Home links back to
  // it and whose executable is a link to a library of the JRE.
  void MakeInstalledJre() {
    const std::string jre = master_ + "/" + kJreFolder;
    MakeDirs(jre + "/bin");
    ASSERT_EQ(symlink((JdkHome() + "/bin/java").c_str(), (jre + "/bin/java").c_str()), 0);
    for (const char* entry : {"lib", "conf", "release"}) {
      ASSERT_EQ(symlink((JdkHome() + "/" + entry).c_str(), (jre + "/" + entry).c_str()), 0);
    }
    const std::string contents = jre + ".plugin/Contents";
    MakeDirs(contents + "/MacOS");
    ASSERT_EQ(symlink(jre.c_str(), (contents + "/Home").c_str()), 0);
    ASSERT_EQ(
        symlink((JdkHome() + "/lib/libjli.so").c_str(), (contents + "/MacOS/libjli.so").c_str()),
        0);
  }

  std::string LaunchFilePath() const { return gu_ + "/QuillonLaunch"; }
  std::string LsoPath() const {
    return master_ + "/QNApps/JRE-LastSuccessfulOptions-" + kJreFolder;
  }
  std::string ReportPath() const { return tmp_ / "report.txt"; }
  std::string AppBinaryPath() const { return master_ + "/" + kJreFolder + "/bin/" + kAppBinary; }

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
    if (run.plant_links > 0) {
      argv.insert(argv.end(), {"--plant-links", std::to_string(run.plant_links), run.plant_target});
    }
    argv.push_back("--");
    argv.insert(argv.end(), run.user_args.begin(), run.user_args.end());

    testsupport::ProcessOptions options;
    options.env_set = run.env;
    options.env_set.push_back("QTEST_REPORT=" + ReportPath());
    options.env_unset = {"CLASSPATH", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS"};
    options.cwd = run.cwd;
    options.timeout_seconds = 90;
    DriverResult d;
    d.process = RunProcess(argv, options);
    d.log = d.process.out;
    int value = 0;
    unsigned long long ms = 0;
    size_t at = d.log.rfind("[driver] ");
    if (at != std::string::npos) {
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
    ASSERT_TRUE(report.present);
    ASSERT_FALSE(report.args.empty());
    const std::string props_path = report.args[0];
    EXPECT_EQ(props_path.rfind(gu_ + "/unrestricted/QNLaunchProperties-", 0), 0u) << props_path;
    std::vector<std::string> expected_args = {props_path};
    expected_args.insert(expected_args.end(), extra_args.begin(), extra_args.end());
    expected_args.insert(expected_args.end(), user_args.begin(), user_args.end());
    EXPECT_EQ(report.args, expected_args);

    EXPECT_EQ(report.scalars.count("odd_strings"), 0u);
    EXPECT_EQ(report.Values("qnstat_app_dir"), std::vector<std::string>{gu_});
    EXPECT_EQ(report.Values("qnstat_jre_name"), std::vector<std::string>{"Mac64JRE"});
    EXPECT_EQ(report.Values("qnstat_launched_from_dynprops"),
              std::vector<std::string>{kWrapperPath});

    // The file is the list's bytes without the NUL that would end the last value.
    const std::string bytes = ReadFile(props_path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.back(), '\0');
    const std::string& last_value = report.props.back().second;
    ASSERT_GE(bytes.size(), last_value.size() + 1);
    EXPECT_EQ(bytes.substr(bytes.size() - last_value.size() - 1), '\0' + last_value);
  }

  static TempDir* java_dir_;
  TempDir tmp_{"qlaunch"};
  std::string app_, master_, gu_;
};

TempDir* LaunchTest::java_dir_ = nullptr;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// In-process launches: what the GU received for each launch file, LSO file and URL setting.

struct InProcessCase {
  const char* name;
  LaunchFileFields launch_file;
  std::optional<std::vector<std::string>> lso;  // none: no LSO file
  DriverRun run;
  std::vector<std::string> expected_jvm_options;
  std::vector<std::pair<std::string, std::vector<std::string>>> expected_props;  // key, values
  std::vector<std::string> expected_log;
  std::vector<std::string> unexpected_log;
};

void PrintTo(const InProcessCase& c, std::ostream* os) {
  *os << c.name;
}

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

DriverRun Urls(std::optional<std::string> static_url, std::optional<std::string> dynamic_url,
               std::vector<std::string> events = {}) {
  DriverRun r;
  r.static_url = std::move(static_url);
  r.dynamic_url = std::move(dynamic_url);
  r.url_events = std::move(events);
  return r;
}

const std::vector<std::string> kAppOptions = {"-Dqtest.one=1", "-Xss2m", "-Dqtest.three=3"};
// An LSO entry long enough to be logged cut to its first 99 characters.
const std::string kLongLsoEntry = "-Dqtest.long=" + std::string(100, 'L');

std::vector<InProcessCase> InProcessCases() {
  std::vector<InProcessCase> cases;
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
  cases.push_back({"Version5WithoutLsoUsesTheApplicationsOptionsInOrder",
                   Fields(5, 0, 0, kAppOptions),
                   std::nullopt,
                   DriverRun{},
                   kAppOptions,
                   {{"qnstat_jvm_options_count", {}}},
                   {"JRE LSO file does not exist", "[Extractor] Added option -Xss2m\n",
                    "[Extractor] jvmArgCount:0 emptyArgs:0 so addToJVM:1\n"},
                   {"Skipping option"}});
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
  cases.push_back({"StaticUrlIgnoresADynamicOne",
                   Fields(5, 0, 0, {}),
                   std::nullopt,
                   Urls("http://127.0.0.1:9/s/", "http://127.0.0.1:9/dyn/"),
                   {},
                   {{"qnstat_update_url", {"http://127.0.0.1:9/s/"}}, {"qndyna_update_url", {}}},
                   {},
                   {}});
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
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), c.launch_file));
  if (c.lso) WriteLsoFile(LsoPath(), *c.lso);

  DriverResult d = Run(c.run);
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;

  // In process: the GU ran inside the driver, through the JNI launch.
  EXPECT_EQ(report.scalars["pid"], std::to_string(d.pid));
  EXPECT_TRUE(Contains(d.log, "JNI Launch")) << d.log;
  EXPECT_FALSE(Contains(d.log, "Attempting spawn launch")) << d.log;

  ExpectCommonHandOver(report, c.launch_file.extra_args, c.run.user_args);
  EXPECT_EQ(report.OptionsWithoutClassPath(), c.expected_jvm_options);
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
  const char* name;
  bool force_spawn;
};

void PrintTo(const ClassPathCase& c, std::ostream* os) {
  *os << c.name;
}

class EmptyClassPath : public LaunchTest, public ::testing::WithParamInterface<ClassPathCase> {};

TEST_P(EmptyClassPath, GivesNoClassPathOption) {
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
  for (const auto& a : report.jvm_args) EXPECT_NE(a.rfind("-Djava.class.path", 0), 0u) << a;
  EXPECT_FALSE(Contains(d.log, "ClassPath 0"));
  if (GetParam().force_spawn) {
    ASSERT_FALSE(report.cmd_args.empty());
    EXPECT_EQ(std::find(report.cmd_args.begin(), report.cmd_args.end(), "-cp"),
              report.cmd_args.end());
    EXPECT_EQ(report.cmd_args[0], "qtest.Gu");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyClassPath,
                         ::testing::Values(ClassPathCase{"InProcess", false},
                                           ClassPathCase{"Spawned", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, ForceSpawnStartsTheApplicationsJavaAndDoesNotWait) {
  LaunchFileFields f = Fields(5, 80, 0, kAppOptions);
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), f));
  DriverRun run;
  run.force_spawn = true;
  run.env = {"QTEST_SLEEP_MS=1500"};
  DriverResult d = Run(run);
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;

  EXPECT_FALSE(Contains(d.log, "JNI Launch")) << d.log;
  EXPECT_TRUE(Contains(d.log, "[Extractor] Attempting spawn launch\n"));
  EXPECT_TRUE(Contains(d.log, "[BundleLoader]")) << "the JRE bundle is loaded all the same";
  // The driver had returned and ended while the child still slept.
  EXPECT_LT(d.returned_ms + 1000, std::stoull(report.scalars["end_ms"]));
  EXPECT_TRUE(report.scalars["driver_state"] == "Z" || report.scalars["driver_state"] == "gone")
      << report.scalars["driver_state"];

  EXPECT_EQ(report.scalars["command"], AppBinaryPath());
  ExpectCommonHandOver(report, f.extra_args, run.user_args);
  std::vector<std::string> expected = {"-Xmx80m", "-Dqtest.one=1", "-Xss2m",  "-Dqtest.three=3",
                                       "-cp",     gu_ + "/gu.jar", "qtest.Gu"};
  expected.insert(expected.end(), report.args.begin(), report.args.end());
  EXPECT_EQ(report.cmd_args, expected);
  EXPECT_EQ(report.jvm_args, std::vector<std::string>(expected.begin(), expected.begin() + 4));
}

TEST_F(LaunchTest, AppCopyOfJavaIsMadeOnceAndNotTouchedAgain) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, {})));
  ASSERT_FALSE(PathExists(AppBinaryPath()));
  DriverResult first = Run(DriverRun{});
  ASSERT_EQ(first.result, std::optional<int>(0)) << first.log;

  struct stat st;
  ASSERT_EQ(lstat(AppBinaryPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(AppBinaryPath()), ReadFile(JdkHome() + "/bin/java"));

  // Mark the copy so that a second copy or mode change would show.
  ASSERT_EQ(chmod(AppBinaryPath().c_str(), 0700), 0);
  WriteFile(AppBinaryPath(), ReadFile(AppBinaryPath()) + "marker");
  ASSERT_EQ(chmod(AppBinaryPath().c_str(), 0700), 0);
  ASSERT_EQ(lstat(AppBinaryPath().c_str(), &st), 0);
  const auto before = st;

  unlink(ReportPath().c_str());
  DriverResult second = Run(DriverRun{});
  ASSERT_EQ(second.result, std::optional<int>(0)) << second.log;
  EXPECT_TRUE(ReadReport(ReportPath()).present);
  ASSERT_EQ(lstat(AppBinaryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, before.st_mode);
  EXPECT_EQ(st.st_ino, before.st_ino);
  EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(st.st_size, before.st_size);
}

TEST_F(LaunchTest, PlantedLinkAtTheNextPropertiesNameIsNotFollowed) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), Fields(5, 0, 0, {})));
  const std::string victim = tmp_ / "victim";
  WriteFile(victim, "keep me");
  DriverRun run;
  // Links for the next 300 ms: the first attempts meet them, the retry after 500 ms does not.
  run.plant_links = 300;
  run.plant_target = victim;
  DriverResult d = Run(run);
  ASSERT_EQ(d.result, std::optional<int>(0)) << d.log << d.process.err;
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_TRUE(Contains(d.log, "[Retry] Writing launch properties to ")) << d.log;

  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;
  struct stat st;
  ASSERT_EQ(lstat(report.args[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the GU read its properties from a file of its own";
  ExpectCommonHandOver(report, {"--extra", "two words"}, run.user_args);
}

// ---------------------------------------------------------------------------------------------
// The compatibility test: a child of the candidate java, waited for.

struct CompatCase {
  const char* name;
  const char* compat_class;
  int expected_compatible;
  int status;
};

void PrintTo(const CompatCase& c, std::ostream* os) {
  *os << c.name;
}

class CompatibilityCheck : public LaunchTest, public ::testing::WithParamInterface<CompatCase> {};

TEST_P(CompatibilityCheck, IsTrueExactlyForStatus72) {
  LaunchFileFields f = Fields(3, 48, 0, {});
  f.compat_class = GetParam().compat_class;
  ASSERT_NO_FATAL_FAILURE(WriteLaunchFile(LaunchFilePath(), f));
  WriteLsoFile(LsoPath(), {"-Dqtest.lso=never"});
  DriverRun run;
  run.check = true;
  run.jre = JdkHome() + "/bin/java";
  DriverResult d = Run(run);
  ASSERT_EQ(d.compatible, std::optional<int>(GetParam().expected_compatible))
      << d.log << d.process.err;
  Report report = ReadReport(ReportPath());
  ASSERT_TRUE(report.present) << d.log;

  EXPECT_EQ(report.scalars["command"], JdkHome() + "/bin/java");
  ASSERT_FALSE(report.args.empty());
  EXPECT_EQ(report.args[0].rfind(gu_ + "/unrestricted/QNLaunchProperties-", 0), 0u);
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

}  // namespace
