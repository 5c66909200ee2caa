// DownloadAndUnpack against a real nginx on 127.0.0.1: a signed archive arrives and extracts
// while it downloads; an error page, an unreachable server and a tampered archive do not. And
// against servers that misbehave (support/scripted_server.h): the last bytes held back, an
// answer of 503, an entry that declares more than the download can bring.
#include "archive/download_unpack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "archive/unarchiver.h"
#include "pack/archive_writer.h"
#include "pack/records.h"
#include "support/archive_context.h"
#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/scripted_server.h"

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

// A download that delivers no archive is not a success, whatever the key: it is a failed
// download, and says why (never that a signature did not verify).
TEST_F(DownloadAndUnpackTest, NoArchiveIsNoSuccess) {
  testsupport::HttpServer server(www_.path());
  testsupport::RefusingPort refusing;
  struct Case {
    const char* name;
    std::string url;
    const char* cause;
  };
  const Case cases[] = {
      {"404 page", server.url("/missing.p2.l2"), "the server answered with status 404"},
      {"unreachable", refusing.url("/Mac64JRE-1.p2.l2"), "Couldn't connect to server"},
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
      EXPECT_EQ(outcome, ArchiveOutcome::kDownloadFailed);
      EXPECT_TRUE(MustEndRun(outcome));
      EXPECT_THAT(outcome.cause(), testing::HasSubstr(c.cause));
      // Nothing arrives either way, and what was there stays: the failure path removes only
      // what the archive made.
      EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"already-there", "old"}}));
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

// The xz stream's index and footer arriving a little after the archive's last entry: the
// download is whole and verified, and a success every time. The archive is small, so that its
// entries are out long before the held bytes come.
TEST_F(DownloadAndUnpackTest, ArchiveWhoseLastBytesComeLateIsASuccess) {
  const std::string small = pack::CompressXz(testsupport::ArchiveStream(
      [](ArchiveStreamWriter& w) { w.AddContent(kRecordFile, "Contents/Home/bin/java", "java"); },
      SharedTestKeys().private_key));
  testsupport::ScriptedServer server({{"/soon.p2.l2", testsupport::HoldBack(small, 24, 5)},
                                      {"/late.p2.l2", testsupport::HoldBack(small, 24, 300)}});
  struct Case {
    const char* path;
    int runs;
  } cases[] = {{"/soon.p2.l2", 20}, {"/late.p2.l2", 3}};
  for (const Case& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(std::string(c.path) + " run " + std::to_string(run));
      TempDir target;
      testsupport::StdoutCapture out;
      ArchiveOutcome outcome = DownloadAndUnpack(server.url(c.path), target.path(), Keyed());
      const std::string log = out.Finish();
      ASSERT_EQ(outcome, ArchiveOutcome::kOk) << log;
      EXPECT_EQ(testsupport::ReadFile(target / "Contents/Home/bin/java"), "java");
    }
  }
}

// What a download that declares its length can bring bounds what it may decode to: an entry
// declaring 10^15 bytes in a small archive is refused by that bound before a byte of it is
// written, and says so. An answer other than 2xx brings nothing, and a transfer that runs on
// past the archive stops once nobody reads it.
TEST_F(DownloadAndUnpackTest, ServerThatLiesIsStoppedEarly) {
  std::string stream = testsupport::ArchiveStream(
      [](ArchiveStreamWriter& w) { w.AddContent(kRecordFile, "first", "1"); }, nullptr);
  stream = stream.substr(0, stream.find("qnArcSpBlock_") - 2);
  stream += pack::ArchiveRecordHeader(kRecordFile, "huge", 1000000000000000);
  // 64 MiB of zeros, a few KiB once compressed: the bound refuses the entry before any of it is
  // written, not when the stream runs out.
  stream += std::string(64u << 20, '\0');
  const std::string lying = pack::CompressXz(stream);
  testsupport::ScriptedServer server({
      {"/lie.p2.l2", testsupport::WholeBody(lying)},
      {"/busy.p2.l2", testsupport::WholeBody("Unavailable", 503)},
      {"/endless.p2.l2", testsupport::Endless(archive_, std::string(65536, 'g'), 0)},
  });
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "key set" : "no key");
    TempDir target;
    testsupport::StdoutCapture out;
    testsupport::StderrCapture err;
    ArchiveOutcome outcome = DownloadAndUnpack(server.url("/lie.p2.l2"), target.path(),
                                               keyed ? Keyed() : TestArchiveContext(nullptr));
    err.Finish();
    const std::string log = out.Finish();
    EXPECT_EQ(outcome, ArchiveOutcome::kOverBound);
    EXPECT_THAT(outcome.cause(),
                testing::HasSubstr("entry huge declares 1000000000000000 bytes, more than the "));
    EXPECT_FALSE(testsupport::PathExists(target / "huge"));
    EXPECT_FALSE(testsupport::PathExists(target / "first")) << "the refusal leaves nothing";
    EXPECT_NE(log.find("[Unarchiver] WARNING. Entry huge declares 1000000000000000 bytes"),
              std::string::npos)
        << log;
  }
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "503, key set" : "503, no key");
    TempDir target;
    testsupport::StdoutCapture out;
    testsupport::StderrCapture err;
    ArchiveOutcome outcome = DownloadAndUnpack(server.url("/busy.p2.l2"), target.path(),
                                               keyed ? Keyed() : TestArchiveContext(nullptr));
    const std::string system_log = err.Finish();
    out.Finish();
    EXPECT_EQ(outcome, ArchiveOutcome::kDownloadFailed);
    EXPECT_STREQ(outcome.cause(), "the server answered with status 503");
    EXPECT_NE(system_log.find("HTTP status 503"), std::string::npos) << system_log;
    EXPECT_TRUE(SnapshotTree(target.path()).empty());
  }
  {
    SCOPED_TRACE("endless bytes after the archive");
    TempDir target;
    testsupport::StdoutCapture out;
    testsupport::StderrCapture err;
    EXPECT_EQ(DownloadAndUnpack(server.url("/endless.p2.l2"), target.path(), Keyed()),
              ArchiveOutcome::kOk);
    err.Finish();
    out.Finish();
    EXPECT_TRUE(server.AnswersEnded("/endless.p2.l2", std::chrono::seconds(10)))
        << "the transfer runs on for nobody";
  }
}

// The lengths a signed version file gives bound the download before anything is verified: the
// archive is read only up to its signed length (a server that announces more, or sends more
// without announcing, fails the download at once and says so), its stream only up to the signed
// decoded length (a bound refusal). A body that arrives encoded is refused whatever its length,
// and the request asks for the identity encoding only.
TEST_F(DownloadAndUnpackTest, SignedLengthsAndTheIdentityEncodingBoundTheDownload) {
  const uint64_t length = archive_.size();
  const int64_t decoded = static_cast<int64_t>(pack::DecompressXz(archive_).size());
  testsupport::ScriptedAnswer unannounced;
  unannounced.pieces.push_back({archive_, 0});
  testsupport::ScriptedAnswer gzip = testsupport::WholeBody(archive_);
  gzip.headers.push_back("Content-Encoding: gzip");
  testsupport::ScriptedServer server({{"/whole.p2.l2", testsupport::WholeBody(archive_)},
                                      {"/unannounced.p2.l2", unannounced},
                                      {"/gzip.p2.l2", gzip}});
  struct Case {
    const char* name;
    const char* path;
    uint64_t max_bytes;
    int64_t max_stream;
    ArchiveOutcome::Kind kind;
    const char* cause;
  } cases[] = {
      {"the signed lengths exactly", "/whole.p2.l2", length, decoded, ArchiveOutcome::kOk, ""},
      {"announces a byte more than signed", "/whole.p2.l2", length - 1, decoded,
       ArchiveOutcome::kDownloadFailed, "the server announces"},
      {"sends a byte more than signed", "/unannounced.p2.l2", length - 1, decoded,
       ArchiveOutcome::kDownloadFailed, "the server sends more than the"},
      {"decodes to a byte more than signed", "/unannounced.p2.l2", length, decoded - 1,
       ArchiveOutcome::kOverBound, "bytes it may hold"},
      {"an encoded body", "/gzip.p2.l2", length, decoded, ArchiveOutcome::kDownloadFailed,
       "only the identity encoding is accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    testsupport::StdoutCapture out;
    testsupport::StderrCapture err;
    DownloadLimits limits = kArchiveDownloadLimits;
    limits.max_bytes = c.max_bytes;
    ArchiveOutcome outcome =
        DownloadAndUnpack(server.url(c.path), target.path(), Keyed(), limits, c.max_stream);
    err.Finish();
    const std::string log = out.Finish();
    EXPECT_EQ(outcome, ArchiveOutcome(c.kind)) << outcome << log;
    EXPECT_THAT(outcome.cause(), testing::HasSubstr(c.cause));
    if (c.kind != ArchiveOutcome::kOk) {
      EXPECT_FALSE(testsupport::PathExists(target / "Contents/Home/lib/modules"));
    }
    EXPECT_THAT(server.LastRequestHead(c.path), testing::HasSubstr("Accept-Encoding: identity"));
  }
}

}  // namespace
