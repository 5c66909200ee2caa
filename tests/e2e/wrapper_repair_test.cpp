// An installed folder that lost or cut short a file after its installation is found at the next
// start by its manifest, moved to Damaged and installed again from the tail, and that run
// launches: end to end on real bundles, one case per file a full disk or a clean-up would hit.
// Also a build that only launches, which cannot install again, an application whose manifest is
// larger than any other (18,000 files in 1,800 folders), and what the check costs on the jlink
// JRE at a start that only launches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "support/bundle_fixture.h"
#include "support/install_check.h"
#include "support/paths.h"

namespace {

using testing::HasSubstr;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::kSampleGreeting;
using testsupport::kSampleJreVersion;
using testsupport::PathExists;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WrapperHome;
using testsupport::WrapperRunOptions;

constexpr char kGuVersion[] = "5";
constexpr char kAppVersion[] = "2";

enum class Component { kJre, kGu, kApp };
enum class Harm { kRemove, kTruncate };

struct RepairCase {
  const char* name;
  Component component;
  const char* file;  // below the component's version folder
  Harm harm;
  // Whether a launch ran before the harm: it leaves what later starts rely on (the checked JVM
  // options, the application's class-data archive on top of the JRE's own).
  bool launched = false;
};

void PrintTo(const RepairCase& c, std::ostream* os) {
  *os << c.name;
}

const RepairCase kRepairCases[] = {
    {"JreWithoutLibjvm", Component::kJre, "lib/server/libjvm.so", Harm::kRemove},
    {"JreWithTruncatedLibjvm", Component::kJre, "lib/server/libjvm.so", Harm::kTruncate},
    {"JreWithTruncatedModules", Component::kJre, "lib/modules", Harm::kTruncate},
    {"JreWithoutLibjava", Component::kJre, "lib/libjava.so", Harm::kRemove},
    {"GuWithTruncatedJar", Component::kGu, "samplegu.jar", Harm::kTruncate},
    {"AppWithoutItsJar", Component::kApp, "sampleapp.jar", Harm::kRemove},
    {"JreWithTruncatedClassData", Component::kJre, "lib/server/classes.jsa", Harm::kTruncate, true},
    {"JreWithoutClassData", Component::kJre, "lib/server/classes.jsa", Harm::kRemove, true},
};

class WrapperRepair : public testing::Test {
 protected:
  WrapperRepair() {
    BundleSpec spec;
    spec.app_name = app_name_;
    spec.gu_version = kGuVersion;
    spec.jre_version = kSampleJreVersion;
    spec.app_version = kAppVersion;
    bundle_ = testsupport::WriteSampleBundle(spec, dir_.path());
  }

  ProcessResult Run(bool prepare_only) {
    WrapperRunOptions options;
    if (prepare_only) options.args = {"QNPREPARE_FOR_LAUNCH_ONLY"};
    return testsupport::RunWrapper(bundle_, home_, options);
  }

  std::string Master() const { return home_.Master(app_name_); }

  std::string FolderOf(Component component) const {
    switch (component) {
      case Component::kJre:
        return testsupport::JreFolderName();
      case Component::kGu:
        return testsupport::GuFolderName(kGuVersion);
      case Component::kApp:
        return testsupport::AppFolderName(app_name_, kAppVersion);
    }
    return "";
  }

  std::string app_name_ = testsupport::UniqueAppName("Repair");
  TempDir dir_{"qbundle"};
  Bundle bundle_;
  WrapperHome home_;
};

const char* ComponentWord(Component component) {
  switch (component) {
    case Component::kJre:
      return "JRE";
    case Component::kGu:
      return "GU";
    case Component::kApp:
      return "application";
  }
  return "";
}

class WrapperRepairCase : public WrapperRepair, public testing::WithParamInterface<RepairCase> {};

TEST_P(WrapperRepairCase, MovesTheDamagedFolderAsideAndLaunchesOnANewOne) {
  const RepairCase& c = GetParam();
  ProcessResult install = Run(!c.launched);
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  ASSERT_EQ(testsupport::CheckInstalledAgainstSources(Master(), app_name_, kGuVersion, kAppVersion),
            "");
  const std::string entry = FolderOf(c.component);
  const std::string file = Master() + "/" + entry + "/" + c.file;
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
  ASSERT_GT(st.st_size, 1) << file;
  const off_t whole_size = st.st_size;
  if (c.harm == Harm::kRemove) {
    ASSERT_EQ(unlink(file.c_str()), 0) << file;
  } else {
    ASSERT_EQ(truncate(file.c_str(), st.st_size / 2), 0) << file;
  }

  ProcessResult repair = Run(false);
  EXPECT_EQ(repair.exit_code, 0) << repair.out << repair.err;
  EXPECT_THAT(repair.out,
              HasSubstr(std::string("[Extractor] The installed ") + ComponentWord(c.component) +
                        " " + Master() + "/" + entry + " is damaged: " + c.file + " "));
  EXPECT_THAT(repair.out, HasSubstr(kSampleGreeting));
  EXPECT_THAT(repair.out, HasSubstr("[Extractor] Return code for JNI launch was 0"));
  // Moved aside as it was; a new one stands under its name, whole like every other folder.
  const std::string damaged = Master() + "/Damaged/" + entry + "/" + c.file;
  if (c.harm == Harm::kRemove) {
    EXPECT_FALSE(PathExists(damaged));
  } else {
    ASSERT_EQ(lstat(damaged.c_str(), &st), 0) << damaged;
    EXPECT_EQ(st.st_size, whole_size / 2);
  }
  ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
  EXPECT_EQ(st.st_size, whole_size);
  EXPECT_EQ(testsupport::CheckInstalledAgainstSources(Master(), app_name_, kGuVersion, kAppVersion),
            "");

  // The next start finds all three whole and only launches.
  ProcessResult again = Run(false);
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("[Extractor] Running without extraction now\n"));
  for (Component other : {Component::kGu, Component::kJre, Component::kApp}) {
    EXPECT_THAT(again.out,
                HasSubstr(std::string("[Extractor] The installed ") + ComponentWord(other) + " " +
                          Master() + "/" + FolderOf(other) + " matches its manifest ("));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, WrapperRepairCase, testing::ValuesIn(kRepairCases),
                         [](const testing::TestParamInfo<RepairCase>& info) {
                           return std::string(info.param.name);
                         });

// A build that only launches cannot install a GU: a damaged one is moved aside all the same, and
// the run says it cannot run rather than starting a GU whose jar is cut short.
TEST_F(WrapperRepair, ALauncherOnlyBuildSaysItCannotRunOnADamagedGu) {
  ASSERT_EQ(Run(true).exit_code, 0);
  const std::string gu = Master() + "/" + testsupport::GuFolderName(kGuVersion);
  struct stat st {};
  ASSERT_EQ(lstat((gu + "/samplegu.jar").c_str(), &st), 0);
  ASSERT_EQ(truncate((gu + "/samplegu.jar").c_str(), st.st_size - 1), 0);
  BundleSpec launcher;
  launcher.app_name = app_name_;
  TempDir launcher_dir("qbundle");
  Bundle launcher_bundle = testsupport::WriteSampleBundle(launcher, launcher_dir.path());
  ProcessResult run = testsupport::RunWrapper(launcher_bundle, home_, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[Extractor] The installed GU " + gu +
                                 " is damaged: samplegu.jar "
                                 "has " +
                                 std::to_string(st.st_size - 1) + " bytes, " +
                                 std::to_string(st.st_size) + " expected\n"));
  EXPECT_THAT(run.out, HasSubstr("[Extractor] Unable to run (we are just a launcher)\n"));
  EXPECT_FALSE(PathExists(gu));
  EXPECT_TRUE(
      PathExists(Master() + "/Damaged/" + testsupport::GuFolderName(kGuVersion) + "/samplegu.jar"));
}

// An application of 18,000 files with long paths has a manifest of more than 16 MiB, and 1,800
// folders, more than a common limit of open files. The start after the install finds it whole
// and only launches; it is never taken as damaged and installed again at every start.
TEST(WrapperBigApplication, IsFoundWholeAndOnlyLaunched) {
  const std::string app_name = testsupport::UniqueAppName("Big");
  TempDir dir("qbig");
  const std::string tree = dir / "tree";
  testsupport::MakeDirs(tree);
  testsupport::WriteFile(tree + "/sampleapp.jar",
                         ReadFile(testsupport::JavaJarDir() + "/sampleapp.jar"));
  const std::string long_level(250, 'l');
  const std::string long_file(240, 'f');
  for (int group = 0; group < 1800; ++group) {
    const std::string folder = tree + "/res/" + long_level + "/" + long_level + "/" + long_level +
                               "/group" + std::to_string(group);
    testsupport::MakeDirs(folder);
    for (int i = 0; i < 10; ++i) {
      testsupport::WriteFile(folder + "/" + std::to_string(i) + long_file, "x");
    }
  }
  pack::ArchiveOptions archive;
  archive.dir = tree;
  archive.private_key_path = testsupport::Artefacts().key_dir + "/private.der";
  archive.release = {kComponentApp, app_name, kAppVersion};
  BundleSpec spec;
  spec.app_name = app_name;
  spec.gu_version = kGuVersion;
  spec.jre_version = kSampleJreVersion;
  spec.app_version = kAppVersion;
  spec.app_archive = dir / "app.p2.l2";
  testsupport::WriteFile(spec.app_archive, pack::ArchiveBytes(archive));
  testsupport::RemoveTree(tree);
  Bundle bundle = testsupport::WriteSampleBundle(spec, dir.path());
  // The wrapper's children inherit the limit; an install of many folders must live with it.
  const struct rlimit limit = {1024, 1024};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  WrapperHome home;
  WrapperRunOptions options;
  options.timeout_seconds = 300;
  ProcessResult install = testsupport::RunWrapper(bundle, home, options);
  ASSERT_EQ(install.exit_code, 0) << install.out.substr(0, 20000) << install.err;
  const std::string app =
      home.Master(app_name) + "/" + testsupport::AppFolderName(app_name, kAppVersion);
  struct stat st {};
  ASSERT_EQ(stat((app + "/QuillonManifest").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 16 << 20);

  ProcessResult start = testsupport::RunWrapper(bundle, home, options);
  EXPECT_EQ(start.exit_code, 0) << start.out.substr(0, 20000);
  const std::string whole =
      "[Extractor] The installed application " + app + " matches its manifest (";
  const size_t at = start.out.find(whole);
  ASSERT_NE(at, std::string::npos) << start.out.substr(0, 20000);
  size_t files = 0;
  double ms = 0;
  ASSERT_EQ(sscanf(start.out.c_str() + at + whole.size(), "%zu files, %lf ms", &files, &ms), 2);
  EXPECT_GT(files, 18000u);
  EXPECT_THAT(start.out, HasSubstr("[Extractor] Running without extraction now\n"));
  EXPECT_THAT(start.out, HasSubstr(kSampleGreeting));
  printf(
      "[measure] a start of an installed application of %zu files: %.2f s, its manifest "
      "checked in %.2f ms (the install %.2f s)\n",
      files, start.seconds, ms, install.seconds);
}

// The milliseconds of the JRE's check, as its log line gives them, over a few starts that only
// launch (the file system's caches warm, as at every start but the first after a boot).
TEST_F(WrapperRepair, CheckingTheJreCostsAFewMilliseconds) {
  ASSERT_EQ(Run(true).exit_code, 0);
  const std::string marker = std::string("[Extractor] The installed JRE ") + Master() + "/" +
                             testsupport::JreFolderName() + " matches its manifest (";
  std::vector<double> figures;
  size_t files = 0;
  for (int round = 0; round < 5; ++round) {
    ProcessResult run = Run(true);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const size_t at = run.out.find(marker);
    ASSERT_NE(at, std::string::npos) << run.out;
    double ms = 0;
    ASSERT_EQ(sscanf(run.out.c_str() + at + marker.size(), "%zu files, %lf ms", &files, &ms), 2);
    figures.push_back(ms);
  }
  std::sort(figures.begin(), figures.end());
  const double median = figures[figures.size() / 2];
  printf("[measure] the JRE's manifest check: %zu files, median %.2f ms (min %.2f, max %.2f)\n",
         files, median, figures.front(), figures.back());
  EXPECT_GT(files, 10u);
  // Generous for a busy machine; the figure itself is printed above.
  EXPECT_LT(median, 50.0);
}

}  // namespace
