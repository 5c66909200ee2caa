// Leases and pruning: the newest two versions of a component stay, older ones go whole (a JRE with
// its bundle), and a version folder that a running copy leases stays whatever its age; a folder
// that is being removed is never leased.
#include "extractor/version_leases.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/bundle_fixture.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using testsupport::TempDir;

struct PruneCase {
  const char* name;
  std::vector<std::string> entries;  // made as folders in the master folder
  std::string component;
  std::vector<std::string> removed;  // sorted
};

void PrintTo(const PruneCase& c, std::ostream* os) {
  *os << c.name;
}

class PruneVersionsTest : public testing::TestWithParam<PruneCase> {};

TEST_P(PruneVersionsTest, RemovesWhatIsBelowTheNewestTwo) {
  const PruneCase& c = GetParam();
  TempDir dir;
  const std::string master = dir / "Quillon-App";
  for (const std::string& entry : c.entries) {
    testsupport::MakeDirs(master + "/" + entry + "/lib");
    testsupport::WriteFile(master + "/" + entry + "/lib/file", entry);
  }
  std::optional<Folder> folder = Folder::Open(master);
  ASSERT_TRUE(folder);
  testsupport::StdoutCapture out;
  std::vector<std::string> removed = PruneVersions(*folder, c.component);
  out.Finish();
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, c.removed);
  for (const std::string& entry : c.entries) {
    const bool gone =
        std::count(c.removed.begin(), c.removed.end(), entry) > 0 ||
        std::count(c.removed.begin(), c.removed.end(), entry.substr(0, entry.size() - 7)) > 0;
    EXPECT_EQ(testsupport::PathExists(master + "/" + entry), !gone) << entry;
  }
  // Removed whole, through a temporary folder that is gone too.
  for (const std::string& entry : testsupport::WrapperHome::Entries(master)) {
    EXPECT_EQ(entry.rfind("QuillonTemp-", 0), std::string::npos) << entry;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PruneVersionsTest,
    testing::Values(
        PruneCase{"NumbersNotText",
                  {"Quillon-App-9-complete", "Quillon-App-10-complete", "Quillon-App-2-complete",
                   "Quillon-App-1-complete"},
                  "App",
                  {"Quillon-App-1-complete", "Quillon-App-2-complete"}},
        PruneCase{
            "TwoOrFewerStay", {"Quillon-App-1-complete", "Quillon-App-2-complete"}, "App", {}},
        // Another component's folders, and one whose name a longer component name shares.
        PruneCase{"OnlyTheComponent",
                  {"Quillon-App-1-complete", "Quillon-App-2-complete", "Quillon-App-3-complete",
                   "Quillon-Quillon-1-complete", "Quillon-AppX-1-complete"},
                  "App",
                  {"Quillon-App-1-complete"}},
        // A JRE goes with its bundle; the bundle of a kept one stays.
        PruneCase{"JreWithItsBundle",
                  {"Quillon-J-17-complete", "Quillon-J-17-complete.plugin", "Quillon-J-20-complete",
                   "Quillon-J-20-complete.plugin", "Quillon-J-21-complete",
                   "Quillon-J-21-complete.plugin"},
                  "J",
                  {"Quillon-J-17-complete"}},
        // An install beside another user's folder of the same version counts as that version.
        PruneCase{"EqualVersionsCountOnce",
                  {"Quillon-App-3-complete", "Quillon-App-3-complete-1", "Quillon-App-2-complete",
                   "Quillon-App-1-complete"},
                  "App",
                  {"Quillon-App-1-complete"}}),
    [](const testing::TestParamInfo<PruneCase>& info) { return std::string(info.param.name); });

// Another copy's lease: a shared lock on the folder, from an open of its own.
platform::UniqueFd HoldShared(const std::string& folder) {
  platform::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(fd);
  EXPECT_EQ(flock(fd.get(), LOCK_SH), 0);
  return fd;
}

TEST(PruneVersions, KeepsAVersionARunningCopyLeasesUntilItEnds) {
  TempDir dir;
  const std::string master = dir / "Quillon-App";
  for (const char* v : {"1", "2", "3", "4"}) {
    testsupport::MakeDirs(master + "/Quillon-App-" + std::string(v) + "-complete");
  }
  std::optional<Folder> folder = Folder::Open(master);
  ASSERT_TRUE(folder);
  platform::UniqueFd lease = HoldShared(master + "/Quillon-App-1-complete");
  testsupport::StdoutCapture out;
  EXPECT_EQ(PruneVersions(*folder, "App"), std::vector<std::string>{"Quillon-App-2-complete"});
  EXPECT_NE(out.Finish().find("[Extractor] Keeping the older version " + master +
                              "/Quillon-App-1-complete: a running copy uses it\n"),
            std::string::npos);
  EXPECT_TRUE(testsupport::PathExists(master + "/Quillon-App-1-complete"));
  lease.reset();
  testsupport::StdoutCapture again;
  EXPECT_EQ(PruneVersions(*folder, "App"), std::vector<std::string>{"Quillon-App-1-complete"});
  again.Finish();
}

TEST(LeaseVersionFolder, HoldsTheFolderAgainstPruningAndRefusesOneBeingRemoved) {
  TempDir dir;
  const std::string master = dir / "Quillon-App";
  for (const char* v : {"1", "2", "3"}) {
    testsupport::MakeDirs(master + "/Quillon-App-" + std::string(v) + "-complete");
  }
  std::optional<Folder> folder = Folder::Open(master);
  ASSERT_TRUE(folder);
  testsupport::StdoutCapture out;
  // This process's own lease holds against a prune, as another copy's would.
  EXPECT_TRUE(LeaseVersionFolder(*folder, "Quillon-App-1-complete"));
  EXPECT_TRUE(PruneVersions(*folder, "App").empty());

  // A folder a prune holds exclusively is being removed: no lease on it.
  platform::UniqueFd pruning(
      open((master + "/Quillon-App-2-complete").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(flock(pruning.get(), LOCK_EX), 0);
  EXPECT_FALSE(LeaseVersionFolder(*folder, "Quillon-App-2-complete"));
  EXPECT_FALSE(LeaseVersionFolder(*folder, "Quillon-App-9-complete"));
  const std::string printed = out.Finish();
  EXPECT_NE(printed.find("Cannot lease " + master + "/Quillon-App-2-complete: it is being removed"),
            std::string::npos)
      << printed;
}

}  // namespace
