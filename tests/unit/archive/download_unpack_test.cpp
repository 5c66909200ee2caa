// DownloadAndUnpack against a real nginx on 127.0.0.1: a signed archive arrives and extracts
// while it downloads; an error page, an unreachable server and a tampered archive do not.
#include <gtest/gtest.h>

#include <string>

#include "archive/unarchiver.h"
#include "archive/unpack_pipeline.h"
#include "pack/records.h"
#include "support/archive_context.h"
#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/http_server.h"
#include "support/paths.h"

namespace {

using pack::ArchiveStreamWriter;
using pack::kRecordFile;
using testsupport::RandomBytes;
using testsupport::SharedTestKeys;
using testsupport::SnapshotTree;
using testsupport::TempDir;
using testsupport::TestArchiveContext;
using testsupport::Tree;

class DownloadAndUnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    big_ = RandomBytes(4 << 20, 11);  // far more than the pipeline's buffers hold
    std::string stream = testsupport::ArchiveStream(
        [this](ArchiveStreamWriter& w) {
          w.AddFolder("Contents/MacOS");
          w.AddContent(kRecordFile, "Contents/Home/bin/java", "java");
          w.AddContent(kRecordFile, "Contents/Home/lib/modules", big_);
        },
        SharedTestKeys().private_key);
    archive_ = pack::CompressXz(stream);
    testsupport::WriteFile(www_ / "Mac64JRE-1.p2.l2", archive_);
    std::string tampered = pack::CompressXz(stream.substr(0, 100) + "X" + stream.substr(101));
    testsupport::WriteFile(www_ / "tampered.p2.l2", tampered);
  }
  static ArchiveContext Keyed() { return TestArchiveContext(SharedTestKeys().public_key); }

  TempDir www_;
  std::string big_;
  std::string archive_;
};

TEST_F(DownloadAndUnpackTest, ArchiveFromTheServerExtractsAndVerifies) {
  testsupport::HttpServer server(www_.path());
  TempDir target;
  EXPECT_EQ(DownloadAndUnpack(server.url("/Mac64JRE-1.p2.l2"), target.path(), Keyed()),
            ArchiveOutcome::kOk);
  EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"Contents", "<dir>"},
                                               {"Contents/Home", "<dir>"},
                                               {"Contents/Home/bin", "<dir>"},
                                               {"Contents/Home/bin/java", "java"},
                                               {"Contents/Home/lib", "<dir>"},
                                               {"Contents/Home/lib/modules", big_},
                                               {"Contents/MacOS", "<dir>"}}));
}

// A download that delivers no archive is not a success, whatever the transfer's own result:
// without a key it is damage; with one, the archive that did not come cannot verify.
TEST_F(DownloadAndUnpackTest, NoArchiveIsNoSuccess) {
  testsupport::HttpServer server(www_.path());
  testsupport::RefusingPort refusing;
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"404 page", server.url("/missing.p2.l2")},
      {"unreachable", refusing.url("/Mac64JRE-1.p2.l2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool keyed : {false, true}) {
      SCOPED_TRACE(keyed ? "key set" : "no key");
      TempDir target;
      testsupport::WriteFile(target / "already-there", "old");
      testsupport::StdoutCapture out;
      testsupport::StderrCapture err;
      ArchiveOutcome outcome =
          DownloadAndUnpack(c.url, target.path(), keyed ? Keyed() : TestArchiveContext(nullptr));
      err.Finish();
      out.Finish();
      EXPECT_EQ(outcome, keyed ? ArchiveOutcome::kBadSignature : ArchiveOutcome::kDamaged);
      // Nothing arrives either way; with a key the failure path empties the target too.
      const Tree left = keyed ? Tree{} : Tree{{"already-there", "old"}};
      EXPECT_EQ(SnapshotTree(target.path()), left);
    }
  }
}

TEST_F(DownloadAndUnpackTest, TamperedArchiveEmptiesTheTargetAndEndsTheRun) {
  testsupport::HttpServer server(www_.path());
  TempDir outer;
  const std::string target = outer / "t";
  testsupport::MakeDirs(target);
  testsupport::StdoutCapture out;
  ArchiveOutcome outcome = DownloadAndUnpack(server.url("/tampered.p2.l2"), target, Keyed());
  const std::string log = out.Finish();
  EXPECT_EQ(outcome, ArchiveOutcome::kBadSignature);
  EXPECT_TRUE(MustEndRun(outcome));
  EXPECT_TRUE(SnapshotTree(target).empty());
  EXPECT_NE(log.find("[Unarchiver] ERROR - unable to verify signature"), std::string::npos) << log;
}

}  // namespace
