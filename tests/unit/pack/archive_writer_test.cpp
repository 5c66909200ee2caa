// The archive writer against the reader it writes for: the longest path the writer lets through
// is the longest the unarchiver reads back whole, one byte more is refused before anything is
// written, and the signature block's name is taken by no entry.
#include "pack/archive_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "archive/release.h"
#include "archive/unarchiver.h"
#include "archive/unpack_pipeline.h"
#include "pack/records.h"
#include "support/archive_context.h"
#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using pack::ArchiveStreamWriter;
using pack::kRecordFile;
using testsupport::SnapshotTree;
using testsupport::TempDir;
using testsupport::Tree;

// A path of exactly n bytes in components of at most 200 bytes, as a file system takes them.
std::string PathOfLength(size_t n) {
  std::string path;
  while (path.size() + 201 < n) path += std::string(200, 'd') + "/";
  return path + std::string(n - path.size(), 'f');
}

TEST(ArchiveWriter, LongestPathItWritesIsReadBackWhole) {
  const std::string longest = PathOfLength(kEntryPathN - 1);
  std::string stream;
  ArchiveStreamWriter writer([&stream](const char* b, size_t n) { stream.append(b, n); });
  writer.AddContent(kRecordFile, longest, "deep");
  writer.AddSignature(testsupport::SharedTestKeys().private_key);

  TempDir target;
  RingBufferPtr source(RingBuffer_create(2, 102400));
  testsupport::Feeder feeder(source.get(), stream);
  testsupport::StdoutCapture out;
  ArchiveOutcome outcome =
      ExtractArchive(source.get(), target.path(),
                     testsupport::TestArchiveContext(testsupport::SharedTestKeys().public_key));
  out.Finish();
  EXPECT_EQ(outcome, ArchiveOutcome::kOk);
  EXPECT_EQ(SnapshotTree(target.path())[longest], "deep");
}

TEST(ArchiveWriter, WhatTheReaderCouldNotReadBackIsRefusedUnwritten) {
  const std::string refused[] = {PathOfLength(kEntryPathN), kSignatureBlockPath};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path.substr(0, 40));
    std::string stream;
    ArchiveStreamWriter writer([&stream](const char* b, size_t n) { stream.append(b, n); });
    EXPECT_THROW(writer.AddContent(kRecordFile, path, "x"), std::invalid_argument);
    EXPECT_THROW(writer.AddFolder(path), std::invalid_argument);
    EXPECT_TRUE(stream.empty());
  }
}

}  // namespace

namespace {

// The release record goes first, at the root, or in a JRE bundle's home (a JDK's jre home when
// the bundle has one), where the wrapper's reader looks; a tree that holds a file in its place,
// or a release that names nothing, is refused.
TEST(ReleaseRecordEntry, LiesWhereTheWrapperLooksAndNowhereElse) {
  const Release release{kComponentJre, "Java17", "170015"};
  const pack::ArchiveEntry java{kRecordFile, "Contents/Home/bin/java", "/x/java"};
  const pack::ArchiveEntry jdk{pack::kRecordFolder, "Contents/Home/jre", ""};
  const pack::ArchiveEntry app_jar{kRecordFile, "lib/app.jar", "/x/app.jar"};
  struct Case {
    const char* name;
    std::vector<pack::ArchiveEntry> entries;
    bool jre;
    std::string path;
  } cases[] = {
      {"an application", {app_jar}, false, "QuillonRelease"},
      {"a JRE bundle", {java}, true, "Contents/Home/QuillonRelease"},
      {"a JDK bundle", {jdk, java}, true, "Contents/Home/jre/QuillonRelease"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pack::ArchiveEntry> with = pack::WithReleaseRecord(c.entries, release, c.jre);
    ASSERT_EQ(with.size(), c.entries.size() + 1);
    EXPECT_EQ(with.front().path, c.path);
    ASSERT_TRUE(with.front().content);
    EXPECT_EQ(ParseReleaseRecord(*with.front().content), release);
    for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(with[i + 1].path, c.entries[i].path);
  }
  const pack::ArchiveEntry planted{kRecordFile, "Contents/Home/QuillonRelease", "/x/planted"};
  EXPECT_THROW(pack::WithReleaseRecord({java, planted}, release, true), std::invalid_argument);
  EXPECT_THROW(pack::WithReleaseRecord({app_jar}, {kComponentApp, "", "1"}, false),
               std::invalid_argument);
}

// An archive written with its release record and two keys extracts and verifies with either key
// alone, and its record reads back from the extracted tree.
TEST(ReleaseRecordEntry, ArchiveSignedWithTwoKeysVerifiesWithEither) {
  TempDir source;
  testsupport::WriteFile(source / "app.jar", "jar");
  const Release release{kComponentApp, "Sample", "3"};
  std::string archive;
  pack::WriteArchiveEntries(
      pack::WithReleaseRecord(pack::ListArchiveEntries(source.path(), {}), release, false),
      std::vector<rsa_key*>{testsupport::SharedTestKeys().private_key,
                            testsupport::OtherTestKeys().private_key},
      [&archive](const char* b, size_t n) { archive.append(b, n); });
  for (rsa_key* key :
       {testsupport::SharedTestKeys().public_key, testsupport::OtherTestKeys().public_key}) {
    TempDir target;
    testsupport::StdoutCapture out;
    RingBufferPtr input(RingBuffer_create(5, 1 << 20));
    std::unique_ptr<UnpackPipeline> pipeline =
        StartUnpackPipeline(input.get(), target.path(), testsupport::TestArchiveContext(key));
    testsupport::Feeder feeder(input.get(), archive);
    feeder.Join();
    EXPECT_EQ(pipeline->Wait(), ArchiveOutcome::kOk) << out.Finish();
    std::optional<Folder> folder = Folder::Open(target.path());
    ASSERT_TRUE(folder);
    Release found;
    ASSERT_EQ(ReadReleaseRecord(*folder, &found), ReleaseRead::kFound);
    EXPECT_EQ(found, release);
  }
}

}  // namespace
