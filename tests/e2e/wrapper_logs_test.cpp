// The logs a run leaves, through the real wrapper: the log file keeps the whole install, also
// after the JRE compatibility test closed it; old log files beyond the newest twenty and the
// launch-properties files of ended runs go, under the install lock, while what a run still
// needs stays.
// ctest-labels: slow
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "support/bundle_fixture.h"
#include "support/jre_fixtures.h"

namespace {

using testing::HasSubstr;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::ProcessResult;
using testsupport::WrapperHome;

void Age(const std::string& path, long seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> Named(const std::vector<std::string>& names, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& name : names) {
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

class WrapperLogs : public testing::Test {
 protected:
  BundleSpec FullSpec() const {
    BundleSpec spec = testsupport::FullSampleSpec(app_name_);
    spec.gu_jvm_options = {"-Dquillon.gu.returnAtOnce=true"};
    return spec;
  }
  std::string Master() const { return home_.Master(app_name_); }

  std::string app_name_ = testsupport::UniqueAppName("Logs");
  testsupport::TempDir dir_{"qbundle"};
  WrapperHome home_;
};

// 24 runs' worth of log files: the second run keeps the newest twenty, its own and the first
// run's among them. A launch-properties file written more than an hour ago goes; one written
// just now (a run whose Java side has yet to start) and the run's own stay.
TEST_F(WrapperLogs, KeepsTheNewestTwentyLogsAndTheLaunchPropertiesOfLiveRuns) {
  Bundle bundle = testsupport::WriteSampleBundle(FullSpec(), dir_.path());
  ProcessResult first = testsupport::RunWrapper(bundle, home_);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;

  const std::string logs = Master() + "/logs";
  const std::string unrestricted = Master() + "/Quillon-Quillon-5-complete/unrestricted";
  std::vector<std::string> first_logs = WrapperHome::Entries(logs);
  ASSERT_EQ(first_logs.size(), 1u);
  std::vector<std::string> first_props =
      Named(WrapperHome::Entries(unrestricted), "QNLaunchProperties-");
  ASSERT_EQ(first_props.size(), 1u);
  Age(unrestricted + "/" + first_props[0], 2 * 3600);
  const std::string live = "QNLaunchProperties-9999999999999-1";
  testsupport::WriteFile(unrestricted + "/" + live, "qndyna_x");
  // 22 older runs, the oldest first by their time of writing.
  std::vector<std::string> planted;
  for (int i = 0; i < 22; ++i) {
    char name[64];
    snprintf(name, sizeof name, "Wrapper-2020-01-01-00-00-%02d-000.log", i);
    testsupport::WriteFile(logs + "/" + name, "an old run\n");
    Age(logs + "/" + name, 100000 - i * 100);
    planted.push_back(name);
  }
  Age(logs + "/" + first_logs[0], 10);

  ProcessResult second = testsupport::RunWrapper(bundle, home_);
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("[Utils] Removed 4 old log files, keeping the newest 20\n"));
  EXPECT_THAT(second.out,
              HasSubstr("[Extractor] Removed 1 launch properties files of ended runs\n"));

  std::vector<std::string> now = WrapperHome::Entries(logs);
  EXPECT_EQ(now.size(), 20u);
  EXPECT_TRUE(std::count(now.begin(), now.end(), first_logs[0])) << "the first run's log went";
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(std::count(now.begin(), now.end(), planted[i])) << planted[i];
  }
  std::vector<std::string> props = Named(WrapperHome::Entries(unrestricted), "QNLaunchProperties-");
  EXPECT_FALSE(std::count(props.begin(), props.end(), first_props[0]))
      << "the ended run's file stayed";
  EXPECT_TRUE(std::count(props.begin(), props.end(), live)) << "a live run's file went";
  // The second run's own file, which its GU read.
  EXPECT_EQ(props.size(), 2u);
  EXPECT_THAT(second.out, HasSubstr("[GU] Launch properties from " + unrestricted + "/"));
}

// A GU whose class path also holds the compatibility class, so that the system JRE on PATH is
// accepted and copied: everything the install logs after the compatibility test is in the log
// file too, up to the launch.
TEST_F(WrapperLogs, TheLogFileGoesOnAfterTheCompatibilityTest) {
  const std::string work = dir_ / "gu-work";
  testsupport::MakeDirs(work + "/classes");
  testsupport::MakeDirs(work + "/gu");
  const std::string jar = testsupport::JdkHome() + "/bin/jar";
  for (const char* part : {"samplegu.jar", "compat.jar"}) {
    testsupport::ProcessOptions in_classes;
    in_classes.cwd = work + "/classes";
    ASSERT_EQ(
        testsupport::RunProcess({jar, "xf", testsupport::JavaJarDir() + "/" + part}, in_classes)
            .exit_code,
        0);
  }
  ASSERT_EQ(
      testsupport::RunProcess({jar, "cf", work + "/gu/samplegu.jar", "-C", work + "/classes", "."})
          .exit_code,
      0);
  BundleSpec spec = FullSpec();
  spec.jre_version.clear();
  spec.skip_system_jre.clear();  // an empty field lets the search run
  spec.gu_archive = work + "/gu.p2.l2";
  ASSERT_EQ(testsupport::RunProcess({testsupport::PackBin(), "archive", "--release", "GU:Quillon:5",
                                     "--dir", work + "/gu", "--out", spec.gu_archive, "--key",
                                     testsupport::Artefacts().key_dir + "/private.der"})
                .exit_code,
            0);
  // The system JRE: a copy of the small JRE with the unpack200 the search asks for, its java on
  // a PATH of its own.
  const std::string system_jre = dir_ / "system-jre";
  ASSERT_EQ(
      testsupport::RunProcess({"/bin/cp", "-R", testsupport::JlinkJre(), system_jre}).exit_code, 0);
  testsupport::WriteScript(system_jre + "/bin/unpack200", "exit 0\n");
  const std::string path = dir_ / "path";
  testsupport::MakeDirs(path);
  ASSERT_EQ(symlink("/usr/bin/which", (path + "/which").c_str()), 0);
  ASSERT_EQ(symlink((system_jre + "/bin/java").c_str(), (path + "/java").c_str()), 0);

  Bundle bundle = testsupport::WriteSampleBundle(spec, dir_.path());
  testsupport::WrapperRunOptions options;
  options.env_set = {"PATH=" + path};
  ProcessResult run = testsupport::RunWrapper(bundle, home_, options);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_THAT(run.out, HasSubstr("[JRESearch] JRE is valid, copying...\n"));

  std::vector<std::string> logs = WrapperHome::Entries(Master() + "/logs");
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = testsupport::ReadFile(Master() + "/logs/" + logs[0]);
  const size_t reopened = log.find("[Utils] Reopened logging file.\n");
  ASSERT_NE(reopened, std::string::npos) << log;
  for (const char* later :
       {"[JRESearch] JRE is valid, copying...\n", "[Extractor] Extracting App...\n",
        "[Extractor] Will now run latest GU"}) {
    const size_t at = log.find(later);
    EXPECT_NE(at, std::string::npos) << later << " is not in the log file";
    EXPECT_GT(at, reopened) << later;
  }
  // The file is closed where the Java side takes over, and goes on once the program has ended.
  const size_t closing = log.rfind("[Utils] Closing logging file.\n");
  ASSERT_NE(closing, std::string::npos) << log;
  EXPECT_NE(log.find("[JNILauncher] Run complete.\n", closing), std::string::npos) << log;
}

}  // namespace
