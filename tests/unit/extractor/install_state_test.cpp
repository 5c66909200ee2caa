// The install tree's memory of the highest version of each component: only a higher version
// raises it, each component and name apart; it lives in a private file written through
// descriptors, and a file that is damaged, planted or open to others remembers nothing. And
// the release records that back an install: missing, unreadable or naming another release.
#include "extractor/install_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/capture.h"
#include "support/paths.h"

namespace {

using testing::HasSubstr;
using testsupport::TempDir;

class InstallState : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeDirs(master_ / "QNApps");
    ASSERT_EQ(chmod((master_ / "QNApps").c_str(), 0700), 0);
    folder_ = Folder::Open(master_.path());
    ASSERT_TRUE(folder_);
  }
  std::string StateFile() const {
    return master_ / (std::string("QNApps/") + kHighestVersionsFile);
  }
  std::optional<std::string> Highest(const std::string& component, const std::string& name) {
    testsupport::StdoutCapture out;
    return HighestInstalled(*folder_, component, name);
  }
  bool Remember(const Release& release) {
    testsupport::StdoutCapture out;
    return RememberInstalled(*folder_, release);
  }

  TempDir master_;
  std::optional<Folder> folder_;
};

TEST_F(InstallState, OnlyAHigherVersionRaisesTheMemoryOfItsComponentAndName) {
  EXPECT_EQ(Highest(kComponentJre, "Java17"), std::nullopt);
  struct Step {
    Release installed;
    const char* jre_java17_after;
  } steps[] = {
      {{kComponentJre, "Java17", "170015"}, "170015"},
      {{kComponentJre, "Java17", "170001"}, "170015"},      // lower: remembered stays
      {{kComponentJre, "Java21", "210003"}, "170015"},      // another name
      {{kComponentApp, "Java17", "999999"}, "170015"},      // another component
      {{kComponentJre, "Java17", "170100"}, "170100"},      // higher
      {{kComponentJre, "Java17", "99170000"}, "99170000"},  // compared as numbers, not text
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.installed.name + " " + step.installed.version);
    EXPECT_TRUE(Remember(step.installed));
    EXPECT_EQ(Highest(kComponentJre, "Java17"), std::string(step.jre_java17_after));
  }
  EXPECT_EQ(Highest(kComponentJre, "Java21"), std::string("210003"));
  EXPECT_EQ(Highest(kComponentApp, "Java17"), std::string("999999"));
  struct stat st {};
  ASSERT_EQ(lstat(StateFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(testsupport::PathExists(StateFile() + ".new")) << "the partial file stays behind";
}

// What cannot be trusted is not remembered, and the next install writes a file of its own in
// its place: never through a link.
TEST_F(InstallState, AFileThatCannotBeTrustedRemembersNothingAndIsReplaced) {
  const Release release{kComponentJre, "Java17", "170015"};
  const std::string planted = ReleaseRecordBytes({kComponentJre, "Java17", "99999999999"});
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"damaged", [&] { testsupport::WriteFile(StateFile(), std::string(5000, 'x') + '\0'); }},
      {"writable by others",
       [&] {
         testsupport::WriteFile(StateFile(), planted);
         chmod(StateFile().c_str(), 0666);
       }},
      {"a link to another file",
       [&] {
         testsupport::WriteFile(master_ / "victim", planted);
         EXPECT_EQ(symlink((master_ / "victim").c_str(), StateFile().c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(StateFile().c_str());
    c.plant();
    EXPECT_EQ(Highest(kComponentJre, "Java17"), std::nullopt);
    EXPECT_TRUE(Remember(release));
    EXPECT_EQ(Highest(kComponentJre, "Java17"), std::string("170015"));
    struct stat st {};
    ASSERT_EQ(lstat(StateFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(testsupport::ReadFile(master_ / "victim"), planted) << "written through the link";
}

// Each raise is added at the file's end; one that a run left cut short is passed over, what came
// before it stands, and the next raise goes over it.
TEST_F(InstallState, ARaiseCutShortLeavesTheOnesBeforeAndIsWrittenOver) {
  ASSERT_TRUE(Remember({kComponentJre, "Java17", "170015"}));
  ASSERT_TRUE(Remember({kComponentGu, kGuName, "5"}));
  const std::string whole = testsupport::ReadFile(StateFile());
  EXPECT_EQ(whole, ReleaseRecordBytes({kComponentJre, "Java17", "170015"}) +
                       ReleaseRecordBytes({kComponentGu, kGuName, "5"}));
  testsupport::WriteFile(StateFile(), whole + std::string("JRE\0Java17\0", 11) + "1700");
  ASSERT_EQ(chmod(StateFile().c_str(), 0600), 0);
  EXPECT_EQ(Highest(kComponentJre, "Java17"), std::string("170015"));
  EXPECT_TRUE(Remember({kComponentJre, "Java17", "170100"}));
  EXPECT_EQ(testsupport::ReadFile(StateFile()),
            whole + ReleaseRecordBytes({kComponentJre, "Java17", "170100"}));
  EXPECT_EQ(Highest(kComponentJre, "Java17"), std::string("170100"));
  EXPECT_EQ(Highest(kComponentGu, kGuName), std::string("5"));
}

TEST_F(InstallState, WithoutItsFolderNothingIsRememberedAndTheInstallIsTold) {
  testsupport::RemoveTree(master_ / "QNApps");
  EXPECT_FALSE(Remember({kComponentGu, kGuName, "5"}));
  EXPECT_EQ(Highest(kComponentGu, kGuName), std::nullopt);
}

TEST_F(InstallState, ReleaseRefusalNamesWhatIsWrongWithTheRecord) {
  const Release wanted{kComponentJre, "Java17", "170015"};
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* refusal;  // empty: the record backs the install
  } cases[] = {
      {"no record", [] {}, "The archive has no release record"},
      {"a folder in its place",
       [&] { testsupport::MakeDirs(master_ / (std::string("tree/") + kReleaseRecordName)); },
       "The archive's release record cannot be read"},
      {"another component",
       [&] {
         testsupport::WriteFile(master_ / (std::string("tree/") + kReleaseRecordName),
                                ReleaseRecordBytes({kComponentApp, "Sample", "3"}));
       },
       "The archive is the signed application archive of Sample, not the JRE Java17"},
      {"the one wanted",
       [&] {
         testsupport::WriteFile(master_ / (std::string("tree/") + kReleaseRecordName),
                                ReleaseRecordBytes(wanted));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(master_ / "tree");
    testsupport::MakeDirs(master_ / "tree");
    c.make();
    std::optional<Folder> tree = Folder::Open(master_ / "tree");
    ASSERT_TRUE(tree);
    const std::string refusal = ReleaseRefusal(*tree, wanted, "The archive");
    if (*c.refusal == '\0') {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
    }
  }
}

// An installed version folder counts only with the record of its component at the version its
// name says (under whatever name it was installed); a copied system JRE (version 0) needs none.
TEST_F(InstallState, AnInstalledFolderIsBackedOnlyByTheRecordOfItsOwnVersion) {
  struct Case {
    const char* entry;
    std::optional<Release> record;
    bool backed;
  } cases[] = {
      {"Quillon-Java17-170015-complete", Release{kComponentJre, "Java17", "170015"}, true},
      {"Quillon-Java17-99999999999-complete", Release{kComponentJre, "Java17", "170015"}, false},
      {"Quillon-Java17-170015-complete-1", Release{kComponentJre, "Java17", "170015"}, true},
      {"Quillon-Java17-170016-complete", std::nullopt, false},
      {"Quillon-Java17-170017-complete", Release{kComponentApp, "Java17", "170017"}, false},
      {"Quillon-Java17-170018-complete", Release{kComponentJre, "Mac64JRE", "170018"}, true},
      {"Quillon-Java17-00000000000-complete", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    testsupport::MakeDirs(master_ / c.entry);
    if (c.record) {
      testsupport::WriteFile(master_ / (std::string(c.entry) + "/" + kReleaseRecordName),
                             ReleaseRecordBytes(*c.record));
    }
    testsupport::StdoutCapture out;
    EXPECT_EQ(InstalledFolderBacked(*folder_, c.entry, kComponentJre), c.backed);
    const std::string log = out.Finish();
    EXPECT_EQ(log.find("not taken as installed") != std::string::npos, !c.backed) << log;
  }
}

}  // namespace
