// A full disk, end to end: the wrapper installs into a home folder that is a 30 MiB tmpfs, too
// small for the jlink JRE. The first run must fail with status 1 and say why ("No space left on
// device"), and nothing cut short may be left under a version folder's name; once there is room
// (the tmpfs grown), the next run installs everything whole and launches.
//
// And a full disk at the first launch: with a few hundred KiB free, or with the disk filled by
// the Java program itself while it runs, the application's class-data archive is not made or
// not kept, and the run ends with the program's own status.
//
// Mounting needs root (as in CI); elsewhere the test says so and is skipped.
// ctest-labels: slow
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/bundle_fixture.h"
#include "support/install_check.h"

namespace {

using testing::HasSubstr;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WrapperHome;

// The home folder as a tmpfs of its own, unmounted again at the end.
class SmallHome {
 public:
  explicit SmallHome(const WrapperHome& home) : path_(home.path()) {}
  ~SmallHome() {
    if (mounted_) RunProcess({"umount", "-l", path_});
  }
  // "" when mounted with size_mib, else why not.
  std::string Mount(int size_mib) {
    ProcessResult r =
        RunProcess({"mount", "-t", "tmpfs", "-o",
                    "size=" + std::to_string(size_mib) + "m,mode=0700", "tmpfs", path_});
    if (r.exit_code != 0) return "mount failed: " + r.err;
    mounted_ = true;
    // The wrapper installs below <home>/Library, which the test home folder normally has.
    if (mkdir((path_ + "/Library").c_str(), 0700) != 0) return "cannot make Library";
    return "";
  }
  // Takes all but about free_bytes of the file system's free room with a file of its own.
  std::string LeaveFree(unsigned long long free_bytes) {
    struct statvfs st {};
    if (statvfs(path_.c_str(), &st) != 0) return "statvfs failed";
    const unsigned long long now = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    if (now <= free_bytes) return "only " + std::to_string(now) + " bytes free";
    platform::UniqueFd filler(open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!filler || posix_fallocate(filler.get(), 0, static_cast<off_t>(now - free_bytes)) != 0) {
      return "cannot fill the file system";
    }
    return "";
  }
  std::string Grow(int size_mib) {
    ProcessResult r =
        RunProcess({"mount", "-o", "remount,size=" + std::to_string(size_mib) + "m", path_});
    return r.exit_code == 0 ? "" : "remount failed: " + r.err;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(WrapperFullDisk, FailsSayingWhyLeavesNothingCutAndInstallsOnceThereIsRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  WrapperHome home;
  SmallHome disk(home);
  std::string mounted = disk.Mount(30);
  if (!mounted.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted;

  const std::string app_name = testsupport::UniqueAppName("FullDisk");
  BundleSpec spec;
  spec.app_name = app_name;
  spec.gu_version = "5";
  spec.jre_version = testsupport::kSampleJreVersion;
  spec.app_version = "2";
  TempDir dir("qbundle");
  Bundle bundle = testsupport::WriteSampleBundle(spec, dir.path());

  ProcessResult full = testsupport::RunWrapper(bundle, home);
  EXPECT_EQ(full.exit_code, 1) << full.out << full.err;
  EXPECT_THAT(full.out, HasSubstr("No space left on device"));
  EXPECT_THAT(full.out, HasSubstr("Unable to install the JRE: No space left on device"));
  EXPECT_THAT(full.out, testing::Not(HasSubstr("[GU]")));
  // Only the GU, which fitted, may stand under a version folder's name, and whole.
  const std::string master = home.Master(app_name);
  for (const std::string& entry : home.VersionEntries(app_name)) {
    EXPECT_EQ(entry, testsupport::GuFolderName("5")) << "left under a version folder's name";
  }
  const std::string gu_jar = master + "/" + testsupport::GuFolderName("5") + "/samplegu.jar";
  if (testsupport::PathExists(gu_jar)) {
    EXPECT_TRUE(testsupport::ReadFile(gu_jar) ==
                testsupport::ReadFile(testsupport::JavaJarDir() + "/samplegu.jar"));
  }
  for (const std::string& temp : testsupport::TempFolders(master)) {
    for (const std::string& inside : WrapperHome::Entries(master + "/" + temp)) {
      EXPECT_EQ(inside, "unrestricted") << temp << " keeps part of an archive";
    }
  }

  ASSERT_EQ(disk.Grow(400), "");
  ProcessResult roomy = testsupport::RunWrapper(bundle, home);
  EXPECT_EQ(roomy.exit_code, 0) << roomy.out << roomy.err;
  EXPECT_THAT(roomy.out, HasSubstr(testsupport::kSampleGreeting));
  EXPECT_EQ(testsupport::CheckInstalledAgainstSources(master, app_name, "5", "2"), "");
}

struct FirstLaunchCase {
  const char* name;
  unsigned long long free_bytes;  // left free on the disk before the first launch
  bool program_fills_the_disk;
  bool spawned;
  const char* exit;  // the program's System.exit status, nullptr: main returns
  int status;
  const char* line;
};

void PrintTo(const FirstLaunchCase& c, std::ostream* os) {
  *os << c.name;
}

const FirstLaunchCase kFirstLaunchCases[] = {
    {"SixtyFourKiBFree", 64 << 10, false, false, nullptr, 0,
     "[Extractor] No application class-data archive: only "},
    {"TwoHundredFiftySixKiBFreeAndSystemExit", 256 << 10, false, false, "5", 5,
     "[Extractor] No application class-data archive: only "},
    {"FilledByTheProgram", 140 << 20, true, false, nullptr, 0,
     "[Extractor] No application class-data archive kept: its "},
    {"FilledByTheProgramAndSystemExit", 140 << 20, true, false, "3", 3,
     "[Extractor] No application class-data archive kept: the launch did not end well\n"},
    {"FilledByTheSpawnedProgram", 140 << 20, true, true, nullptr, 0,
     "[Extractor] No application class-data archive kept: its "},
};

class WrapperFullDiskAtFirstLaunch : public testing::TestWithParam<FirstLaunchCase> {};

TEST_P(WrapperFullDiskAtFirstLaunch, EndsWithTheProgramsOwnStatus) {
  const FirstLaunchCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  WrapperHome home;
  SmallHome disk(home);
  std::string mounted = disk.Mount(400);
  if (!mounted.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted;

  BundleSpec spec;
  spec.app_name = testsupport::UniqueAppName("FullFirst");
  spec.gu_version = "5";
  spec.jre_version = testsupport::kSampleJreVersion;
  spec.app_version = "2";
  spec.gu_jar = "testgu";
  spec.gu_main_class = "quillon.testgu.Main";
  if (c.program_fills_the_disk) {
    spec.gu_jvm_options.push_back("-Dquillon.testgu.fill=" + home.path() + "/program-filler");
  }
  if (c.exit != nullptr)
    spec.gu_jvm_options.push_back(std::string("-Dquillon.testgu.exit=") + c.exit);
  if (c.spawned) spec.params.emplace_back("force_spawn", "true");
  TempDir dir("qbundle");
  Bundle bundle = testsupport::WriteSampleBundle(spec, dir.path());
  testsupport::WrapperRunOptions prepare;
  prepare.args = {"QNPREPARE_FOR_LAUNCH_ONLY"};
  ProcessResult installed = testsupport::RunWrapper(bundle, home, prepare);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  ASSERT_EQ(disk.LeaveFree(c.free_bytes), "");

  ProcessResult run = testsupport::RunWrapper(bundle, home);
  EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[TestGU] pid "));
  EXPECT_THAT(run.out, HasSubstr(c.line));
  if (c.program_fills_the_disk) {
    EXPECT_THAT(run.out, HasSubstr("[TestGU] filled "));
  }
  EXPECT_THAT(run.out + run.err, testing::Not(HasSubstr("Unable to write to shared archive")));
  const std::string folder =
      home.Master(spec.app_name) + "/QNClassData-" + std::to_string(geteuid());
  EXPECT_EQ(WrapperHome::Entries(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapperFullDiskAtFirstLaunch, testing::ValuesIn(kFirstLaunchCases),
                         [](const testing::TestParamInfo<FirstLaunchCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
