// The wrapper's launch end to end, on real bundles: the status a run ends with follows the Java
// program (java/testgu, whose system properties ask it to return, throw or call System.exit),
// the signature key and every other static property reach the GU however much the params file
// fills, a reader of the wrapper's output that goes early ends nothing, and the application's
// class-data archive is made by the first launch and used by the next, and made again when it
// was damaged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <list>
#include <regex>
#include <string>
#include <vector>

#include "support/bundle_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::PathExists;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::WrapperHome;

class WrapperLaunch : public testing::Test {
 protected:
  BundleSpec TestGuSpec(std::vector<std::string> gu_options) const {
    BundleSpec spec;
    spec.app_name = app_name_;
    spec.gu_version = "5";
    spec.jre_version = testsupport::kSampleJreVersion;
    spec.app_version = "2";
    spec.gu_jar = "testgu";
    spec.gu_main_class = "quillon.testgu.Main";
    spec.gu_jvm_options = std::move(gu_options);
    return spec;
  }

  Bundle Write(const BundleSpec& spec) {
    TempDir* dir = &dirs_.emplace_back("qbundle");
    return testsupport::WriteSampleBundle(spec, dir->path());
  }

  std::string Master() const { return home_.Master(app_name_); }

  // The run's log file: the one file of the master folder's logs folder.
  std::string LogFile() const {
    std::vector<std::string> logs = WrapperHome::Entries(Master() + "/logs");
    return logs.size() == 1 ? testsupport::ReadFile(Master() + "/logs/" + logs[0]) : "";
  }

  std::string app_name_ = testsupport::UniqueAppName("Launch");
  std::list<TempDir> dirs_;
  WrapperHome home_;
};

struct StatusCase {
  const char* name;
  std::vector<std::string> gu_options;
  std::string main_class;  // empty: the test GU's
  int status;
  std::string out;
  // Whether the run ends with the failure alert: when the Java program never ran or its main
  // threw. A status the program ended with itself (System.exit) is its own, not the run's
  // failure.
  bool alert;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

class WrapperStatus : public WrapperLaunch, public testing::WithParamInterface<StatusCase> {};

TEST_P(WrapperStatus, IsWhatTheGuEndedWith) {
  const StatusCase& c = GetParam();
  BundleSpec spec = TestGuSpec(c.gu_options);
  if (!c.main_class.empty()) spec.gu_main_class = c.main_class;
  ProcessResult run = testsupport::RunWrapper(Write(spec), home_);
  EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(c.out));
  EXPECT_EQ(run.out.find("[Alert] Showing the failure alert") != std::string::npos, c.alert)
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapperStatus,
    testing::Values(StatusCase{"MainReturns", {}, "", 0, "[TestGU] main returns\n", false},
                    StatusCase{"SystemExit",
                               {"-Dquillon.testgu.exit=5"},
                               "",
                               5,
                               "[JNILaunch] The Java program ends the process with status 5\n",
                               false},
                    StatusCase{"MainThrows",
                               {"-Dquillon.testgu.throw=true"},
                               "",
                               1,
                               "[Extractor] The Java program's main ended with an exception\n",
                               true},
                    StatusCase{"NoSuchClass",
                               {},
                               "quillon.testgu.Missing",
                               1,
                               "[ERROR] Attempt to launch app failed with return code 1!",
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

// The unsigned params file may fill the launch property list with dynamic values; the static
// properties the tail brings (the signature key among them) arrive whole all the same.
TEST_F(WrapperLaunch, StaticPropertiesArriveHoweverMuchTheParamsFileFills) {
  BundleSpec spec = TestGuSpec({});
  spec.params.push_back({"huge_one", std::string(199000, 'a')});
  spec.params.push_back({"huge_two", std::string(199000, 'b')});
  ProcessResult run = testsupport::RunWrapper(Write(spec), home_);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[TestGU] prop qndyna_huge_one length 199000 starts aaaa"));
  EXPECT_THAT(run.out, HasSubstr("Launch property list is full (")) << "the cap says so";
  EXPECT_THAT(run.out, HasSubstr("not adding qndyna_huge_two"));
  EXPECT_THAT(run.out, Not(HasSubstr("[TestGU] prop qndyna_huge_two")));
  std::smatch key;
  ASSERT_TRUE(std::regex_search(
      run.out, key, std::regex("\\[TestGU\\] prop qnstat_qnsig_public_key length (\\d+) ")))
      << run.out;
  EXPECT_GT(std::stoi(key[1]), 500);
  for (const char* name : {"qnstat_app_name", "qnstat_wrapper_gu_version", "qnstat_update_url",
                           "qnstat_skip_system_jre", "qnstat_app_dir", "qnstat_jre_name",
                           "qnstat_launched_from_dynprops"}) {
    EXPECT_THAT(run.out, HasSubstr(std::string("[TestGU] prop ") + name + " length ")) << name;
  }
}

// wrapper | head -1: the reader goes after the first line, and the run still installs,
// launches and ends with 0, with every line in its log file.
TEST_F(WrapperLaunch, AReaderThatGoesEarlyEndsNothing) {
  Bundle bundle = Write(TestGuSpec({}));
  testsupport::ProcessOptions options;
  options.env_set = {"QUILLON_TEST_HOME=" + home_.path(), "QTEST_WRAPPER=" + bundle.executable};
  options.env_unset = {"DISPLAY"};
  options.timeout_seconds = 120;
  ProcessResult run = testsupport::RunProcess(
      {"/bin/bash", "-c", "\"$QTEST_WRAPPER\" | head -1; exit \"${PIPESTATUS[0]}\""}, options);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "[Runner] Detected EUID " + std::to_string(geteuid()) + "\n");
  const std::string log = LogFile();
  EXPECT_THAT(log, HasSubstr("[Extractor] GU version is 5\n"));
  EXPECT_THAT(log, HasSubstr("[Extractor] Will now run latest GU Quillon-Quillon-5-complete\n"));
  EXPECT_THAT(log, HasSubstr("[JNILauncher] About to execute static void method.\n"));
  EXPECT_THAT(log, HasSubstr("[Utils] Closing logging file.\n"));
  EXPECT_TRUE(PathExists(Master() + "/Quillon-" + app_name_ + "-2-complete"));
}

// The first launch of an installation makes the application's class-data archive, the next
// one maps it; the log names the GU by its name.
TEST_F(WrapperLaunch, TheFirstLaunchMakesTheClassDataArchiveTheNextUsesIt) {
  Bundle bundle = Write(TestGuSpec({}));
  ProcessResult first = testsupport::RunWrapper(bundle, home_);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("[Extractor] GU version is 5\n"));
  EXPECT_THAT(first.out, Not(HasSubstr("RedorirOrevuda")));
  EXPECT_THAT(first.out, HasSubstr("[Extractor] Checking the JVM options with "));
  EXPECT_THAT(first.out, HasSubstr("[Extractor] Application class-data archive (create): "));
  EXPECT_THAT(first.out, HasSubstr("[Extractor] Kept the application class-data archive "));
  const std::string folder = Master() + "/QNClassData-" + std::to_string(geteuid());
  ASSERT_EQ(WrapperHome::Entries(folder).size(), 1u);

  ProcessResult second = testsupport::RunWrapper(bundle, home_);
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("[Extractor] Running without extraction now"));
  EXPECT_THAT(second.out, HasSubstr("[Extractor] Checked before: the JVM starts with them and "
                                    "shares class data"));
  EXPECT_THAT(second.out, HasSubstr("[Extractor] Application class-data archive (use): "));
  EXPECT_THAT(second.out, HasSubstr("[TestGU] main returns\n"));
  EXPECT_EQ(WrapperHome::Entries(folder).size(), 1u);
}

// An application class-data archive that was cut short or changed in place after it was written
// would make the JVM that maps it crash or fail at every start. The start after the damage
// removes it and runs; it writes a new one, which the start after that uses.
TEST_F(WrapperLaunch, ADamagedClassDataArchiveIsRemovedAndMadeAgain) {
  const struct {
    const char* what;
    bool cut;  // else a region of it flipped
  } cases[] = {{"cut in half", true}, {"a region flipped", false}};
  Bundle bundle = Write(TestGuSpec({}));
  const std::string folder = Master() + "/QNClassData-" + std::to_string(geteuid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult made = testsupport::RunWrapper(bundle, home_);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const std::vector<std::string> archives = WrapperHome::Entries(folder);
    ASSERT_EQ(archives.size(), 1u);
    const std::string archive = folder + "/" + archives[0];
    std::string bytes = testsupport::ReadFile(archive);
    ASSERT_GT(bytes.size(), 4096u);
    ASSERT_EQ(chmod(archive.c_str(), 0600), 0);
    if (c.cut) {
      bytes.resize(bytes.size() / 2);
    } else {
      for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4096; ++i) bytes[i] ^= '\xff';
    }
    testsupport::WriteFile(archive, bytes);

    ProcessResult damaged = testsupport::RunWrapper(bundle, home_);
    EXPECT_EQ(damaged.exit_code, 0) << damaged.out << damaged.err;
    EXPECT_THAT(damaged.out, HasSubstr("[Extractor] Removed the application class-data archive " +
                                       archive + ": "));
    EXPECT_THAT(damaged.out, HasSubstr("[TestGU] main returns\n"));
    EXPECT_THAT(damaged.out, HasSubstr("[Extractor] Kept the application class-data archive "));
    const std::vector<std::string> made_again = WrapperHome::Entries(folder);
    ASSERT_EQ(made_again.size(), 1u);
    ProcessResult next = testsupport::RunWrapper(bundle, home_);
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_THAT(next.out, HasSubstr("[Extractor] Application class-data archive (use): " + folder +
                                    "/" + made_again[0] + "\n"));
  }
}

}  // namespace
