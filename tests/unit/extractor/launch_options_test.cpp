// The check of a launch's JVM options with the JRE's java and the record of what it found, with
// stand-in java programs: one that refuses what a real JVM refuses while it is being created,
// one that hangs, one that a signal ends. The real JVM's refusals are in the end-to-end launch
// tests.
#include "extractor/launch_options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/paths.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::WriteScript;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr char kJre[] = "Quillon-Mac64JRE-3-complete";

// A java that records each run's arguments in <path>.calls and answers as a JVM would: it
// refuses -Xmx1k (and -Xmx999999g) as the JVM does while it is created, waits for ever with
// -Dq.hang=1 (as a JVM told to wait for a debugger does), and otherwise prints a version whose
// VM line says whether it shares class data (-Xshare:off turns sharing off).
void WriteStandInJava(const std::string& path) {
  WriteScript(path,
              "echo \"$*\" >> '" + path +
                  ".calls'\n"
                  "case \" $* \" in\n"
                  "  *' -Dq.hang=1 '*)\n"
                  "    exec sleep 60 ;;\n"
                  "  *' -Xmx1k '*|*' -Xmx999999g '*)\n"
                  "    echo 'Error occurred during initialization of VM' >&2\n"
                  "    echo 'Too small maximum heap' >&2\n"
                  "    exit 1 ;;\n"
                  "  *' -Xshare:off '*)\n"
                  "    echo 'OpenJDK 64-Bit Server VM (build 17.0.15, mixed mode)' >&2\n"
                  "    exit 0 ;;\n"
                  "esac\n"
                  "echo 'openjdk version \"17.0.15\" 2025-04-15' >&2\n"
                  "echo 'OpenJDK 64-Bit Server VM (build 17.0.15, mixed mode, sharing)' >&2\n");
}

// Record-stream fields: each text and its NUL.
std::string Fields(const std::vector<std::string>& fields) {
  std::string bytes;
  for (const std::string& field : fields) bytes += field + '\0';
  return bytes;
}

size_t Calls(const std::string& java) {
  if (!PathExists(java + ".calls")) return 0;
  const std::string text = ReadFile(java + ".calls");
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class OptionsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(master_ + "/QNApps");
    WriteStandInJava(java_);
  }
  std::string RecordPath() const {
    return master_ + "/QNApps/JRE-CheckedOptions-" + kJre + "-" + std::to_string(geteuid());
  }

  TempDir dir_{"qoptions"};
  std::string master_ = dir_ / "Quillon-Opts";
  std::string java_ = dir_ / "java";
};

TEST_F(OptionsCheck, TheVerdictIsWhatTheChildJavaMadeOfTheOptions) {
  const struct {
    const char* what;
    std::string script;  // empty: the stand-in above
    std::vector<std::string> options;
    OptionsVerdict verdict;
    std::string log;
  } cases[] = {
      {"refused",
       "",
       {"-Dq=1", "-Xmx1k"},
       OptionsVerdict::kRefused,
       "[Extractor]   Too small maximum heap\n"},
      {"started, sharing",
       "",
       {"-Dq=1"},
       OptionsVerdict::kStartedSharing,
       "[Extractor] The JVM starts with these options and shares class data (checked in "},
      {"started, no sharing",
       "",
       {"-Xshare:off"},
       OptionsVerdict::kStarted,
       "[Extractor] The JVM starts with these options (checked in "},
      {"no options", "", {}, OptionsVerdict::kStartedSharing, "-version: (none)\n"},
      {"ended by a signal",
       "kill -9 $$\n",
       {"-Dq=1"},
       OptionsVerdict::kRefused,
       "[Extractor] The JVM refuses these options"},
      {"hangs",
       "exec sleep 30\n",
       {"-Dq=1"},
       OptionsVerdict::kUnchecked,
       "[Extractor] The JVM option check did not end within 400 ms: these options are left out "
       "of this launch\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string java = java_;
    if (!c.script.empty()) {
      java = dir_ / "other-java";
      WriteScript(java, c.script);
    }
    testsupport::StdoutCapture capture;
    const std::optional<OptionsVerdict> verdict = CheckOptionsWithJava(java, c.options, 400);
    const std::string log = capture.Finish();
    EXPECT_EQ(verdict, c.verdict) << log;
    EXPECT_TRUE(Contains(log, c.log)) << log;
  }
}

TEST_F(OptionsCheck, TheChildGetsTheOptionsBetweenTheSkipSwitchAndVersion) {
  testsupport::StdoutCapture capture;
  // The arguments are what is looked at here; the verdicts have their own table.
  (void)CheckOptionsWithJava(java_, {"-Xss2m", "-Dwith space=1"});
  capture.Finish();
  EXPECT_EQ(ReadFile(java_ + ".calls"),
            "-XX:+IgnoreUnrecognizedVMOptions -Xss2m -Dwith space=1 -version\n");
}

TEST_F(OptionsCheck, AJavaThatCannotBeStartedGivesNoVerdictAndNoRecord) {
  testsupport::StdoutCapture capture;
  EXPECT_EQ(CheckOptionsWithJava(dir_ / "no-java", {"-Dq=1"}), std::nullopt);
  WorkingOptions chosen = ChooseWorkingOptions(master_, kJre, dir_ / "no-java", {{"-Dq=1"}, {}});
  const std::string log = capture.Finish();
  EXPECT_TRUE(Contains(log, "to check the JVM options: ")) << log;
  EXPECT_EQ(chosen.options, std::vector<std::string>{"-Dq=1"});
  EXPECT_EQ(chosen.verdict, OptionsVerdict::kStarted);
  EXPECT_FALSE(PathExists(RecordPath())) << "nothing known, nothing recorded";
}

// A record written by a run that was ended half-way is cleared once it is old.
TEST_F(OptionsCheck, AnOldHalfWrittenRecordIsCleared) {
  const std::string old_partial = RecordPath() + ".partial-1-2";
  const std::string fresh_partial = RecordPath() + ".partial-3-4";
  WriteFile(old_partial, "1");
  WriteFile(fresh_partial, "1");
  struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_partial.c_str(), times, 0), 0);
  testsupport::StdoutCapture capture;
  RecordVerdict(master_, kJre, {"-Dq=1"}, OptionsVerdict::kStarted);
  capture.Finish();
  EXPECT_FALSE(PathExists(old_partial));
  EXPECT_TRUE(PathExists(fresh_partial)) << "another run may be writing it";
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dq=1"}), OptionsVerdict::kStarted);
}

// The chain of sets: the first one the JRE takes wins, every set is checked once, and the
// record remembers refusals as well as successes.
TEST_F(OptionsCheck, ChoosesTheFirstSetTheJreTakesAndChecksEachSetOnce) {
  const std::vector<std::vector<std::string>> candidates = {
      {"-Xmx1k", "-Dlso=1"}, {"-Xmx64m", "-Dapp=1"}, {}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    testsupport::StdoutCapture capture;
    WorkingOptions chosen = ChooseWorkingOptions(master_, kJre, java_, candidates);
    const std::string log = capture.Finish();
    EXPECT_EQ(chosen.options, candidates[1]) << log;
    EXPECT_EQ(chosen.verdict, OptionsVerdict::kStartedSharing);
    EXPECT_TRUE(Contains(log,
                         "[Extractor] Dropping the JVM options the JRE refuses (-Xmx1k "
                         "-Dlso=1); launching with -Xmx64m -Dapp=1\n"))
        << log;
    EXPECT_EQ(Calls(java_), 2u) << "two sets, each checked once";
    if (run == 1) {
      EXPECT_TRUE(
          Contains(log, "[Extractor] Checked before: the JVM refuses them (-Xmx1k -Dlso=1)\n"));
      EXPECT_FALSE(Contains(log, "Checking the JVM options"));
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(RecordPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Xmx1k", "-Dlso=1"}), OptionsVerdict::kRefused);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Xmx64m", "-Dapp=1"}),
            OptionsVerdict::kStartedSharing);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {}), std::nullopt) << "never needed, never checked";
  EXPECT_EQ(RecordedVerdict(master_, "Quillon-Mac64JRE-4-complete", {"-Xmx64m", "-Dapp=1"}),
            std::nullopt)
      << "another JRE has a record of its own";
}

// A set whose check does not end in time tells nothing: it is left out of the launch, which goes
// on with the next set, and not recorded, so the next launch checks it again.
TEST_F(OptionsCheck, ASetWhoseCheckTimesOutIsLeftOutAndNotRecorded) {
  const std::vector<std::vector<std::string>> candidates = {
      {"-Dq.hang=1", "-Dlso=1"}, {"-Dapp=1"}, {}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    testsupport::StdoutCapture capture;
    WorkingOptions chosen = ChooseWorkingOptions(master_, kJre, java_, candidates, 300);
    const std::string log = capture.Finish();
    EXPECT_EQ(chosen.options, candidates[1]) << log;
    EXPECT_EQ(chosen.verdict, OptionsVerdict::kStartedSharing);
    EXPECT_TRUE(Contains(log,
                         "[Extractor] Dropping the JVM options that could not be checked in time "
                         "(-Dq.hang=1 -Dlso=1); launching with -Dapp=1\n"))
        << log;
    // Both sets the first time; then only the one that could not be checked.
    EXPECT_EQ(Calls(java_), 2u + run) << "the unchecked set is checked at every launch";
  }
  EXPECT_EQ(RecordedVerdict(master_, kJre, candidates[0]), std::nullopt);
  EXPECT_EQ(RecordedVerdict(master_, kJre, candidates[1]), OptionsVerdict::kStartedSharing);

  // When no set can be checked, the launch's last one (no options) is what it gets.
  testsupport::StdoutCapture capture;
  WorkingOptions last = ChooseWorkingOptions(master_, kJre, java_, {{"-Dq.hang=1"}}, 300);
  const std::string log = capture.Finish();
  EXPECT_EQ(last.verdict, OptionsVerdict::kUnchecked);
  EXPECT_TRUE(Contains(log,
                       "No set of JVM options could be checked in time; launching with "
                       "-Dq.hang=1\n"))
      << log;
}

TEST_F(OptionsCheck, WhenTheJreRefusesEverySetTheLastOneIsLaunched) {
  testsupport::StdoutCapture capture;
  WorkingOptions chosen = ChooseWorkingOptions(master_, kJre, java_, {{"-Xmx1k"}, {"-Xmx999999g"}});
  const std::string log = capture.Finish();
  EXPECT_EQ(chosen.options, std::vector<std::string>{"-Xmx999999g"});
  EXPECT_EQ(chosen.verdict, OptionsVerdict::kRefused);
  EXPECT_TRUE(Contains(log,
                       "[Extractor] The JRE refuses every set of JVM options; launching "
                       "with -Xmx999999g\n"))
      << log;
}

TEST_F(OptionsCheck, TheRecordKeepsTheNewestSetsFirstAndForgetsTheOldest) {
  testsupport::StdoutCapture capture;
  for (size_t i = 0; i < kCheckedOptionSets + 2; ++i) {
    RecordVerdict(master_, kJre, {"-Dset=" + std::to_string(i)}, OptionsVerdict::kStarted);
  }
  // Recorded again: it moves to the front with its new verdict instead of being there twice.
  RecordVerdict(master_, kJre, {"-Dset=5"}, OptionsVerdict::kRefused);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dset=0"}), std::nullopt);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dset=1"}), std::nullopt);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dset=2"}), OptionsVerdict::kStarted);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dset=5"}), OptionsVerdict::kRefused);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dset=9"}), OptionsVerdict::kStarted);
  // One more new set pushes out the oldest, -Dset=2; -Dset=5 is not counted twice.
  RecordVerdict(master_, kJre, {"-Dset=new"}, OptionsVerdict::kStarted);
  capture.Finish();
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dset=2"}), std::nullopt);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dset=3"}), OptionsVerdict::kStarted);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dset=5"}), OptionsVerdict::kRefused);
  // Sets are told apart by every option, in order.
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dset=9", "-Dset=9"}), std::nullopt);
}

// Only a regular file of the user's own, writable by nobody else, is believed; anything else at
// the record's name is left alone, and the record is then written anew beside it.
TEST_F(OptionsCheck, ARecordThatIsNotTheUsersOwnIsNotBelieved) {
  testsupport::StdoutCapture capture;
  RecordVerdict(master_, kJre, {"-Dq=1"}, OptionsVerdict::kStarted);
  ASSERT_EQ(RecordedVerdict(master_, kJre, {"-Dq=1"}), OptionsVerdict::kStarted);

  ASSERT_EQ(chmod(RecordPath().c_str(), 0666), 0);
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dq=1"}), std::nullopt);
  EXPECT_TRUE(Contains(capture.Finish(), "it is not a file of this user's own"));

  // A link planted at the name: never read through, and replaced (not written through) by the
  // next record.
  const std::string victim = dir_ / "victim";
  WriteFile(victim, "keep");
  unlink(RecordPath().c_str());
  ASSERT_EQ(symlink(victim.c_str(), RecordPath().c_str()), 0);
  testsupport::StdoutCapture again;
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dq=1"}), std::nullopt);
  RecordVerdict(master_, kJre, {"-Dq=2"}, OptionsVerdict::kStarted);
  again.Finish();
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dq=2"}), OptionsVerdict::kStarted);
}

TEST_F(OptionsCheck, ADamagedRecordReadsAsNoRecordAndIsReplaced) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "not a record at all"},
      {"a set that ends early", Fields({"5", "1", "2", "-Dq=1"})},
      {"a verdict out of range", Fields({"1", "7", "1", "-Dq=1"})},
      {"a negative option count", Fields({"1", "1", "-4"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(RecordPath().c_str());
    WriteFile(RecordPath(), c.bytes);
    chmod(RecordPath().c_str(), 0600);
    testsupport::StdoutCapture capture;
    EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dq=1"}), std::nullopt);
    RecordVerdict(master_, kJre, {"-Dq=3"}, OptionsVerdict::kRefused);
    capture.Finish();
    EXPECT_EQ(RecordedVerdict(master_, kJre, {"-Dq=3"}), OptionsVerdict::kRefused);
  }
}

}  // namespace
