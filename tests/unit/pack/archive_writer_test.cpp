// The archive writer against the reader it writes for: the longest path the writer lets through
// is the longest the unarchiver reads back whole, one byte more is refused before anything is
// written, and the signature block's name is taken by no entry.
#include "pack/archive_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "archive/unarchiver.h"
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
