// The launch's pure parts: the child's argument vector, and the launches that start nothing
// (launch class 2, a compatibility test without a compatibility class), which still read the
// whole launch file and write the launch properties file.
#include "extractor/launch.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extractor/launch_plan.h"
#include "extractor/launch_props.h"
#include "platform/unique_fd.h"
#include "support/launch_file.h"
#include "support/paths.h"
#include "util/helpers.h"
#include "util/run_failure.h"

namespace {

using testsupport::LaunchFileFields;
using testsupport::ReadFile;
using testsupport::TempDir;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The strings with one NUL between each two, as the launch properties file holds them.
std::string JoinWithNul(const std::vector<std::string>& strings) {
  // The NUL goes in front of each string but the first, so none follows the last: {"a", "b"} gives
  // the three bytes a, NUL, b. A caller that wants a closing NUL passes an empty last string:
  // {"k", ""} gives k and a NUL.
  std::string out;
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i) out += '\0';
    out += strings[i];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

struct SpawnCase {
  // Becomes the suffix of the test's name, so gtest needs it to be unique in the suite and made of
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> jvm_options, class_path, program_args;
  // The whole vector, from the program path at index 0 to the last program argument.
  std::vector<std::string> expected;
};

// gtest finds this overload by argument-dependent lookup and shows the case by its name. Without
// it a failure would print the struct's raw bytes.
void PrintTo(const SpawnCase& c, std::ostream* os) {
  *os << c.name;
}

class BuildSpawnArgumentsTest : public ::testing::TestWithParam<SpawnCase> {};

TEST_P(BuildSpawnArgumentsTest, OrdersAndLogsTheChildsArguments) {
  const SpawnCase& c = GetParam();
  // The capture wraps just the one call, so the log holds nothing from the checks below.
  testing::internal::CaptureStdout();
  std::vector<std::string> argv =
      BuildSpawnArguments("/m/J/bin/App", "pkg.Main", c.jvm_options, c.class_path, c.program_args);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(argv, c.expected);
  // Every argument must have its own log line with its index and its full text. The closing
  // newline in the pattern makes a cut or lengthened argument fail.
  for (size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_TRUE(
        Contains(log, "[Extractor][Spawn][" + std::to_string(i) + "] " + c.expected[i] + "\n"))
        << i << log;
  }
  // No line may follow the last argument: the first case has six arguments, logged as 0 to 5, so
  // "[6]" must be absent.
  EXPECT_FALSE(Contains(log, "[Extractor][Spawn][" + std::to_string(c.expected.size()) + "]"));
}

// The order is program path, JVM options, "-cp" with its value, main class, program arguments. The
// entries are joined by ":" into one argument, a single entry gets no separator, and an empty
// class path drops both "-cp" and its value. An argument with a blank stays one element.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildSpawnArgumentsTest,
    ::testing::Values(SpawnCase{"TwoClassPathEntries",
                                {"-Xmx256m"},
                                {"/m/G/a.jar", "/m/G/b.jar"},
                                {"/m/G/unrestricted/P"},
                                {"/m/J/bin/App", "-Xmx256m", "-cp", "/m/G/a.jar:/m/G/b.jar",
                                 "pkg.Main", "/m/G/unrestricted/P"}},
                      SpawnCase{
                          "EmptyClassPathHasNoCp",
                          {"-Xmx1m", "-Xms1m"},
                          {},
                          {"p", "with blank"},
                          {"/m/J/bin/App", "-Xmx1m", "-Xms1m", "pkg.Main", "p", "with blank"}},
                      SpawnCase{"OneEntryNoSeparator",
                                {},
                                {"/only.jar"},
                                {},
                                {"/m/J/bin/App", "-cp", "/only.jar", "pkg.Main"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildSpawnArguments, KeepsListsBeyondTheOldFixedSizesWhole) {
  // 1200 options and a class path of far more than 50,000 bytes: nothing is cut here.
  std::vector<std::string> options, class_path;
  for (int i = 0; i < 1200; ++i) options.push_back("-Dk" + std::to_string(i) + "=v");
  std::string joined;
  for (int i = 0; i < 300; ++i) {
    // Each entry is 5 + 1200 + 4 = 1209 bytes long, so 300 of them with 299 separators make
    // 362,999 bytes, above the 300,000 checked at the end. The letter changes with the index, so
    // neighbouring entries differ.
    class_path.push_back("/m/G/" + std::string(1200, 'a' + i % 26) + ".jar");
    joined += (i ? ":" : "") + class_path.back();
  }
  testing::internal::CaptureStdout();
  std::vector<std::string> argv = BuildSpawnArguments("/x", "pkg.Main", options, class_path, {});
  // The text is dropped, but the capture still has to be ended: gtest allows only one stdout
  // capture at a time, and the next CaptureStdout would abort.
  testing::internal::GetCapturedStdout();
  // Program path, 1200 options, "-cp" with its value, and the main class make 1204. As index 0 is
  // the program path, option 1199 stands at index 1200, "-cp" at 1201 and the joined class path at
  // 1202.
  ASSERT_EQ(argv.size(), 1u + 1200u + 2u + 1u);
  EXPECT_EQ(argv[1200], "-Dk1199=v");
  EXPECT_EQ(argv[1202], joined);
  EXPECT_GT(joined.size(), 300000u);
}

// ---------------------------------------------------------------------------------------------
// Launches that start nothing, run in this process.

constexpr char kGu[] = "Quillon-Quillon-7-complete";

// Sets up a GU folder with an empty unrestricted folder and a run context that points to it. No
// launch file is written here, so a test that needs one calls WriteLaunch first, and a test of the
// missing file simply leaves that out.
class QuietLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = tmp_.path() + "/Quillon-QuietLaunch";
    gu_ = master_ + "/" + kGu;
    testsupport::MakeDirs(gu_ + "/unrestricted");
    // chmod is not filtered by the umask, so the folder is open to its owner alone whatever umask
    // the tests run under.
    chmod((gu_ + "/unrestricted").c_str(), 0700);
    run_.master = master_;
    run_.user_args = {"u1", "u 2"};
    run_.tail_info.updateUrl = std::string("http://127.0.0.1:9/up/");
    run_.jre_name = "Mac64JRE";
    run_.wrapper_path = "/Apps/Q.app/Contents/MacOS/Q";
  }

  // A fatal failure ends only the function it occurs in. The macro here leaves WriteLaunch, and
  // callers wrap the call in the same macro so that the test ends too.
  void WriteLaunch(const LaunchFileFields& fields) {
    ASSERT_NO_FATAL_FAILURE(testsupport::WriteLaunchFile(gu_ + "/QuillonLaunch", fields));
  }

  // The one launch properties file the launch wrote, or "" when there is not exactly one.
  std::string PropertiesFile() const {
    // The folder is empty after SetUp, so whatever stands in it afterwards came from the launch.
    // This does not hold once a test puts files of its own there, which is why the planted names
    // test walks the folder itself. The paths start with gu_ and can be compared with the ones in
    // the log.
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(gu_ + "/unrestricted")) {
      paths.push_back(e.path().string());
    }
    return paths.size() == 1 ? paths[0] : "";
  }

  // The launch's result, or the stop it asked for (its log in *log either way).
  StepResult<int> Run(int launch_class, std::string* log) {
    testing::internal::CaptureStdout();
    // A stop comes back as a value and does not end the process, so the capture is closed and the
    // log filled in for both outcomes.
    StepResult<int> result = LaunchApplication(run_, kGu, run_.jre_name, launch_class);
    *log = testing::internal::GetCapturedStdout();
    return result;
  }

  // A launch that must not stop the run: its result.
  int Launch(int launch_class, std::string* log) {
    // The streamed text is evaluated only when the expectation fails, so stop() is read only from
    // a stopped result. In that case INT32_MIN is returned in place of value(), which also makes a
    // caller's comparison with -1 fail.
    StepResult<int> result = Run(launch_class, log);
    EXPECT_FALSE(result.stopped()) << "status " << result.stop().status << "\n" << *log;
    return result.stopped() ? INT32_MIN : result.value();
  }

  // gtest builds a new fixture object for each test, so the folder and the run context, with its
  // property list, are not carried from one test to the next.
  TempDir tmp_{"qlaunch-unit"};
  std::string master_, gu_;
  RunContext run_;
};

// Fills the same fields whatever the version, so that tests of different versions differ only in
// the version number. The values differ from one another (77 and 33 for the heaps, one class name
// per role), so a field read in another's place shows up. app_name keeps its default.
LaunchFileFields AllFields(int version) {
  LaunchFileFields f;
  f.version = version;
  f.main_class = "qtest.Main";
  f.class_on_update = "qtest.OnUpdate";
  f.max_heap_mb = 77;
  f.initial_heap_mb = 33;
  // The leading slash of the second entry does not make it absolute: the launch still puts the GU
  // folder in front, which gives "//abs.jar" behind gu_ in the log.
  f.class_path = {"a.jar", "/abs.jar"};
  f.extra_args = {"e1", "e 2"};
  f.compat_class = "qtest.Compat";
  f.post_install_class = "qtest.Post";
  f.pre_uninstall_class = "qtest.Pre";
  f.jvm_options = {"-Dq.x=1", "-Dq.y=2"};
  f.must_fork = true;
  return f;
}

TEST_F(QuietLaunchTest, WritesTheListAndItsAdditionsWithoutTheFinalNul) {
  // These two stand for properties the run already has. They must come first in the file, before
  // the launch's own additions, and the empty value is stored as the single byte 4.
  AddStaticProperty(&run_.props, "a", "b");
  AddDynamicProperty(&run_.props, "c", "");
  // Taken before the launch and compared after it: the additions must go into the file without
  // lengthening run_.props.
  const size_t length_before = LaunchPropsLength(run_.props);
  ASSERT_NO_FATAL_FAILURE(WriteLaunch(AllFields(5)));
  std::string log;
  // With launch class 2 nothing is started and the result is -1, but the properties file is
  // written all the same.
  EXPECT_EQ(Launch(2, &log), -1);

  const std::string file = PropertiesFile();
  ASSERT_FALSE(file.empty());
  const std::string expected = JoinWithNul(
      {"qnstat_a", "b", "qndyna_c", "\x04", "qnstat_update_url", "http://127.0.0.1:9/up/",
       "qnstat_update_site", "false", "qnstat_app_dir", gu_, "qnstat_jre_name", "Mac64JRE",
       "qnstat_launched_from_dynprops", "/Apps/Q.app/Contents/MacOS/Q"});
  // The comparison covers the whole file, so a NUL after the last string would make it fail. The
  // length in the log line below is this same byte count.
  EXPECT_EQ(ReadFile(file), expected);
  EXPECT_TRUE(Contains(log, "[Extractor] Writing launch properties to " + file +
                                " (length: " + std::to_string(expected.size()) + ")\n"))
      << log;
  EXPECT_TRUE(Contains(log, "Not a private JRE (no need to check for LSO file)"));
  EXPECT_FALSE(Contains(log, "[ERROR] Attempt to launch app failed")) << "class 2 has no block";
  EXPECT_FALSE(Contains(log, "[Spawner]"));
  EXPECT_EQ(LaunchPropsLength(run_.props), length_before) << "the caller's list is left alone";
}

TEST_F(QuietLaunchTest, AdditionsBeyondTheListsSpareRoomAreKeptWhole) {
  // With its key and two NULs this takes 11 + 190,001 = 190,012 bytes, so a list of 200,000 bytes
  // has under 10,000 left for what the launch adds.
  const std::string big(190000, 'v');
  AddDynamicProperty(&run_.props, "big", big);
  // This value alone is longer than a whole list of 200,000 bytes, so it can only be kept if the
  // launch makes room for it.
  run_.wrapper_path = "/" + std::string(250000, 'w');
  ASSERT_NO_FATAL_FAILURE(WriteLaunch(AllFields(2)));
  std::string log;
  EXPECT_EQ(Launch(2, &log), -1);
  const std::string bytes = ReadFile(PropertiesFile());
  // The empty last string makes the pattern end in a NUL, which shows that the value was neither
  // cut nor run together with the next key.
  EXPECT_TRUE(Contains(bytes, JoinWithNul({"qndyna_big", big, ""})));
  const std::string tail = JoinWithNul({"qnstat_launched_from_dynprops", run_.wrapper_path});
  // The sizes are unsigned: with a shorter file the subtraction below would wrap around and substr
  // would throw instead of giving a readable failure.
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
}

// Names what a reader of each version must report. The launch file is built from the same
// AllFields values each time, so a differing log comes from the version alone.
struct VersionCase {
  int version;
  bool has_compat_class;  // fields 13
  bool has_app_options;   // fields 16 and 17 (and so 14 and 15 before them)
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << "version " << c.version;
}

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from QuietLaunchTest.
class LaunchFileVersions : public QuietLaunchTest,
                           public ::testing::WithParamInterface<VersionCase> {};

TEST_P(LaunchFileVersions, ReadsExactlyTheFieldsOfItsVersion) {
  const VersionCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(WriteLaunch(AllFields(c.version)));
  std::string log;
  EXPECT_EQ(Launch(2, &log), -1);

  // Lines that every version must log. The heap sizes take JVM arguments 0 and 1, maximum first.
  // The launch file's extra arguments come before the user's, and both are numbered from 1 because
  // argument 0 is the properties file.
  const std::vector<std::string> expected_lines = {
      std::string("[Extractor] Reading 2 extra args\n"),
      "[Extractor] [Launch] JVM Argument 0: -Xmx77m\n",
      "[Extractor] [Launch] JVM Argument 1: -Xms33m\n",
      "[Extractor] [Launch] ClassPath 0: " + gu_ + "/a.jar\n",
      "[Extractor] [Launch] ClassPath 1: " + gu_ + "//abs.jar\n",
      "[Extractor] [Launch] App Argument 1: e1\n",
      "[Extractor] [Launch] App Argument 2: e 2\n",
      "[Extractor] [Launch] App Argument 3: u1\n",
      "[Extractor] [Launch] App Argument 4: u 2\n",
      "[Extractor] Appending 2 command line args\n",
      "[Extractor] This is a newer extractor... launchclass is 2\n"};
  for (const std::string& line : expected_lines) EXPECT_TRUE(Contains(log, line)) << line << log;
  // Only the start of the name is compared, since the rest changes from run to run.
  EXPECT_TRUE(Contains(
      log, "[Extractor] [Launch] App Argument 0: " + gu_ + "/unrestricted/QNLaunchProperties-"));
  EXPECT_FALSE(Contains(log, "App Argument 5"));
  // Comparing with the flag tests both ways: the line must be there for a version that has the
  // field and must be absent for one that has not.
  EXPECT_EQ(Contains(log, "[Extractor] Read JRE compatibility class qtest.Compat\n"),
            c.has_compat_class);
  EXPECT_EQ(Contains(log, "[Extractor] Additional JRE option count is 2\n"), c.has_app_options);
  EXPECT_EQ(Contains(log, "[Extractor] jvmArgCount:2 emptyArgs:2 so addToJVM:1\n"),
            c.has_app_options);
  // After -Xmx at 0 and -Xms at 1, the two options of the launch file take 2 and 3. The second one
  // is looked for, so both must have been added, and index 4 must stay unused.
  EXPECT_EQ(Contains(log, "[Extractor] [Launch] JVM Argument 3: -Dq.y=2\n"), c.has_app_options);
  EXPECT_FALSE(Contains(log, "JVM Argument 4"));
}

// The compatibility class first appears at version 3 and the options at version 5. The versions
// just below, 2 and 4, show that neither is read too early.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchFileVersions,
                         ::testing::Values(VersionCase{1, false, false},
                                           VersionCase{2, false, false},
                                           VersionCase{3, true, false}, VersionCase{4, true, false},
                                           VersionCase{5, true, true}, VersionCase{6, true, true}),
                         [](const auto& info) { return "V" + std::to_string(info.param.version); });

TEST_F(QuietLaunchTest, CompatibilityTestOfAnOldLaunchFileStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunch(AllFields(2)));
  // The test creates nothing at this path. It only has to appear in the log, because no process is
  // started.
  const std::string java = tmp_.path() + "/candidate/bin/java";
  testing::internal::CaptureStdout();
  const StepResult<bool> compatible = CheckJreCompatibility(run_, kGu, java);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(compatible.stopped()) << log;
  // Without a compatibility class the answer is a plain false, not a stop, so the caller can go on
  // with the run.
  EXPECT_FALSE(compatible.value());
  EXPECT_TRUE(Contains(log, "[Extractor] Launch file version 2 names no JRE compatibility class; " +
                                java + " is not tested\n"))
      << log;
  EXPECT_FALSE(Contains(log, "[Spawner]"));
  EXPECT_FALSE(Contains(log, "[ERROR] Attempt to launch app failed"));
  EXPECT_FALSE(PropertiesFile().empty());
}

// Reads the file directly, without a launch, to check the parsed values themselves and not just
// their log lines.
TEST_F(QuietLaunchTest, TheReaderTakesEveryFieldOfItsVersion) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunch(AllFields(5)));
  std::optional<LaunchFile> file = ReadLaunchFile(gu_ + "/QuillonLaunch");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->version, 5);
  EXPECT_EQ(file->main_class, "qtest.Main");
  EXPECT_EQ(file->app_name, AllFields(5).app_name);
  EXPECT_EQ(file->max_heap_mb, 77);
  EXPECT_EQ(file->initial_heap_mb, 33);
  // The count is the number stated in the file and the vector holds the entries actually read.
  // They agree for a complete file and differ for one that ends early.
  EXPECT_EQ(file->class_path_count, 2);
  EXPECT_EQ(file->class_path, (std::vector<std::string>{"a.jar", "/abs.jar"}));
  EXPECT_EQ(file->extra_arg_count, 2);
  EXPECT_EQ(file->extra_args, (std::vector<std::string>{"e1", "e 2"}));
  EXPECT_EQ(file->compatibility_class, std::optional<std::string>("qtest.Compat"));
  EXPECT_EQ(file->app_option_count, 2);
  EXPECT_EQ(file->app_options, (std::vector<std::string>{"-Dq.x=1", "-Dq.y=2"}));
  // A file that cannot be opened gives an empty optional, not a LaunchFile with default values.
  EXPECT_FALSE(ReadLaunchFile(gu_ + "/NoSuchFile").has_value());
}

// A launch file that ends inside a list: the entries before the end are kept, the rest of the
// file reads as empty, and the plan says where the list stopped, between the lines it always
// stood between.
TEST_F(QuietLaunchTest, AFileThatEndsInsideItsClassPathIsLaunchedWithWhatItHolds) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunch(AllFields(5)));
  const std::string path = gu_ + "/QuillonLaunch";
  const std::string bytes = ReadFile(path);
  // Includes the NUL that ends the entry, so the cut falls exactly between the first and the
  // second entry and "a.jar" itself stays complete.
  const std::string cut_after = std::string("a.jar") + '\0';
  const size_t end = bytes.find(cut_after);
  ASSERT_NE(end, std::string::npos);
  testsupport::WriteFile(path, bytes.substr(0, end + cut_after.size()));

  std::optional<LaunchFile> file = ReadLaunchFile(path);
  ASSERT_TRUE(file.has_value());
  // The count was read before the cut and stays 2, while only one entry follows. This difference
  // is what the plan reports as "1 of 2".
  EXPECT_EQ(file->class_path_count, 2);
  EXPECT_EQ(file->class_path, std::vector<std::string>{"a.jar"});
  // This count lies behind the cut and reads as 0, so the list after it is empty without counting
  // as cut short.
  EXPECT_EQ(file->extra_arg_count, 0);
  EXPECT_TRUE(file->extra_args.empty());
  EXPECT_TRUE(file->app_options.empty());

  std::string log;
  EXPECT_EQ(Launch(2, &log), -1);
  const size_t building = log.find("[Extractor] Building classpath\n");
  const size_t short_list =
      log.find("[Extractor] Launch file ends after 1 of 2 Classpath Entry fields\n");
  const size_t creating = log.find("[Extractor] Creating launch properties\n");
  ASSERT_NE(short_list, std::string::npos) << log;
  EXPECT_LT(building, short_list);
  EXPECT_LT(short_list, creating);
  EXPECT_TRUE(Contains(log, "[Extractor] [Launch] ClassPath 0: " + gu_ + "/a.jar\n"));
  // The entry that was lost must not appear as an empty path joined to the GU folder.
  EXPECT_FALSE(Contains(log, "ClassPath 1"));
  EXPECT_FALSE(Contains(log, "Extra Args Entry fields")) << "an empty count announces nothing";
}

// ---------------------------------------------------------------------------------------------
// The launches that stop the run, in this process: the status the run ends with and its last
// words.

long EntriesOf(const std::string& folder) {
  platform::UniqueDir dir(opendir(folder.c_str()));
  long count = 0;
  while (dir.Next()) ++count;
  return count;
}

struct PlantCase {
  const char* name;
  // A link shows whether the launch writes through it to a file elsewhere, a plain file whether it
  // overwrites or reuses what it finds.
  bool as_link;  // a link to the victim, or a file of someone else's
};

void PrintTo(const PlantCase& c, std::ostream* os) {
  *os << c.name;
}

class PlantedNames : public QuietLaunchTest, public ::testing::WithParamInterface<PlantCase> {};

// Another user of a shared unrestricted folder creates every name of the next six seconds that
// follows from the time and the folder's entry count (longer than all six attempts with their
// waits). None of them is opened, and the run writes its launch properties under a name of its
// own all the same.
TEST_P(PlantedNames, AreNeverWrittenAndStopNoRun) {
  ASSERT_NO_FATAL_FAILURE(WriteLaunch(AllFields(5)));
  // Stands outside the unrestricted folder, so it can change only if a planted link is followed.
  const std::string victim = tmp_.path() + "/victim";
  testsupport::WriteFile(victim, "keep");
  // The trailing slash matters: directory_iterator then yields paths spelled just like the planted
  // names, and the lookup in the set below compares plain strings.
  const std::string unrestricted = gu_ + "/unrestricted/";
  const bool as_link = GetParam().as_link;
  // Must be counted after WriteLaunch, as the launch file is itself an entry of gu_. The names
  // planted later go into the unrestricted folder and do not change this count.
  const std::string count = std::to_string(EntriesOf(gu_));
  const unsigned long long now = NowMillis();
  std::set<std::string> planted;
  // One name per millisecond, 6000 in all: with now at 1000 and a count of 4 they run from
  // "QNLaunchProperties-1000-4" to "QNLaunchProperties-6999-4".
  for (unsigned long long ms = now; ms < now + 6000; ++ms) {
    const std::string name =
        unrestricted + "QNLaunchProperties-" + std::to_string(ms) + "-" + count;
    if (as_link) {
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;
    } else {
      testsupport::WriteFile(name, "theirs");
    }
    planted.insert(name);
  }
  std::string log;
  // The returned value does not matter here; Launch itself fails the test if the run was stopped.
  Launch(2, &log);
  EXPECT_TRUE(Contains(log, "[Extractor] Finished writing launch properties file\n")) << log;
  EXPECT_TRUE(Contains(log, "[Extractor] Reading 2 extra args")) << log;
  EXPECT_EQ(ReadFile(victim), "keep");
  std::vector<std::string> own;
  // Sorts the folder into planted entries, which must be as they were, and the rest, which must be
  // the single file the launch made.
  for (const auto& e : std::filesystem::directory_iterator(unrestricted)) {
    if (planted.count(e.path().string()) == 0) {
      own.push_back(e.path().string());
    } else if (as_link) {
      // is_symlink looks at the entry itself and does not follow it, so a link replaced by a
      // regular file is noticed even though the victim is unchanged.
      EXPECT_TRUE(e.is_symlink()) << e.path();
    } else {
      EXPECT_EQ(ReadFile(e.path().string()), "theirs") << e.path();
    }
  }
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(Contains(ReadFile(own[0]), JoinWithNul({"qnstat_app_dir", gu_}))) << own[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedNames,
                         ::testing::Values(PlantCase{"Links", true}, PlantCase{"Files", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// SetUp leaves the GU without a launch file, and this test adds none. The stop must come before
// the properties are written, so the unrestricted folder stays empty.
TEST_F(QuietLaunchTest, MissingLaunchFileStopsTheRunWith1) {
  std::string log;
  const StepResult<int> result = Run(2, &log);
  ASSERT_TRUE(result.stopped()) << log;
  EXPECT_EQ(result.stop().status, kExitFailure);
  EXPECT_TRUE(Contains(log, "Unable to open launch file " + gu_ + "/QuillonLaunch\n")) << log;
  EXPECT_TRUE(PropertiesFile().empty()) << "no launch properties written";
}

TEST_F(QuietLaunchTest, NoPrivateJreStopsTheRunWith1) {
  // With a complete launch file in place, the absent private JRE is the only thing left to stop
  // the run.
  ASSERT_NO_FATAL_FAILURE(WriteLaunch(AllFields(5)));
  testing::internal::CaptureStdout();
  const StepResult<int> result = LaunchWithPrivateJre(run_, kGu);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.stopped()) << log;
  EXPECT_EQ(result.stop().status, kExitFailure);
  EXPECT_TRUE(Contains(log, "No private JRE available!")) << log;
  EXPECT_TRUE(PropertiesFile().empty()) << "no launch properties written";
}

// No launch file is written here, so the launch fails before any class can be tested. That must
// come back as a stop, whereas a readable file without a compatibility class gives false.
TEST_F(QuietLaunchTest, ACompatibilityTestThatCannotLaunchStopsTheRun) {
  testing::internal::CaptureStdout();
  const StepResult<bool> compatible = CheckJreCompatibility(run_, kGu, "/no/bin/java");
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(compatible.stopped()) << log;
  EXPECT_EQ(compatible.stop().status, kExitFailure);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// The application a GU hosts.

TEST(ReplaceAppDir, PutsTheFolderInPlaceOfEveryToken) {
  // The token is matched by its exact characters, wherever it stands: "x$APPDIRy" becomes
  // "x/m/Ay", with no word boundary needed. A shortened or lower-case token is left as it is, and
  // text without a token comes back unchanged.
  const struct {
    const char* text;
    const char* replaced;
  } cases[] = {
      {"-Djedit.home=$APPDIR", "-Djedit.home=/m/A"},
      {"$APPDIR/lib:$APPDIR/ext", "/m/A/lib:/m/A/ext"},
      {"$APPDIR$APPDIR", "/m/A/m/A"},
      {"x$APPDIRy", "x/m/Ay"},
      {"$APPDI", "$APPDI"},
      {"$appdir", "$appdir"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAppDir(c.text, "/m/A"), c.replaced) << c.text;
}

class HostedAppTest : public ::testing::Test {
 protected:
  // Lays out one entry for each rule the class path must keep. An ASSERT that fails in SetUp makes
  // gtest skip the test body, so no test runs on a half-built folder.
  void SetUp() override {
    master_ = tmp_ / "Quillon-Hosted";
    app_ = master_ + "/Quillon-Hosted-3-complete";
    // An older version beside it: only the newest is started.
    testsupport::MakeDirs(master_ + "/Quillon-Hosted-2-complete");
    // A real jar in the older version, so that a main jar path leading there is refused for where
    // it points and not because the file is missing.
    testsupport::WriteFile(master_ + "/Quillon-Hosted-2-complete/old.jar", "x");
    testsupport::MakeDirs(app_ + "/lib");
    testsupport::MakeDirs(app_ + "/folder.jar");
    // Created out of alphabetical order, so that a sorted class path cannot come from the order of
    // creation.
    for (const char* jar : {"main.jar", "b.jar", "a.jar", "lib/c.jar", "open.jar"}) {
      testsupport::WriteFile(app_ + "/" + jar, "jar");
    }
    testsupport::WriteFile(app_ + "/notes.txt", "not a jar");
    // Writable by everyone, set with chmod because the umask could remove those bits when the file
    // is created. Such a jar is left out of the class path and refused as the main jar.
    ASSERT_EQ(chmod((app_ + "/open.jar").c_str(), 0666), 0);
    ASSERT_EQ(symlink((app_ + "/a.jar").c_str(), (app_ + "/link.jar").c_str()), 0);
    run_.master = master_;
    run_.tail_info.appName = std::string("Hosted");
    run_.settings.launchApp = true;
    run_.settings.mainJar = "main.jar";
    run_.settings.mainClass = "q.Main";
  }

  // Has the same shape as QuietLaunchTest::Run: the log is filled in whether the search ended in a
  // stop or not.
  StepResult<std::optional<HostedApp>> Find(std::string* log) {
    testing::internal::CaptureStdout();
    StepResult<std::optional<HostedApp>> found = FindHostedApp(run_);
    *log = testing::internal::GetCapturedStdout();
    return found;
  }

  TempDir tmp_{"qhosted"};
  std::string master_, app_;
  RunContext run_;
};

// The main jar first, then the folder's own jars by name: not a link, a folder, a jar below it
// or one that others may change.
TEST_F(HostedAppTest, TheClassPathIsTheMainJarThenTheFoldersJarsByName) {
  // The main jar comes first and is not repeated among the others. In the second case lib/c.jar is
  // there only because it is named, and main.jar becomes an ordinary jar sorted after b.jar.
  const struct {
    const char* main_jar;
    std::vector<std::string> class_path;
  } cases[] = {
      {"main.jar", {"main.jar", "a.jar", "b.jar"}},
      {"lib/c.jar", {"lib/c.jar", "a.jar", "b.jar", "main.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main_jar);
    run_.settings.mainJar = c.main_jar;
    std::string log;
    StepResult<std::optional<HostedApp>> found = Find(&log);
    ASSERT_FALSE(found.stopped()) << log;
    ASSERT_TRUE(found.value().has_value());
    const HostedApp& app = *found.value();
    EXPECT_EQ(app.folder, app_);
    EXPECT_EQ(app.main_class, "q.Main");
    std::vector<std::string> expected;
    for (const std::string& jar : c.class_path) expected.push_back(app_ + "/" + jar);
    EXPECT_EQ(app.class_path, expected);
    EXPECT_TRUE(Contains(log, "Ignoring class path entry open.jar: ")) << log;
  }
}

TEST_F(HostedAppTest, WithoutAMainJarToStartTheRunStopsWithItsReason) {
  // The absolute path names the very jar that works when given as "main.jar", so it is the form of
  // the path that is refused. The last case keeps a good main jar and changes only the
  // application's name.
  const struct {
    const char* what;
    std::string main_jar;
    bool installed;
    std::string told;
  } cases[] = {
      {"missing", "gone.jar", true, "Its main jar " + app_ + "/gone.jar is missing."},
      {"leads out", "../Quillon-Hosted-2-complete/old.jar", true, "cannot be used"},
      {"absolute", app_ + "/main.jar", true, "cannot be used"},
      {"none named", "", true, "cannot be used"},
      {"others may change it", "open.jar", true, "cannot be used: "},
      {"not installed", "main.jar", false, "The application is not installed in " + master_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_.settings.mainJar = c.main_jar;
    run_.tail_info.appName = std::string(c.installed ? "Hosted" : "Other");
    std::string log;
    StepResult<std::optional<HostedApp>> found = Find(&log);
    ASSERT_TRUE(found.stopped()) << log;
    EXPECT_EQ(found.stop().status, kExitFailure);
    // The result carries the exit status, while the words for the user are kept apart and fetched
    // through LastRunFailure(). The check has to be fatal, since the lines below dereference the
    // optional.
    ASSERT_TRUE(LastRunFailure().has_value());
    EXPECT_TRUE(Contains(LastRunFailure()->what, c.told)) << LastRunFailure()->what;
    EXPECT_EQ(LastRunFailure()->remedy, FailureRemedy::kReinstall);
  }
}

TEST_F(HostedAppTest, NoneWhenTheParamsAskForNone) {
  // The rest of the settings still name a jar that could be started, so the flag alone decides.
  // The outcome is an empty optional, not a stop: hosting no application is a normal run.
  run_.settings.launchApp = false;
  std::string log;
  StepResult<std::optional<HostedApp>> found = Find(&log);
  ASSERT_FALSE(found.stopped());
  EXPECT_FALSE(found.value().has_value());
}

}  // namespace
