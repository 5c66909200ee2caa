// A full disk, end to end: the wrapper installs into a home folder that is a 30 MiB tmpfs, too
// small for the jlink JRE. The first run must fail with status 1 and say why ("No space left on
// device"), and nothing cut short may be left under a version folder's name; once there is room
// (the tmpfs grown), the next run installs everything whole and launches.
//
// Mounting needs root (as in CI); elsewhere the test says so and is skipped.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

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

}  // namespace
