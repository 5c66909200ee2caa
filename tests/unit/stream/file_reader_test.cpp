// ctest-labels: tsan
#include "stream/file_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using testsupport::Drain;

// A real file with the bytes, positioned at offset.
FILE* FileWith(const std::string& bytes, long offset = 0) {
  FILE* file = tmpfile();
  EXPECT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fseek(file, offset, SEEK_SET);
  return file;
}

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

int32_t Buffered(RingBuffer* buffer) {
  pthread_mutex_lock(&buffer->lock);
  int32_t count = RingBuffer_count(buffer);
  pthread_mutex_unlock(&buffer->lock);
  return count;
}

void Release(RingBuffer* buffer) {
  JoinFileReader(buffer);
  RingBuffer_free(buffer);
}

TEST(FileReader, MakesBufferThreeOfItsSize) {
  RingBuffer* buffer = StartFileReader(FileWith("x"));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->id, 3);
  EXPECT_EQ(buffer->capacity, 204800);
  Drain(buffer, 16);
  Release(buffer);
}

// Large files pass the full buffer several times; both read extremes must see every byte once,
// and the stream must end (not hang) after the last one.
TEST(FileReader, DeliversTheRestOfTheFileAndThenEndsTheStream) {
  const std::string bytes = Pattern(3 * 204800 + 12345);
  struct Case {
    long offset;
    int32_t chunk;
  } cases[] = {{0, 204800}, {1000, 1}, {51200, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " chunk " + std::to_string(c.chunk));
    RingBuffer* buffer = StartFileReader(FileWith(bytes, c.offset));
    ASSERT_NE(buffer, nullptr);
    std::string got = Drain(buffer, c.chunk);
    EXPECT_EQ(got.size(), bytes.size() - c.offset);
    EXPECT_TRUE(got == bytes.substr(c.offset));
    Release(buffer);
  }
}

TEST(FileReader, StopsAtAFullBufferUntilTheReaderTakesBytes) {
  const std::string bytes = Pattern(204800 + 3 * 51200);
  RingBuffer* buffer = StartFileReader(FileWith(bytes));
  ASSERT_NE(buffer, nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Buffered(buffer) < 204800 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(Buffered(buffer), 204800);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pthread_mutex_lock(&buffer->lock);
  EXPECT_EQ(buffer->closed, 0) << "closed before the file was copied";
  pthread_mutex_unlock(&buffer->lock);
  EXPECT_TRUE(Drain(buffer, 777) == bytes);
  Release(buffer);
}

TEST(FileReader, ReaderClosingWhileTheStageWaitsEndsTheStage) {
  testsupport::StdoutCapture capture;
  RingBuffer* buffer = StartFileReader(FileWith(Pattern(1 << 22)));
  ASSERT_NE(buffer, nullptr);
  char first[10];
  ASSERT_GT(RingBuffer_read(buffer, first, sizeof first), 0);
  RingBuffer_close(buffer);
  auto started = std::chrono::steady_clock::now();
  JoinFileReader(buffer);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  RingBuffer_free(buffer);
  std::string out = capture.Finish();
  EXPECT_NE(out.find("[Streamer] [FileReader] Starting...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Streamer] [FileReader] Done.\n"), std::string::npos) << out;
}

TEST(FileReader, EmptyRemainderLogsBothLinesAndEndsAtOnce) {
  testsupport::StdoutCapture capture;
  const std::string bytes = "already read";
  RingBuffer* buffer = StartFileReader(FileWith(bytes, static_cast<long>(bytes.size())));
  ASSERT_NE(buffer, nullptr);
  char byte;
  EXPECT_EQ(RingBuffer_read(buffer, &byte, 1), -1);
  Release(buffer);
  std::string out = capture.Finish();
  size_t starting = out.find("[Streamer] [FileReader] Starting...\n");
  size_t done = out.find("[Streamer] [FileReader] Done.\n");
  ASSERT_NE(starting, std::string::npos) << out;
  ASSERT_NE(done, std::string::npos) << out;
  EXPECT_LT(starting, done);
}

TEST(FileReader, AReaderCloseAfterTheEndChangesNothing) {
  RingBuffer* buffer = StartFileReader(FileWith("ab"));
  ASSERT_NE(buffer, nullptr);
  JoinFileReader(buffer);  // the stage has closed the buffer after its last block
  RingBuffer_close(buffer);
  EXPECT_EQ(Drain(buffer, 8), "ab");
  RingBuffer_free(buffer);
}

}  // namespace

namespace {

// The stage announces what a regular file holds from its position, and copies that much and
// no more, even when the file grows meanwhile.
TEST(FileReader, AnnouncesTheFilesRestAndCopiesNoMore) {
  const std::string bytes = Pattern(300000);
  testsupport::TempDir dir;
  const std::string path = dir / "file";
  testsupport::WriteFile(path, bytes);
  FILE* file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  fseek(file, 1000, SEEK_SET);
  RingBuffer* buffer = StartFileReader(file);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(RingBuffer_remaining(buffer), 299000);
  // The buffer is full long before the file's end, so the stage is still at work while the
  // file grows.
  FILE* again = fopen(path.c_str(), "ab");
  ASSERT_NE(again, nullptr);
  fwrite("more", 1, 4, again);
  fclose(again);
  EXPECT_TRUE(Drain(buffer, 4096) == bytes.substr(1000));
  EXPECT_EQ(RingBuffer_remaining(buffer), 0);
  Release(buffer);
}

}  // namespace
