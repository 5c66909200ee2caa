// The system JRE search with stand-in java programs on a PATH that each test sets: the Java
// version check, the candidate found through "which java" and
// its links, the cut at the last "bin", the compatibility test and the copy into the master
// folder. The search with a real JRE and the GU's real compatibility class is in the end-to-end
// JRE setup tests.
#include "extractor/jre_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extractor/java_version.h"
#include "extractor/run_context.h"
#include "support/capture.h"
#include "support/jre_fixtures.h"
#include "support/paths.h"

namespace {

using testsupport::FakeJavaCalls;
using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFakeJava;
using testsupport::WriteFile;
using testsupport::WriteScript;

// Expected log texts mostly end in a newline, so that a longer line with the same beginning does
// not pass for the expected one.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The name does double duty: it labels a failure and is the file name of the case's java program,
// so it has to be unique and free of slashes.
struct VersionCase {
  const char* name;
  std::string output;
  std::string version;
};

// The number is taken from the quoted text: "11.0.2" gives 11, while "1.8.0_151" starts with 1 and
// a dot and gives 8. Dots outside the quotes do not count, so v1.2.3 "x.7.y" gives 7. Output that
// yields no number gives "0", and so does "1.8", which has no second dot to end the component.
TEST(JavaVersionOf, ReadsTheFeatureNumberOrTheSecondComponentOfTheOneDotScheme) {
  const VersionCase cases[] = {
      {"Java8", "java version \"1.8.0_151\"\nJava(TM) SE Runtime Environment", "8"},
      {"Java6", "java version \"1.6.0_65\"", "6"},
      {"Java11", "openjdk version \"11.0.2\" 2019-01-15", "11"},
      {"Java17", "openjdk version \"17.0.15\" 2025-04-15\nOpenJDK Runtime Environment", "17"},
      {"NoDots", "openjdk version \"25\" 2025-09-16", "25"},
      {"DotLaterInTheOutput", "openjdk version \"17\" 2021-09-14\n(build 17.0.1+12)", "17"},
      {"EarlyAccess", "openjdk version \"26-ea\" 2026-03-17", "26"},
      {"Java9", "java version \"9\"", "9"},
      {"OneDotOnly", "version \"1.8\"", "0"},
      {"DotBeforeTheQuote", "v1.2.3 \"x.7.y\"", "7"},
      {"NoQuote", "java version 1.8.0", "0"},
      {"NoOutput", "", "0"},
  };
  TempDir dir;
  for (const VersionCase& c : cases) {
    std::string java = dir / c.name;
    WriteFakeJava(java, c.output, 0);
    // The search code logs to standard output. It is held back here and shown only with a failing
    // case.
    testsupport::StdoutCapture capture;
    std::string version = JavaVersionOf(java);
    std::string log = capture.Finish();
    EXPECT_EQ(version, c.version) << c.name << "\n" << log;
  }
}

// The JDKs of this machine, as they answer themselves: OpenJDK 17 from Debian, and a JDK 25 when
// one is installed.
TEST(JavaVersionOf, ReadsTheJdksOfThisMachine) {
  const struct {
    const char* home;
    const char* version;
  } jdks[] = {{"/usr/lib/jvm/java-17-openjdk-amd64", "17"},
              {"/usr/lib/jvm/temurin-25-jdk-amd64", "25"}};
  // Counts the JDKs that were really asked, so that a machine with none of them reports a skip and
  // not a pass that tested nothing.
  int found = 0;
  for (const auto& jdk : jdks) {
    const std::string java = std::string(jdk.home) + "/bin/java";
    if (!PathExists(java)) continue;
    ++found;
    testsupport::StdoutCapture capture;
    EXPECT_EQ(JavaVersionOf(java), jdk.version) << capture.Finish();
    testsupport::StdoutCapture meets_capture;
    // Both listed JDKs, 17 and 25, lie above 11, so one requirement serves for the two of them.
    EXPECT_TRUE(MeetsRequiredJavaVersion(java, std::string("11"))) << meets_capture.Finish();
  }
  if (found == 0) GTEST_SKIP() << "no JDK 17 or 25 in /usr/lib/jvm";
}

// Unlike JavaVersionOf, which answers "0", this function takes the bare version text and returns
// no value when it cannot read a number.
TEST(JavaFeatureVersion, ReadsBothSchemes) {
  // A lone "1" is feature 1, but "1." promises a second component, so "1.x" has no value. Text
  // must start with a digit, which rules out "x17". The ten digits of 1234567890 are refused
  // although the number would still fit a 32-bit int. An empty pair of braces means the same as
  // std::nullopt.
  const struct {
    const char* text;
    std::optional<int> feature;
  } cases[] = {
      {"1.8.0_151", 8},   {"1.6.0_65", 6},       {"17.0.15", 17},
      {"25", 25},         {"9-ea", 9},           {"26-ea+3", 26},
      {"1", 1},           {"1.x", std::nullopt}, {"abc", {}},
      {"", std::nullopt}, {"x17", std::nullopt}, {"1234567890", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(JavaFeatureVersion(c.text), c.feature) << c.text;
}

// A real java prints its version banner to standard error. This script uses echo, so the text can
// only arrive through standard output.
TEST(JavaVersionOf, ReadsTheVersionFromStandardOutputToo) {
  TempDir dir;
  std::string java = dir / "java";
  WriteScript(java, "echo 'java version \"1.7.0\"'\n");
  testsupport::StdoutCapture capture;
  EXPECT_EQ(JavaVersionOf(java), "7");
}

// A program that cannot be started gives the same "0" as one with unreadable output. Only the log
// line tells a maintainer that nothing came back at all.
TEST(JavaVersionOf, ZeroWhenJavaCannotBeRun) {
  TempDir dir;
  testsupport::StdoutCapture capture;
  EXPECT_EQ(JavaVersionOf(dir / "no-java"), "0");
  EXPECT_TRUE(Contains(capture.Finish(),
                       "[JavaCheck] Version command result for JRE is empty, problem running "
                       "version check?\n"));
}

// The java's version must be at least the leading number of the requirement: 17 against 21 fails,
// 17 against 17 passes. Compared as text, "10" would sort before "9" and the 1.10.0 case would
// fail. Leading blanks and a plus sign are skipped and trailing letters ignored, so " +8beta"
// counts as 8.
TEST(MeetsRequiredJavaVersion, ComparesTheLeadingNumbers) {
  struct Case {
    std::string output;
    // An empty requirement and a missing one differ: "" counts as 0 and lets a readable version
    // pass, while std::nullopt makes the check fail whatever the java answers.
    std::optional<std::string> required;
    bool meets;
  } cases[] = {
      {"java version \"1.8.0\"", "7", true},
      {"openjdk version \"11.0.2\"", "7", true},
      {"openjdk version \"17.0.15\"", "17", true},
      {"openjdk version \"17.0.15\"", "21", false},
      {"openjdk version \"25\"", "11", true},
      {"java version \"1.8.0\"", "", true},
      {"openjdk version \"11.0.2\"", "", true},
      {"java version \"1.6.0_65\"", "6", true},
      {"java version \"1.6.0_65\"", "7", false},
      {"java version \"1.10.0\"", "9", true},  // numbers, not text
      {"java version \"1.8.0\"", " +8beta", true},
      {"java version \"1.8.0\"", "x", true},  // no digits: 0
      {"java version \"1.8.0\"", std::nullopt, false},
  };
  TempDir dir;
  std::string java = dir / "java";
  for (const Case& c : cases) {
    // The same path is written anew for each case, so the answer must come from running the
    // program each time and not from an earlier result for that path.
    WriteFakeJava(java, c.output, 0);
    testsupport::StdoutCapture capture;
    bool meets = MeetsRequiredJavaVersion(java, c.required);
    std::string log = capture.Finish();
    EXPECT_EQ(meets, c.meets) << c.output << " vs " << c.required.value_or("(none)") << "\n" << log;
    if (!c.required) {
      EXPECT_TRUE(Contains(log, "[Extractor] Versions for JREs could not be detected (0,1)\n"));
    }
  }
}

// A master folder with an installed GU, a folder on PATH holding `which` and whatever `java` the
// test puts there, and JRE homes made of stand-in tools.
class SystemJreSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(path_dir_);
    MakeDirs(master_);
    // During a search the PATH holds just this folder, so the real tool has to be linked in. The
    // machine's own java stays out of sight that way.
    ASSERT_EQ(symlink("/usr/bin/which", (path_dir_ + "/which").c_str()), 0);
    run_.tail_info.requiredJavaVersion = "7";
    run_.master = master_;
    run_.wrapper_path = "/wrapper/path";
    // This is the one entry in the master folder when a test starts. The test with planted links
    // counts on that when it works out the coming folder names.
    gu_ = testsupport::MakeGuFolder(master_, "5", "quillon.compat.JreCheck");
  }

  // A JRE home with bin/java (a stand-in) and, unless told otherwise, bin/unpack200; lib holds
  // a file and a link to it, which the copy must resolve.
  std::string MakeHome(const std::string& home, const std::string& version, int compat_status,
                       bool unpack200 = true) {
    MakeDirs(home + "/bin");
    MakeDirs(home + "/lib");
    WriteFakeJava(home + "/bin/java", version, compat_status);
    if (unpack200) WriteScript(home + "/bin/unpack200", "exit 0\n");
    WriteFile(home + "/lib/real.txt", "library");
    // The link is relative and stays inside lib. A copy that kept it as a link would still read
    // correctly, which is why the copy is also searched for links.
    EXPECT_EQ(symlink("real.txt", (home + "/lib/linked.txt").c_str()), 0);
    return home;
  }

  // Works once per test, because symlink fails when the name exists. The target need not be a real
  // file.
  void PutJavaOnPath(const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (path_dir_ + "/java").c_str()), 0);
  }

  // Either version or stop is filled, depending on how the search ended. The search writes temp
  // itself through a pointer, so a test can check it in both cases.
  struct Outcome {
    std::string version;
    std::string temp;
    std::string log;
    std::optional<RunStop> stop;
  };
  // Runs one search with the PATH narrowed to the test's folder for the length of this function.
  // The checks that follow in the test therefore run with the usual PATH again.
  Outcome Search() {
    testsupport::ScopedPath path(path_dir_);
    Outcome outcome;
    testsupport::StdoutCapture capture;
    StepResult<std::string> result = SearchSystemJre(run_, &outcome.temp);
    outcome.log = capture.Finish();
    // A stopped result carries no value, so value() is asked for only on the other branch.
    if (result.stopped()) {
      outcome.stop = result.stop();
    } else {
      outcome.version = result.value();
    }
    return outcome;
  }

  // Looks at the folder itself and not at the path the search reported, so a temporary folder that
  // was made and then left behind without being reported is noticed too.
  bool HasTempFolder() const {
    return Contains(testsupport::RunProcess({"/bin/ls", master_}).out, "QuillonTemp-");
  }

  // Has to stay the first member: path_dir_ and master_ are built from it, and members are
  // initialised in the order of their declaration.
  TempDir dir_{"qsearch"};
  std::string path_dir_ = dir_ / "path";
  std::string master_ = dir_ / "master";
  std::string gu_;
  RunContext run_;
};

TEST_F(SystemJreSearchTest, CopiesAJreFoundThroughThePathAsABundle) {
  // /path/java -> /binaries/jdk/Contents/Home/bin/java, like a system link into a JDK bundle; the
  // root is cut at the last "bin".
  std::string home =
      MakeHome(dir_ / "binaries/jdk/Contents/Home", "java version \"1.8.0_151\"", 72);
  PutJavaOnPath(home + "/bin/java");

  Outcome found = Search();
  // The search answers with this fixed text for a system JRE and not with the 1.8.0_151 that the
  // candidate reported.
  EXPECT_EQ(found.version, "00000000000") << found.log;
  // Fatal, because with an empty folder name the paths checked below would start at the root of
  // the file system.
  ASSERT_FALSE(found.temp.empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(found.temp.rfind(master_ + "/QuillonTemp-", 0), 0u) << found.temp;
  EXPECT_TRUE(Contains(found.log, "[JRESearch] 'which java' returned '" + path_dir_ + "/java'\n"));
  EXPECT_TRUE(Contains(
      found.log, "[JRESearch] Followed link " + path_dir_ + "/java -> " + home + "/bin/java\n"));
  EXPECT_TRUE(Contains(found.log, "[JRESearch] Final possibleJavaExe is " + home + "\n"));
  EXPECT_TRUE(Contains(found.log, "[JRESearch] JRE is valid, copying...\n"));

  // The GU's compatibility class ran on the candidate, once, from the GU folder.
  std::vector<std::string> calls = FakeJavaCalls(home + "/bin/java");
  // The java was also run for its version, but such runs are not in this list: a candidate refused
  // as too old has no entries. One entry therefore means one compatibility test.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(Contains(calls[0], "-cp " + gu_ + "/compat.jar quillon.compat.JreCheck")) << calls[0];

  // A bundle: the home's files below Contents/Home, links resolved, bin 755, and Contents/MacOS.
  const std::string copy = found.temp + "/Contents/Home";
  // The source home has no such folder, so the copy step must have made it. InitialiseOsxJre later
  // expects a bundle of this shape.
  EXPECT_TRUE(testsupport::IsDirectory(found.temp + "/Contents/MacOS"));
  EXPECT_EQ(ReadFile(copy + "/lib/linked.txt"), "library");
  EXPECT_TRUE(testsupport::LinksBelow(found.temp).empty());
  EXPECT_EQ(testsupport::PermissionsOf(copy + "/bin"), 0755u);
  EXPECT_EQ(testsupport::PermissionsOf(copy + "/bin/java"), 0755u);
  EXPECT_EQ(testsupport::PermissionsOf(copy + "/bin/unpack200"), 0755u);
  EXPECT_FALSE(PathExists(copy + "/Home")) << "copied into Home, not below it";
}

struct RejectCase {
  const char* name;
  std::string version;
  int compat_status;
  bool unpack200;
  std::string reason;  // the search's last line
  // False where the version or the missing unpack200 rules the candidate out, since those checks
  // come before the compatibility class is started.
  bool compatibility_ran;
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const RejectCase& c, std::ostream* os) {
  *os << c.name;
}

class SystemJreRejectTest : public SystemJreSearchTest,
                            public ::testing::WithParamInterface<RejectCase> {};

TEST_P(SystemJreRejectTest, LeavesTheSearchEmptyAndCopiesNothing) {
  const RejectCase& c = GetParam();
  std::string home = MakeHome(dir_ / "jre", c.version, c.compat_status, c.unpack200);
  PutJavaOnPath(home + "/bin/java");

  Outcome found = Search();
  // When a candidate is ruled out for its version or tools, the search goes on to the plug-in's
  // home, so an empty result also relies on no usable JRE being there.
  EXPECT_EQ(found.version, "") << found.log;
  EXPECT_EQ(found.temp, "");
  EXPECT_FALSE(HasTempFolder());
  EXPECT_TRUE(Contains(found.log, c.reason)) << found.log;
  EXPECT_EQ(FakeJavaCalls(home + "/bin/java").size(), c.compatibility_ran ? 1u : 0u);
}

// The last two cases carry status 72, which would pass, so only the version or the missing
// unpack200 can be the cause of the refusal. The case names become part of the test names, where
// GoogleTest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Candidates, SystemJreRejectTest,
    ::testing::Values(RejectCase{"CompatibilityClassSaysNo", "java version \"1.8.0\"", 0, true,
                                 "[JRESearch] JRE failed compatibility test\n", true},
                      RejectCase{"CompatibilityClassFails", "java version \"1.8.0\"", 1, true,
                                 "[JRESearch] JRE failed compatibility test\n", true},
                      RejectCase{"TooOld", "java version \"1.6.0_65\"", 72, true,
                                 "[JRESearch] JRE does not exist or does not have unpack200\n",
                                 false},
                      RejectCase{"NoUnpack200", "java version \"1.8.0\"", 72, false,
                                 "[JRESearch] JRE does not exist or does not have unpack200\n",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemJreSearchTest, CutsAtTheLastBinEvenInsideAName) {
  // The last "bin" of this path sits inside "cabinet", so the cut leaves robin/opt/ca. A cut at
  // the first one would end inside "robin" or earlier. The search then adds /bin/java to what is
  // left and finds nothing there.
  std::string cabinet = dir_ / "robin/opt/cabinet/jre";
  MakeDirs(cabinet);
  WriteFakeJava(cabinet + "/java", "java version \"1.8.0\"", 72);
  PutJavaOnPath(cabinet + "/java");

  Outcome found = Search();
  EXPECT_EQ(found.version, "");
  EXPECT_TRUE(Contains(found.log,
                       "[JRESearch] Trimmed possibleJavaExe is " + dir_.path() + "/robin/opt/ca\n"))
      << found.log;
  EXPECT_TRUE(Contains(found.log,
                       "[JRESearch] Looking at JRE " + dir_.path() + "/robin/opt/ca/bin/java\n"));
  EXPECT_TRUE(Contains(found.log, "[JRESearch] A JRE does not seem to exist here.\n"));
  // The failed candidate does not end the search: the fixed plug-in location is tried next.
  EXPECT_TRUE(Contains(found.log, std::string("[JRESearch] Looking at JRE ") + kSystemPluginJre +
                                      "/Contents/Home/bin/java\n"));
}

// Cutting jre/bin/java just before "bin" leaves "jre/". The slash is taken off as a separate
// logged step, so that paths built from the root later do not get two in a row.
TEST_F(SystemJreSearchTest, RemovesTheSlashLeftByTheCut) {
  std::string home = MakeHome(dir_ / "jre", "java version \"1.8.0\"", 72);
  PutJavaOnPath(home + "/bin/java");
  Outcome found = Search();
  EXPECT_TRUE(Contains(found.log, "[JRESearch] Trimmed possibleJavaExe is " + home + "/\n"));
  EXPECT_TRUE(
      Contains(found.log, "[JRESearch] Removed final slash: possibleJavaExe is " + home + "\n"));
}

TEST_F(SystemJreSearchTest, ALoopOfLinksEndsTheSearch) {
  // This link leads nowhere until the next line makes its partner. Then a leads to b and b back to
  // a, and following them without a limit would never return.
  ASSERT_EQ(symlink((dir_ / "b").c_str(), (dir_ / "a").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "a").c_str(), (dir_ / "b").c_str()), 0);
  PutJavaOnPath(dir_ / "a");
  Outcome found = Search();
  EXPECT_EQ(found.version, "");
  EXPECT_TRUE(Contains(found.log, "[JRESearch] JRE does not exist or does not have unpack200\n"));
}

TEST_F(SystemJreSearchTest, NoJavaOnThePathTriesOnlyThePlugIn) {
  Outcome found = Search();
  EXPECT_EQ(found.version, "");
  EXPECT_TRUE(Contains(found.log, "[JRESearch] 'which java' returned ''\n")) << found.log;
  EXPECT_TRUE(Contains(found.log, "[JRESearch] A JRE does not seem to exist here.\n"));
  EXPECT_TRUE(Contains(found.log, "[JRESearch] JRE does not exist or does not have unpack200\n"));
}

TEST_F(SystemJreSearchTest, AutotestReplacesThePathsAnswer) {
  // The JRE on the PATH is one that would pass. The empty result and the log without its path show
  // that the autotest setting put it aside.
  std::string home = MakeHome(dir_ / "jre", "java version \"1.8.0\"", 72);
  PutJavaOnPath(home + "/bin/java");
  run_.settings.wrapperAutotest = true;
  Outcome found = Search();
  EXPECT_EQ(found.version, "");
  EXPECT_TRUE(Contains(found.log, std::string("AutoTesting - will fake possible jave exe to '") +
                                      kAutotestJavaPath + "'\n"));
  EXPECT_TRUE(Contains(found.log,
                       "[JRESearch] Looking at JRE /opt/JRE_QNAutoTest/Contents/Home/bin/java\n"));
  EXPECT_FALSE(Contains(found.log, home));
}

TEST_F(SystemJreSearchTest, TheShellLineRunsTheUsersWhich) {
  // Whatever `which` the PATH holds answers: the line goes through the shell and nothing else.
  testsupport::RemoveTree(path_dir_ + "/which");
  std::string home = MakeHome(dir_ / "elsewhere", "java version \"1.8.0\"", 72);
  // The link from the setup had to be removed first, because opening it for writing would reach
  // the real /usr/bin/which. There is no java on the PATH here, so the answer can come only from
  // this script.
  WriteScript(path_dir_ + "/which", "echo '" + home + "/bin/java'\n");
  Outcome found = Search();
  EXPECT_EQ(found.version, "00000000000") << found.log;
  EXPECT_TRUE(Contains(found.log, "[JRESearch] 'which java' returned '" + home + "/bin/java'\n"));
}

TEST_F(SystemJreSearchTest, APassingCandidateWithoutAnInstalledGuStopsTheRun) {
  // The candidate still meets the version and has unpack200. What is missing is the GU that
  // supplies the compatibility class, and that stops the run where an unsuitable JRE would only
  // leave the result empty.
  testsupport::RemoveTree(gu_);
  std::string home = MakeHome(dir_ / "jre", "java version \"1.8.0\"", 72);
  PutJavaOnPath(home + "/bin/java");
  Outcome found = Search();
  ASSERT_TRUE(found.stop.has_value()) << found.log;
  EXPECT_EQ(found.stop->status, kExitFailure);
  EXPECT_TRUE(Contains(found.log,
                       "[JRESearch] ****************************** No latest App version even "
                       "after download!\n"))
      << found.log;
  EXPECT_EQ(found.temp, "");
  EXPECT_FALSE(HasTempFolder());
  EXPECT_TRUE(FakeJavaCalls(home + "/bin/java").empty()) << "nothing tested the candidate";
}

TEST_F(SystemJreSearchTest, AGuWithoutALaunchFileStopsTheRunFromItsCompatibilityTest) {
  // The GU folder itself remains, so the search gets as far as starting the compatibility test and
  // the stop comes from there.
  unlink((gu_ + "/QuillonLaunch").c_str());
  std::string home = MakeHome(dir_ / "jre", "java version \"1.8.0\"", 72);
  PutJavaOnPath(home + "/bin/java");
  Outcome found = Search();
  ASSERT_TRUE(found.stop.has_value()) << found.log;
  EXPECT_EQ(found.stop->status, kExitFailure);
  EXPECT_TRUE(Contains(found.log, "Unable to open launch file " + gu_ + "/QuillonLaunch\n"))
      << found.log;
  // A test that could not be carried out must not be taken for a refusal of the JRE.
  EXPECT_FALSE(Contains(found.log, "[JRESearch] JRE failed compatibility test\n"));
  EXPECT_FALSE(HasTempFolder());
}

TEST_F(SystemJreSearchTest, APathWithShellCharactersIsCopiedAsItIs) {
  std::string odd = dir_ / "a dir with 'quotes' \"and\" $(touch pwned); `touch pwned2`";
  std::string home = MakeHome(odd + "/jre", "java version \"1.8.0\"", 72);
  PutJavaOnPath(home + "/bin/java");
  // If a shell ran either touch command, the file would land in the current folder. Moving to a
  // fresh one makes it certain where to look and keeps the source tree out of it.
  std::string cwd = dir_ / "cwd";
  MakeDirs(cwd);
  char saved[4096];
  ASSERT_TRUE(getcwd(saved, sizeof saved));
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  Outcome found = Search();
  // Goes back before the results are checked and before the temporary folder disappears, so later
  // tests do not start in a folder that no longer exists.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(found.version, "00000000000") << found.log;
  EXPECT_EQ(ReadFile(found.temp + "/Contents/Home/lib/linked.txt"), "library");
  EXPECT_FALSE(PathExists(cwd + "/pwned"));
  EXPECT_FALSE(PathExists(cwd + "/pwned2"));
}

// A link planted at the temporary folder's computed name would have the JRE copied into a
// folder outside the master folder. The copy goes only into a folder the run has just made.
TEST_F(SystemJreSearchTest, LinksPlantedAtTheComingTemporaryNamesNeverReceiveTheCopy) {
  std::string home = MakeHome(dir_ / "jre", "java version \"1.8.0\"", 72);
  PutJavaOnPath(home + "/bin/java");
  const std::string victim = dir_ / "victim";
  MakeDirs(victim);
  const long per_second = 6;
  // Two seconds with 6 names each make 12 links.
  const long planted = 2 * per_second;
  // The links raise the entry count that goes into the name, so they have to be counted before
  // they exist: 3 + 12 = 15.
  const long count = 3 + planted;  // ".", "..", the GU folder and the planted names
  const long now = static_cast<long>(time(nullptr));
  // The clock may move on between this point and the search, so the next second is covered as
  // well. For each second the counts 15 to 20 are taken, which leaves room for retries with a
  // higher count.
  for (long second : {now, now + 1}) {
    for (long i = 0; i < per_second; ++i) {
      const std::string name = master_ + "/QuillonTemp-" + std::to_string(second) + "-" +
                               std::to_string(count + i) + "-app";
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    }
  }
  Outcome found = Search();
  EXPECT_EQ(found.version, "00000000000") << found.log;
  EXPECT_TRUE(testsupport::IsDirectory(found.temp + "/Contents/Home/bin"));
  // The planted links lead to a real folder, so the folder check above would also succeed through
  // one of them. This line tells the two apart.
  EXPECT_FALSE(testsupport::IsSymlink(found.temp));
  EXPECT_TRUE(std::filesystem::is_empty(victim)) << "the copy went through a planted link";
}

}  // namespace
