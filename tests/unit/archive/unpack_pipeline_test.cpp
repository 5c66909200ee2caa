// ctest-labels: tsan
// Unpack pipelines with real threads: compressed bytes → UnLZMAer → UnArchiver → folder, and
// nested .p2.l2 entries that start pipelines of their own, two levels deep. The ends of a
// pipeline: extra bytes after the xz stream, bytes after the signature block, a truncated
// stream, a corrupt block, a nested archive that does not verify.
#include "archive/unpack_pipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive/unarchiver.h"
#include "pack/records.h"
#include "stream/limits.h"
#include "support/archive_context.h"
#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using pack::ArchiveStreamWriter;
using pack::CompressXz;
using pack::kRecordFile;
using testsupport::ArchiveStream;
using testsupport::Feeder;
using testsupport::RandomBytes;
using testsupport::SharedTestKeys;
using testsupport::SnapshotTree;
using testsupport::TempDir;
using testsupport::TestArchiveContext;
using testsupport::Tree;

// Feeds compressed into a pipeline from this thread's feeder; returns the pipeline's outcome.
ArchiveOutcome Unpack(const std::string& compressed, const std::string& target,
                      const ArchiveContext& context, size_t piece = 51200) {
  RingBufferPtr input(RingBuffer_create(5, 1048576));
  std::unique_ptr<UnpackPipeline> pipeline = StartUnpackPipeline(input.get(), target, context);
  Feeder feeder(input.get(), compressed, piece);
  ArchiveOutcome outcome = pipeline->Wait();
  feeder.Join();
  return outcome;
}

class UnpackPipelineTest : public ::testing::Test {
 protected:
  rsa_key* signer() const { return SharedTestKeys().private_key; }
  static ArchiveContext Keyed() { return TestArchiveContext(SharedTestKeys().public_key); }
  static ArchiveContext Unkeyed() { return TestArchiveContext(nullptr); }
};

// Three archives inside each other, each signed, all extracting into the one target.
TEST_F(UnpackPipelineTest, NestedArchivesTwoLevelsDeepExtractIntoTheSameFolder) {
  const std::string big = RandomBytes(1500000, 9);  // more than a nested buffer holds
  std::string innermost = CompressXz(ArchiveStream(
      [&](ArchiveStreamWriter& w) {
        w.AddFolder("lib/deep");
        w.AddContent(kRecordFile, "lib/deep/big.bin", big);
      },
      signer()));
  std::string middle = CompressXz(ArchiveStream(
      [&](ArchiveStreamWriter& w) {
        w.AddContent(kRecordFile, "middle.txt", "m");
        w.AddContent(kRecordFile, "lib/inner.p2.l2", innermost);
        w.AddContent(kRecordFile, "after-inner.txt", "a");
      },
      signer()));
  std::string outer = CompressXz(ArchiveStream(
      [&](ArchiveStreamWriter& w) {
        w.AddContent(kRecordFile, "outer.txt", "o");
        w.AddContent(kRecordFile, "QuillonGU.p2.l2", middle);
      },
      signer()));
  for (size_t piece : {size_t{1048576}, size_t{1}}) {
    SCOPED_TRACE(piece);
    TempDir target;
    EXPECT_EQ(Unpack(outer, target.path(), Keyed(), piece), ArchiveOutcome::kOk);
    EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"after-inner.txt", "a"},
                                                 {"lib", "<dir>"},
                                                 {"lib/deep", "<dir>"},
                                                 {"lib/deep/big.bin", big},
                                                 {"middle.txt", "m"},
                                                 {"outer.txt", "o"}}));
  }
}

TEST_F(UnpackPipelineTest, StreamFromTheXzToolExtracts) {
  std::string stream = ArchiveStream(
      [](ArchiveStreamWriter& w) { w.AddContent(kRecordFile, "a/b.txt", "from xz"); }, signer());
  testsupport::ProcessOptions options;
  options.stdin_data = stream;
  testsupport::ProcessResult xz = testsupport::RunProcess({"xz", "-c", "-6e"}, options);
  ASSERT_EQ(xz.exit_code, 0) << xz.err;
  TempDir target;
  EXPECT_EQ(Unpack(xz.out, target.path(), Keyed()), ArchiveOutcome::kOk);
  EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"a", "<dir>"}, {"a/b.txt", "from xz"}}));
}

// Neither what follows the xz stream nor what follows the signature block is read, and no
// stage waits for a reader that has stopped, however much of it there is.
TEST_F(UnpackPipelineTest, WhatFollowsTheArchiveIsLeftAloneAndNothingWaits) {
  std::string stream =
      ArchiveStream([](ArchiveStreamWriter& w) { w.AddContent(kRecordFile, "x", "1"); }, signer());
  struct Case {
    const char* name;
    std::string compressed;
  };
  const Case cases[] = {
      {"bytes after the xz stream", CompressXz(stream) + RandomBytes(3 << 20, 5)},
      {"bytes after the signature block", CompressXz(stream + RandomBytes(3 << 20, 6))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    EXPECT_EQ(Unpack(c.compressed, target.path(), Keyed()), ArchiveOutcome::kOk);
    EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"x", "1"}}));
  }
}

// A stream that breaks off or breaks down: without a key the damage is reported; with a key the
// archive fails verification and the target is emptied.
TEST_F(UnpackPipelineTest, TruncatedOrCorruptStreamsAreDamage) {
  auto entries = [](ArchiveStreamWriter& w) {
    w.AddContent(kRecordFile, "first", "1");
    w.AddContent(kRecordFile, "random.bin", RandomBytes(300000, 8));
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    const char* stderr_text;
    bool signature_read;  // the damage lies behind the signature block
  };
  const Case cases[] = {
      {"truncated", [](std::string c) { return c.substr(0, c.size() * 2 / 3); }, "", false},
      // Only the stream's index and footer are missing: every entry decodes.
      {"cut after the last entry", [](std::string c) { return c.substr(0, c.size() - 30); }, "",
       true},
      {"corrupt block",
       [](std::string c) {
         c[c.size() / 2] ^= 0x55;
         return c;
       },
       "lzma_code failed: 9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TempDir target;
      const std::string input = c.damage(CompressXz(ArchiveStream(entries, nullptr)));
      testsupport::StdoutCapture out;
      testsupport::StderrCapture err;
      EXPECT_EQ(Unpack(input, target.path(), Unkeyed()), ArchiveOutcome::kDamaged);
      EXPECT_EQ(err.Finish(), c.stderr_text);
      out.Finish();
    }
    {
      TempDir outer;
      const std::string target = outer / "t";
      testsupport::MakeDirs(target);
      const std::string input = c.damage(CompressXz(ArchiveStream(entries, signer())));
      if (c.signature_read) {
        // Every entry verified, yet the file is damaged: the pipeline says so.
        testsupport::StdoutCapture out;
        EXPECT_EQ(Unpack(input, target, Keyed()), ArchiveOutcome::kDamaged);
        EXPECT_NE(out.Finish().find("[Unarchiver] Archive signature verified."), std::string::npos);
        EXPECT_EQ(testsupport::ReadFile(target + "/first"), "1");
        continue;
      }
      testsupport::StdoutCapture out;
      testsupport::StderrCapture err;
      EXPECT_EQ(Unpack(input, target, Keyed()), ArchiveOutcome::kBadSignature);
      err.Finish();
      out.Finish();
      EXPECT_TRUE(SnapshotTree(target).empty());
    }
  }
}

// A nested archive that breaks is damage of the entry that holds it.
TEST_F(UnpackPipelineTest, DamagedNestedArchiveDamagesTheOuterOne) {
  std::string inner = CompressXz(ArchiveStream(
      [](ArchiveStreamWriter& w) { w.AddContent(kRecordFile, "in", RandomBytes(200000, 3)); },
      nullptr));
  inner.resize(inner.size() / 2);
  std::string outer = CompressXz(ArchiveStream(
      [&](ArchiveStreamWriter& w) {
        w.AddContent(kRecordFile, "n.p2.l2", inner);
        w.AddContent(kRecordFile, "after", "x");
      },
      nullptr));
  TempDir target;
  EXPECT_EQ(Unpack(outer, target.path(), Unkeyed()), ArchiveOutcome::kDamaged);
  EXPECT_EQ(testsupport::ReadFile(target / "after"), "x");
}

// A nested archive that does not verify is the whole archive's failure: the target is emptied
// once, by the nested archive's failure path, and the outer archive neither goes on nor reports
// it again. The depth does not matter: the failure travels up through every level.
TEST_F(UnpackPipelineTest, NestedArchiveThatDoesNotVerifyFailsTheWholeArchive) {
  rsa_key* other = testsupport::OtherTestKeys().private_key;
  const std::string forged = CompressXz(ArchiveStream(
      [](ArchiveStreamWriter& w) { w.AddContent(kRecordFile, "inner.txt", "i"); }, other));
  const std::string middle = CompressXz(ArchiveStream(
      [&](ArchiveStreamWriter& w) {
        w.AddContent(kRecordFile, "middle.txt", "m");
        w.AddContent(kRecordFile, "forged.p2.l2", forged);
        w.AddContent(kRecordFile, "after-forged.txt", "a");
      },
      signer()));
  for (int depth : {1, 2}) {
    SCOPED_TRACE(depth);
    const std::string outer = CompressXz(ArchiveStream(
        [&](ArchiveStreamWriter& w) {
          w.AddContent(kRecordFile, "outer.txt", "o");
          w.AddContent(kRecordFile, "QuillonGU.p2.l2", depth == 1 ? forged : middle);
          w.AddContent(kRecordFile, "after.txt", "z");
        },
        signer()));
    TempDir target;
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome = Unpack(outer, target.path(), Keyed());
    const std::string log = testsupport::WithoutLogPrefixes(out.Finish());
    EXPECT_EQ(outcome, ArchiveOutcome::kBadSignature);
    EXPECT_TRUE(SnapshotTree(target.path()).empty());
    const std::string error =
        "[Unarchiver] ERROR - unable to verify signature of hash of archive.\n";
    size_t first = log.find(error);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(error, first + 1), std::string::npos) << "reported twice";
    EXPECT_EQ(log.find("in sync unarchive complete"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Unarchiver] [END]"), std::string::npos) << log;
    EXPECT_EQ(log.find("Extracting after"), std::string::npos) << log;
  }
}

TEST_F(UnpackPipelineTest, StagesLogTheirStartsAndEnds) {
  std::string compressed = CompressXz(ArchiveStream([](ArchiveStreamWriter&) {}, signer()));
  TempDir target;
  testsupport::StdoutCapture out;
  ASSERT_EQ(Unpack(compressed, target.path(), Keyed()), ArchiveOutcome::kOk);
  std::string log = testsupport::WithoutLogPrefixes(out.Finish());
  for (const char* line :
       {"[Streamer] [UnLZMAer] Starting...\n", "[Streamer] [UnLZMAer] Done (0).\n",
        "[Streamer] [UnArchiver] Starting...\n", "[Streamer] [UnArchiver] Done.\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_LT(log.find("[Streamer] [UnArchiver] Starting..."),
            log.find("[Unarchiver] [START] Extracting archive"));
  EXPECT_LT(log.find("[Unarchiver] [END] Extracting archive"),
            log.find("[Streamer] [UnArchiver] Done."));
}

// Archives nest kMaxNestingDepth levels deep and no deeper: one more level is a bound refusal of
// the whole archive, key or not (nothing of it stays, and the outcome names the level), and
// nothing of the level too deep is read.
TEST_F(UnpackPipelineTest, NestingDeeperThanTheBoundIsRefused) {
  // levels archives inside each other, level k holding the file "level<k>" and level k + 1.
  auto nested = [&](int levels, bool keyed) {
    std::string inner;
    for (int level = levels; level >= 1; --level) {
      inner = CompressXz(ArchiveStream(
          [&](ArchiveStreamWriter& w) {
            w.AddContent(kRecordFile, "level" + std::to_string(level), "l");
            if (!inner.empty()) w.AddContent(kRecordFile, "inner.p2.l2", inner);
          },
          keyed ? signer() : nullptr));
    }
    return inner;
  };
  Tree whole;
  for (int level = 1; level <= kMaxNestingDepth; ++level) {
    whole["level" + std::to_string(level)] = "l";
  }
  struct Case {
    const char* name;
    int levels;
    bool keyed;
    ArchiveOutcome outcome;
    Tree left;
  } cases[] = {
      {"as deep as allowed", kMaxNestingDepth, true, ArchiveOutcome::kOk, whole},
      {"one level deeper, no key", kMaxNestingDepth + 1, false, ArchiveOutcome::kOverBound, {}},
      {"one level deeper, key set", kMaxNestingDepth + 1, true, ArchiveOutcome::kOverBound, {}},
      {"far deeper, key set", 40, true, ArchiveOutcome::kOverBound, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome =
        Unpack(nested(c.levels, c.keyed), target.path(), c.keyed ? Keyed() : Unkeyed());
    const std::string log = out.Finish();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(SnapshotTree(target.path()), c.left);
    EXPECT_EQ(log.find("would be level") != std::string::npos, c.levels > kMaxNestingDepth) << log;
    if (c.levels > kMaxNestingDepth) {
      EXPECT_NE(std::string(outcome.cause()).find("would be level 5, deeper than 4"),
                std::string::npos)
          << outcome;
    }
  }
}

}  // namespace
