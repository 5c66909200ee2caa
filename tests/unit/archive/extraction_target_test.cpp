// Extracted files leave for the disk while the stream still arrives: what ExtractedFileWriter
// has started is no longer dirty in the page cache, and an archive extracted whole leaves none of
// its files' pages dirty, so that the flush before an install gets its name waits for little.
// The page cache is read through cachestat(2), which counts a range's dirty pages.
#include "archive/extraction_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/unarchiver.h"
#include "pack/records.h"
#include "platform/unique_fd.h"
#include "support/archive_context.h"
#include "support/archive_fixtures.h"
#include "support/paths.h"

namespace {

using testsupport::RandomBytes;
using testsupport::TempDir;

constexpr off_t kStep = ExtractedFileWriter::kWriteBackStep;

// cachestat(2), which the C library does not wrap yet.
struct CacheStatRange {
  uint64_t off;
  uint64_t len;
};
struct CacheStat {
  uint64_t nr_cache;
  uint64_t nr_dirty;
  uint64_t nr_writeback;
  uint64_t nr_evicted;
  uint64_t nr_recently_evicted;
};
constexpr long kCacheStatSyscall = 451;

// The dirty pages among bytes offset .. offset + length - 1 of fd; none when the system cannot say.
std::optional<uint64_t> DirtyPages(int fd, off_t offset, off_t length) {
  CacheStatRange range{static_cast<uint64_t>(offset), static_cast<uint64_t>(length)};
  CacheStat stat{};
  if (syscall(kCacheStatSyscall, fd, &range, &stat, 0) != 0) return std::nullopt;
  return stat.nr_dirty;
}

class WriteBack : public ::testing::Test {
 protected:
  // Skips where the page cache cannot be read or keeps no dirty pages to start (a file system
  // without write-back, tmpfs for one): there the test would prove nothing.
  void SetUp() override {
    platform::UniqueFd probe(open((dir_ / "probe").c_str(), O_CREAT | O_RDWR, 0600));
    ASSERT_TRUE(probe) << strerror(errno);
    ASSERT_EQ(write(probe.get(), "x", 1), 1);
    std::optional<uint64_t> dirty = DirtyPages(probe.get(), 0, 1);
    if (!dirty) GTEST_SKIP() << "no cachestat here: " << strerror(errno);
    if (*dirty == 0) GTEST_SKIP() << dir_.path() << " keeps no dirty pages";
  }

  TempDir dir_;
};

TEST_F(WriteBack, WhatTheWriterStartedIsNoLongerDirtyAndTheContentStaysWhole) {
  const std::string data = RandomBytes(2 * kStep + (kStep / 2), 3);
  const std::string path = dir_ / "big.bin";
  platform::UniqueFd fd(open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600));
  ASSERT_TRUE(fd);
  ExtractedFileWriter writer(fd.get());
  const size_t piece = 1 << 20;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t written = 0;
  for (; written < static_cast<size_t>(kStep) + piece; written += piece) {
    ASSERT_EQ(writer.Write(bytes + written, piece), 0);
  }
  // One step and a piece in: the step has left, the piece after it waits for the next one.
  EXPECT_EQ(DirtyPages(fd.get(), 0, kStep), 0u);
  EXPECT_GT(DirtyPages(fd.get(), kStep, static_cast<off_t>(piece)).value_or(0), 0u);

  for (; written < data.size(); written += piece) {
    ASSERT_EQ(writer.Write(bytes + written, std::min(piece, data.size() - written)), 0);
  }
  writer.Finish();
  EXPECT_EQ(DirtyPages(fd.get(), 0, static_cast<off_t>(data.size())), 0u) << "the tail too";
  fd.reset();
  EXPECT_TRUE(testsupport::ReadFile(path) == data);
}

// Through the unarchiver, files large and small: none of their pages is left dirty.
TEST_F(WriteBack, AnArchiveExtractedWholeLeavesNothingDirty) {
  const std::string big = RandomBytes(kStep + 12345, 4);
  const std::string stream = testsupport::ArchiveStream(
      [&](pack::ArchiveStreamWriter& w) {
        w.AddFolder("lib");
        w.AddContent(pack::kRecordFile, "lib/big.bin", big);
        w.AddContent(pack::kRecordFile, "lib/small.txt", "small");
      },
      testsupport::SharedTestKeys().private_key);
  const std::string target = dir_ / "target";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  RingBufferPtr source(RingBuffer_create(2, 102400));
  testsupport::Feeder feeder(source.get(), stream, 65536);
  ASSERT_EQ(
      ExtractArchive(source.get(), target,
                     testsupport::TestArchiveContext(testsupport::SharedTestKeys().public_key)),
      ArchiveOutcome::kOk);
  RingBuffer_close(source.get());
  feeder.Join();
  for (const std::string name : {"lib/big.bin", "lib/small.txt"}) {
    SCOPED_TRACE(name);
    platform::UniqueFd fd(open((target + "/" + name).c_str(), O_RDONLY));
    ASSERT_TRUE(fd);
    EXPECT_EQ(DirtyPages(fd.get(), 0, static_cast<off_t>(big.size())), 0u);
  }
  EXPECT_TRUE(testsupport::ReadFile(target + "/lib/big.bin") == big);
}

}  // namespace
