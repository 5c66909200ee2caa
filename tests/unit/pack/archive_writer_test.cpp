// The archive writer against the reader it writes for: the longest path the writer lets through
// is the longest the unarchiver reads back whole, one byte more is refused before anything is
// written, and the signature block's name is taken by no entry; a link is packed only as the
// file it leads to inside the folder; and what the writer accepts is what the wrapper's decoder,
// fed a byte at a time, decodes whole (and what it refuses, the decoder refuses too).
#include "pack/archive_writer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "archive/release.h"
#include "archive/unarchiver.h"
#include "archive/unpack_pipeline.h"
#include "pack/records.h"
#include "stream/lzma_stage.h"
#include "support/archive_context.h"
#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using pack::ArchiveStreamWriter;
using pack::kRecordFile;
using testing::HasSubstr;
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

// The message of what writing the archive of dir refuses; empty when it is written, the
// compressed stream then (and also when refused) in *xz.
std::string PackRefusal(const std::string& dir, std::string* xz = nullptr) {
  std::string bytes;
  try {
    pack::WriteArchiveEntries(pack::ListArchiveEntries(dir, {}),
                              testsupport::SharedTestKeys().private_key,
                              [&bytes](const char* b, size_t n) { bytes.append(b, n); });
  } catch (const std::invalid_argument& refused) {
    if (xz) *xz = bytes;
    return refused.what();
  }
  if (xz) *xz = bytes;
  return "";
}

TEST(ArchiveWriter, ALinkIsPackedOnlyAsTheFileItLeadsToInsideTheFolder) {
  TempDir outside;
  testsupport::WriteFile(outside / "secret", "not the application's");
  struct Case {
    const char* name;
    std::string target;
    std::string refusal;  // empty: packed
  };
  const Case cases[] = {
      {"a file of the folder", "lib/real.txt", ""},
      {"a file of the folder, by a path that leaves it and comes back", "", ""},
      {"a file outside the folder", outside / "secret",
       "is a link to " + outside / "secret" + ", outside "},
      {"nothing", "missing.txt", "is a link to missing.txt, which does not exist"},
      {"a folder of the folder", "lib",
       "is a link to lib, a folder: links to folders are not packed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::MakeTree(dir.path(), {{"lib/real.txt", "the bytes"}});
    std::string target = c.target;
    if (target.empty()) {
      target = "../" + dir.path().substr(dir.path().rfind('/') + 1) + "/lib/real.txt";
    }
    ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
    std::string xz;
    const std::string refusal = PackRefusal(dir.path(), &xz);
    if (!c.refusal.empty()) {
      EXPECT_THAT(refusal, HasSubstr(dir / "link " + c.refusal));
      continue;
    }
    ASSERT_EQ(refusal, "");
    TempDir target_dir;
    RingBufferPtr source(RingBuffer_create(2, 102400));
    testsupport::Feeder feeder(source.get(), testsupport::XzDecompress(xz));
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome =
        ExtractArchive(source.get(), target_dir.path(),
                       testsupport::TestArchiveContext(testsupport::SharedTestKeys().public_key));
    out.Finish();
    ASSERT_EQ(outcome, ArchiveOutcome::kOk);
    EXPECT_EQ(SnapshotTree(target_dir.path()),
              (Tree{{"lib", "<dir>"}, {"lib/real.txt", "the bytes"}, {"link", "the bytes"}}));
  }
}

// The wrapper's decoder, fed one compressed byte at a time (the slowest a download can come):
// it has then read as little as it can have when it hands on what it decoded.
int DecodeByteByByte(const std::string& xz) {
  RingBufferPtr input(RingBuffer_create(1, 102400));
  RingBufferPtr output(RingBuffer_create(2, 102400));
  testsupport::Feeder feeder(input.get(), xz, 1);
  int result = -1;
  testsupport::StderrCapture err;
  std::thread decoder([&] { result = DecodeLzmaStream(input.get(), output.get()); });
  testsupport::Drain(output.get(), 1 << 20);
  decoder.join();
  err.Finish();
  return result;
}

TEST(ArchiveWriter, WhatItPacksTheWrappersDecoderDecodesWholeAndWhatItRefusesItRefuses) {
  struct Case {
    const char* name;
    off_t zeros;
    bool refused;
  };
  const Case cases[] = {
      {"60 MiB of zeros", off_t{60} << 20, false},
      {"70 MiB of zeros", off_t{70} << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::WriteFile(dir / "small.txt", "a file ahead of it");
    const int fd = open((dir / "zeros.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.zeros), 0);  // sparse: costs the disk nothing
    close(fd);
    std::string xz;
    const std::string refusal = PackRefusal(dir.path(), &xz);
    if (c.refused) {
      EXPECT_THAT(refusal, HasSubstr(dir / "zeros.bin: compresses to so little"));
      EXPECT_EQ(DecodeByteByByte(xz), kLzmaExpandsTooFar);
    } else {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(DecodeByteByByte(xz), kLzmaDecoded);
    }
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
