// quillon-pack extract into a folder that is not empty, or not there yet: it makes the folder,
// and an archive that fails (wrong key, no signature, a write that cannot be done) removes only
// what it made, so the user's own files in the folder survive, the ones an entry of the same
// name had replaced included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/release.h"
#include "support/archive_fixtures.h"
#include "support/paths.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunPack;
using testsupport::SnapshotTree;
using testsupport::TempDir;
using testsupport::Tree;

class PackExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"right", "wrong"}) {
      ASSERT_EQ(RunPack({"keygen", "--out", keys_ / name}).exit_code, 0);
    }
    testsupport::MakeTree(src_.path(), {{"notes.txt", "the archive's notes"},
                                        {"lib", "<dir>"},
                                        {"lib/a.bin", testsupport::RandomBytes(300000, 7)}});
    for (const char* name : {"right", "wrong"}) {
      ProcessResult packed = RunPack({"archive", "--release", "application:Test:1", "--dir",
                                      src_.path(), "--out", work_ / (std::string(name) + ".p2.l2"),
                                      "--key", keys_ / (std::string(name) + "/private.der")});
      ASSERT_EQ(packed.exit_code, 0) << packed.err;
    }
    ProcessResult packed = RunPack({"archive", "--release", "application:Test:1", "--dir",
                                    src_.path(), "--out", work_ / "unsigned.p2.l2"});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
  }

  ProcessResult Extract(const std::string& archive, const std::string& dir) {
    return RunPack({"extract", "--archive", work_ / archive, "--dir", dir, "--pubkey",
                    keys_ / "right/public.der"});
  }

  TempDir keys_{"qkeys"};
  TempDir src_{"qsrc"};
  TempDir work_{"qwork"};
};

TEST_F(PackExtract, FailedArchiveLeavesTheUsersFilesAsTheyWere) {
  const Tree users = {{"notes.txt", "my own notes"},  // an entry of the archive has this name
                      {"photos", "<dir>"},
                      {"photos/one.jpg", "jpeg"},
                      {"lib", "<dir>"},
                      {"lib/mine", "mine"}};
  struct Case {
    const char* name;
    const char* archive;
  } cases[] = {{"wrong key", "wrong.p2.l2"}, {"no signature", "unsigned.p2.l2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("qusers");
    testsupport::MakeTree(dir.path(), users);
    ProcessResult run = Extract(c.archive, dir.path());
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    // Without --verbose the packager shows the log's lines that say why, on standard error.
    EXPECT_NE(run.err.find("[Unarchiver] ERROR - unable to verify signature"), std::string::npos)
        << run.err;
    EXPECT_EQ(SnapshotTree(dir.path()), users);
  }
  {
    SCOPED_TRACE("verified");
    TempDir dir("qusers");
    testsupport::MakeTree(dir.path(), users);
    ProcessResult run = Extract("right.p2.l2", dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    Tree expected = users;
    expected["notes.txt"] = "the archive's notes";
    expected["lib/a.bin"] = testsupport::RandomBytes(300000, 7);
    expected[kReleaseRecordName] = ReleaseRecordBytes({kComponentApp, "Test", "1"});
    EXPECT_EQ(SnapshotTree(dir.path()), expected);
  }
}

TEST_F(PackExtract, MakesAMissingFolderAndRemovesItAgainWhenTheArchiveFails) {
  TempDir outer("qouter");
  const std::string fresh = outer / "made/for/it";
  ProcessResult run = Extract("right.p2.l2", fresh);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(testsupport::ReadFile(fresh + "/notes.txt"), "the archive's notes");

  const std::string other = outer / "second/try";
  run = Extract("wrong.p2.l2", other);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_FALSE(testsupport::PathExists(outer / "second")) << "folders made for it were kept";
}

}  // namespace
