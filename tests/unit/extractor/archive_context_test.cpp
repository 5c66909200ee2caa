// The wrapper's archive contexts: a JRE archive's packed entries are expanded with the
// unpack200 the archive itself brings, and only once that archive has verified; the tool is
// made executable then and not before, so an unsigned archive never runs a program of its own.
#include "extractor/archive_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "archive/digest.h"
#include "pack/records.h"
#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using pack::ArchiveStreamWriter;
using pack::kRecordFile;
using pack::kRecordPack200;
using testsupport::PathExists;
using testsupport::TempDir;

// ExtractArchive of stream into target with context, fed from a thread of its own.
ArchiveOutcome Extract(const std::string& stream, const std::string& target,
                       const ArchiveContext& context) {
  RingBufferPtr source(RingBuffer_create(2, 102400));
  testsupport::Feeder feeder(source.get(), stream);
  ArchiveOutcome outcome = ExtractArchive(source.get(), target, context);
  RingBuffer_close(source.get());
  feeder.Join();
  return outcome;
}

TEST(JreArchiveContext, PackedEntriesUseTheArchivesOwnToolOnlyOnceItVerified) {
  TempDir scratch;
  const std::string marker = scratch / "the tool ran";
  // The JRE's unpack200: notes that it ran, then unpacks like the stand-in.
  const std::string tool =
      "#!/bin/sh\necho ran >> '" + marker + "'\ntail -c +15 -- \"$1\" > \"$2\"\n";
  struct Case {
    const char* name;
    bool brings_tool;
    bool signs;
    ArchiveOutcome outcome;
    bool runs;
  } cases[] = {
      {"signed, with its tool", true, true, ArchiveOutcome::kOk, true},
      {"unsigned, with its tool", true, false, ArchiveOutcome::kBadSignature, false},
      {"signed, without a tool", false, true, ArchiveOutcome::kOk, false},
  };
  SetArchivePublicKey(testsupport::SharedTestKeys().public_key);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(marker.c_str());
    TempDir jre;
    const std::string stream = testsupport::ArchiveStream(
        [&](ArchiveStreamWriter& w) {
          if (c.brings_tool) w.AddContent(kRecordFile, "Contents/Home/bin/unpack200", tool);
          w.AddContent(kRecordPack200, "Contents/Home/lib/x.jar", testsupport::FakePack200("jar"));
        },
        c.signs ? testsupport::SharedTestKeys().private_key : nullptr);
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome = Extract(stream, jre.path(), JreArchiveContext(jre.path()));
    const std::string log = out.Finish();
    EXPECT_EQ(outcome, c.outcome) << log;
    EXPECT_EQ(PathExists(marker), c.runs) << log;
    EXPECT_EQ(PathExists(jre / "Contents/Home/lib/x.jar"), c.runs);
    if (c.runs) {
      EXPECT_EQ(testsupport::ReadFile(jre / "Contents/Home/lib/x.jar"), "jar");
      struct stat st {};
      ASSERT_EQ(stat((jre / "Contents/Home/bin/unpack200").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u);
      EXPECT_NE(
          log.find("[Extractor] UP200 path is " + jre.path() + "/Contents/Home/bin/unpack200\n"),
          std::string::npos)
          << log;
    }
    if (!c.brings_tool) {
      EXPECT_NE(log.find("[Extractor] The JRE's unpack200 (" + jre.path() +
                         "/Contents/Home/bin/unpack200) cannot be used"),
                std::string::npos)
          << log;
    }
  }
  SetArchivePublicKey(nullptr);
}

}  // namespace
