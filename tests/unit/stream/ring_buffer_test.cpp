// ctest-labels: tsan
#include "stream/ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_wait.h"

namespace {

using testsupport::WatchedThread;

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderTsan = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderTsan = true;
#else
constexpr bool kUnderTsan = false;
#endif
#else
constexpr bool kUnderTsan = false;
#endif

using Buffer = RingBufferPtr;

Buffer Make(int32_t capacity) {
  return Buffer(RingBuffer_create(7, capacity));
}

int32_t Write(RingBuffer* b, const std::string& bytes) {
  return RingBuffer_write(b, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Reads one field with readUntil; "" plus result -1 at the end.
std::string ReadField(RingBuffer* b, int32_t max, int32_t* result) {
  std::vector<char> out(static_cast<size_t>(max), '#');
  *result = RingBuffer_readUntil(b, out.data(), max, 0);
  return *result > 0 ? std::string(out.data(), static_cast<size_t>(*result)) : std::string();
}

// Leaves the oldest buffered byte at storage index `start`, followed by the rest of `bytes`:
// a read that empties the buffer would move start back to 0, so one byte stays behind.
void PlaceAt(RingBuffer* b, int32_t start, const std::string& bytes) {
  ASSERT_EQ(Write(b, std::string(static_cast<size_t>(start), 'f') + bytes[0]), start + 1);
  std::vector<char> sink(static_cast<size_t>(start) + 1);
  if (start > 0) {
    ASSERT_EQ(RingBuffer_read(b, sink.data(), start), start);
  }
  ASSERT_EQ(b->start, start);
  if (bytes.size() > 1) {
    ASSERT_EQ(Write(b, bytes.substr(1)), static_cast<int32_t>(bytes.size() - 1));
  }
}

// Whether the thread sleeps waiting for data (for room), having woken since it was last seen so.
bool WaitsForData(WatchedThread& thread, RingBuffer* b) {
  return testsupport::SleepsIn(thread, &b->data_available, sizeof b->data_available);
}
bool WaitsForRoom(WatchedThread& thread, RingBuffer* b) {
  return testsupport::SleepsIn(thread, &b->space_available, sizeof b->space_available);
}

TEST(RingBufferState, CountSpaceAndIndicesFollowWritesAndReads) {
  Buffer b = Make(16);
  EXPECT_EQ(b->end, -1);
  EXPECT_EQ(RingBuffer_count(b.get()), 0);
  EXPECT_EQ(RingBuffer_space(b.get()), 16);

  // A write of exactly the capacity fills the buffer and leaves end equal to start.
  ASSERT_EQ(Write(b.get(), std::string(16, 'x')), 16);
  EXPECT_EQ(RingBuffer_count(b.get()), 16);
  EXPECT_EQ(RingBuffer_space(b.get()), 0);
  EXPECT_EQ(b->end, b->start);

  char out[32];
  ASSERT_EQ(RingBuffer_read(b.get(), out, 10), 10);
  EXPECT_EQ(b->start, 10);
  EXPECT_EQ(RingBuffer_count(b.get()), 6);
  // Wrapping write: count is capacity - start + end once end is below start.
  ASSERT_EQ(Write(b.get(), "abcdefgh"), 8);
  EXPECT_EQ(b->end, 8);
  EXPECT_EQ(RingBuffer_count(b.get()), 14);

  // Asking for more than is buffered returns what is there, at once; taking the last byte
  // puts the indices back to the empty state.
  ASSERT_EQ(RingBuffer_read(b.get(), out, 100), 14);
  EXPECT_EQ(std::string(out, 14), "xxxxxxabcdefgh");
  EXPECT_EQ(b->start, 0);
  EXPECT_EQ(b->end, -1);
}

TEST(RingBufferState, WriteOfNothingReturnsZero) {
  Buffer b = Make(4);
  EXPECT_EQ(RingBuffer_write(b.get(), "x", 0), 0);
  EXPECT_EQ(RingBuffer_write(b.get(), "x", -3), 0);
  EXPECT_EQ(RingBuffer_count(b.get()), 0);
}

TEST(RingBufferState, ResetDiscardsBufferedBytes) {
  Buffer b = Make(8);
  PlaceAt(b.get(), 5, "abcde");
  RingBuffer_reset(b.get());
  EXPECT_EQ(RingBuffer_count(b.get()), 0);
  EXPECT_EQ(b->start, 0);
  ASSERT_EQ(Write(b.get(), "new"), 3);
  char out[8];
  ASSERT_EQ(RingBuffer_read(b.get(), out, 8), 3);
  EXPECT_EQ(std::string(out, 3), "new");
}

struct WrapCase {
  const char* name;
  int32_t start;      // storage index of the field's first byte
  std::string field;  // bytes written, terminator included where there is one
  int32_t max;
  int32_t expected;  // readUntil's result
  std::string rest;  // what stays buffered afterwards
};

void PrintTo(const WrapCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadUntilWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(ReadUntilWrap, ReturnsWholeFieldOrMaxMinusOne) {
  const WrapCase& c = GetParam();
  Buffer b = Make(16);
  PlaceAt(b.get(), c.start, c.field);
  // Closed, so a terminator the scan misses shows as -1 instead of a wait for ever.
  RingBuffer_close(b.get());
  int32_t result = 0;
  std::string got = ReadField(b.get(), c.max, &result);
  ASSERT_EQ(result, c.expected);
  EXPECT_EQ(got, c.field.substr(0, static_cast<size_t>(c.expected)));
  EXPECT_EQ(RingBuffer_count(b.get()), static_cast<int32_t>(c.rest.size()));
  std::string left(c.rest.size(), '\0');
  if (!c.rest.empty()) {
    ASSERT_EQ(RingBuffer_read(b.get(), left.data(), static_cast<int32_t>(left.size())),
              static_cast<int32_t>(left.size()));
  }
  EXPECT_EQ(left, c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUntilWrap,
    ::testing::Values(
        // Terminator in the last storage byte, just before the wrap point.
        WrapCase{"TerminatorLastBeforeWrap", 12, std::string("abc\0xy", 6), 16, 4, "xy"},
        // Terminator in storage byte 0, just after the wrap point.
        WrapCase{"TerminatorFirstAfterWrap", 12, std::string("abcd\0xy", 7), 16, 5, "xy"},
        WrapCase{"FieldWellAcrossWrap", 14, std::string("abcdef\0z", 8), 16, 7, "z"},
        // The field does not fit: max-1 bytes, taken across the wrap, the rest stays.
        WrapCase{"TruncatedAcrossWrap", 14, std::string("abcdefgh\0", 9), 5, 4,
                 std::string("efgh\0", 5)},
        // The terminator is the max-th byte: the field fits exactly.
        WrapCase{"TerminatorAtMax", 13, std::string("abcd\0", 5), 5, 5, ""},
        WrapCase{"TerminatorJustPastMax", 13, std::string("abcde\0", 6), 5, 4,
                 std::string("e\0", 2)}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

TEST(RingBufferReadUntil, LongFieldGivesMaxMinusOneAndKeepsTheRest) {
  Buffer b = Make(128);
  ASSERT_EQ(Write(b.get(), std::string(99, 'x') + '\0'), 100);
  int32_t result = 0;
  EXPECT_EQ(ReadField(b.get(), 40, &result), std::string(39, 'x'));
  EXPECT_EQ(result, 39);
  EXPECT_EQ(RingBuffer_count(b.get()), 61);
}

TEST(RingBufferReadUntil, WaitsForTerminatorArrivingInALaterWrite) {
  Buffer b = Make(32);
  ASSERT_EQ(Write(b.get(), "abc"), 3);
  WatchedThread watched;
  int32_t result = 0;
  std::string got;
  std::thread reader([&] {
    watched.Start();
    got = ReadField(b.get(), 32, &result);
    watched.Return();
  });
  EXPECT_TRUE(WaitsForData(watched, b.get()));
  ASSERT_EQ(Write(b.get(), "de"), 2);  // still no terminator: the rescan must keep waiting
  EXPECT_TRUE(WaitsForData(watched, b.get()));
  ASSERT_EQ(Write(b.get(), std::string("f\0g", 3)), 3);
  reader.join();
  EXPECT_EQ(result, 7);
  EXPECT_EQ(got, std::string("abcdef\0", 7));
  EXPECT_EQ(RingBuffer_count(b.get()), 1);
}

TEST(RingBufferClose, BufferedFieldsAreDeliveredBeforeTheEnd) {
  Buffer b = Make(64);
  ASSERT_EQ(Write(b.get(), std::string("one\0two\0thr", 11)), 11);
  RingBuffer_close(b.get());
  int32_t result = 0;
  EXPECT_EQ(ReadField(b.get(), 64, &result), std::string("one\0", 4));
  EXPECT_EQ(ReadField(b.get(), 64, &result), std::string("two\0", 4));
  ReadField(b.get(), 64, &result);
  EXPECT_EQ(result, -1);
  // The partial field stays unread.
  EXPECT_EQ(RingBuffer_count(b.get()), 3);
  ReadField(b.get(), 64, &result);
  EXPECT_EQ(result, -1);
}

TEST(RingBufferClose, ReadsDrainThenReturnEnd) {
  Buffer b = Make(8);
  ASSERT_EQ(Write(b.get(), "abcdef"), 6);
  RingBuffer_close(b.get());
  RingBuffer_close(b.get());  // closing twice is closing once
  char out[8];
  ASSERT_EQ(RingBuffer_read(b.get(), out, 4), 4);
  ASSERT_EQ(RingBuffer_read(b.get(), out + 4, 4), 2);
  EXPECT_EQ(std::string(out, 6), "abcdef");
  EXPECT_EQ(RingBuffer_read(b.get(), out, 4), -1);
  EXPECT_EQ(RingBuffer_read(b.get(), out, 4), -1);
}

TEST(RingBufferClose, ClosedBufferAcceptsAWriteThatFitsOnly) {
  Buffer b = Make(8);
  ASSERT_EQ(Write(b.get(), "abc"), 3);
  RingBuffer_close(b.get());
  EXPECT_EQ(Write(b.get(), "defgh"), 5);  // fits exactly
  EXPECT_EQ(Write(b.get(), "i"), -1);     // would have to wait
  char out[8];
  ASSERT_EQ(RingBuffer_read(b.get(), out, 8), 8);
  EXPECT_EQ(std::string(out, 8), "abcdefgh");
}

TEST(RingBufferClose, ReleasesAWaitingWriter) {
  struct Case {
    const char* what;
    std::string buffered;  // in the buffer of 8 bytes before the writer starts
    std::string write;
  } cases[] = {
      {"on a full buffer", std::string(8, 'x'), "more"},
      {"of more than the capacity", "", std::string(9, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer b = Make(8);
    ASSERT_EQ(Write(b.get(), c.buffered), static_cast<int32_t>(c.buffered.size()));
    WatchedThread watched;
    int32_t result = 0;
    std::thread writer([&] {
      watched.Start();
      result = Write(b.get(), c.write);
      watched.Return();
    });
    EXPECT_TRUE(WaitsForRoom(watched, b.get()));
    RingBuffer_close(b.get());
    writer.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(RingBuffer_count(b.get()), static_cast<int32_t>(c.buffered.size()));
  }
}

TEST(RingBufferClose, ReleasesWaitingReaders) {
  for (bool until : {false, true}) {
    SCOPED_TRACE(until ? "readUntil" : "read");
    Buffer b = Make(8);
    if (until) {
      ASSERT_EQ(Write(b.get(), "ab"), 2);  // a field without its terminator
    }
    WatchedThread watched;
    int32_t result = 0;
    std::thread reader([&] {
      watched.Start();
      char out[8];
      result = until ? RingBuffer_readUntil(b.get(), out, 8, 0) : RingBuffer_read(b.get(), out, 8);
      watched.Return();
    });
    EXPECT_TRUE(WaitsForData(watched, b.get()));
    RingBuffer_close(b.get());
    reader.join();
    EXPECT_EQ(result, -1);
  }
}

TEST(RingBufferWait, WriterWaitsForRoomThenCompletes) {
  Buffer b = Make(8);
  ASSERT_EQ(Write(b.get(), "abcdef"), 6);
  WatchedThread watched;
  int32_t result = 0;
  std::thread writer([&] {
    watched.Start();
    result = Write(b.get(), "ghij");
    watched.Return();
  });
  EXPECT_TRUE(WaitsForRoom(watched, b.get()));
  char out[8];
  ASSERT_EQ(RingBuffer_read(b.get(), out, 2), 2);  // now 4 bytes of room: exactly enough
  writer.join();
  EXPECT_EQ(result, 4);
  ASSERT_EQ(RingBuffer_read(b.get(), out, 8), 8);
  EXPECT_EQ(std::string(out, 8), "cdefghij");
}

// Deterministic byte source shared by writer and reader, so the reader can check every byte.
struct Xorshift {
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// The stream is a fixed random pattern repeated with a period that is not a multiple of the
// buffer's capacity; both sides know it, so the reader checks every byte at its position.
class Pattern {
 public:
  Pattern(size_t period, size_t longest_piece) : period_(period) {
    Xorshift rng{0xD1B54A32D192ED03ULL};
    bytes_.resize(period + longest_piece);
    for (size_t i = 0; i < period; i++) bytes_[i] = static_cast<unsigned char>(rng.Next() >> 56);
    for (size_t i = period; i < bytes_.size(); i++) bytes_[i] = bytes_[i - period];
  }
  // The bytes at stream offset `at`, contiguous for up to longest_piece bytes.
  const unsigned char* At(int64_t at) const {
    return bytes_.data() + static_cast<size_t>(at % static_cast<int64_t>(period_));
  }

 private:
  size_t period_;
  std::vector<unsigned char> bytes_;
};

TEST(RingBufferStress, TwoThreadsMoveHundredsOfMegabytesIntact) {
  const int64_t total = kUnderTsan ? (32LL << 20) : (384LL << 20);
  const int32_t capacity = 4093;  // odd, so the wrap point falls everywhere
  const int32_t longest_read = capacity * 2;
  Pattern pattern((1 << 20) + 7, static_cast<size_t>(longest_read));
  Buffer b = Make(capacity);
  std::thread writer([&] {
    Xorshift sizes{0x9E3779B97F4A7C15ULL};
    for (int64_t sent = 0; sent < total;) {
      int32_t n = static_cast<int32_t>(sizes.Next() % static_cast<uint64_t>(capacity)) + 1;
      if (n > total - sent) n = static_cast<int32_t>(total - sent);
      // A failed write must still close the buffer below, or the reader would wait for ever.
      if (RingBuffer_write(b.get(), pattern.At(sent), n) != n) {
        ADD_FAILURE() << "write failed at " << sent;
        break;
      }
      sent += n;
    }
    RingBuffer_close(b.get());
  });
  int64_t received = 0;
  int64_t first_mismatch = -1;
  Xorshift sizes{0x2545F4914F6CDD1DULL};
  std::vector<unsigned char> out(static_cast<size_t>(longest_read));
  for (;;) {
    int32_t want = static_cast<int32_t>(sizes.Next() % out.size()) + 1;
    int32_t got = RingBuffer_read(b.get(), out.data(), want);
    if (got == -1) break;
    ASSERT_GE(got, 1);
    ASSERT_LE(got, want);
    if (first_mismatch < 0 && memcmp(out.data(), pattern.At(received), static_cast<size_t>(got)))
      first_mismatch = received;
    received += got;
  }
  writer.join();
  EXPECT_EQ(received, total);
  EXPECT_EQ(first_mismatch, -1) << "first wrong byte in the piece starting at this offset";
}

TEST(RingBufferStress, FieldsThroughASmallBufferArriveWhole) {
  // Fields of every length up to max, terminators landing on every storage index.
  const int fields = kUnderTsan ? 10000 : 100000;
  const int32_t capacity = 61, max = 40;
  Buffer b = Make(capacity);
  std::thread writer([&] {
    Xorshift rng{42};
    std::string pending;
    for (int f = 0; f < fields; f++) {
      int len = static_cast<int>(rng.Next() % max);  // 0..max-1 text bytes
      for (int i = 0; i < len; i++) pending.push_back(static_cast<char>('a' + (f + i) % 26));
      pending.push_back('\0');
      // Odd-sized pieces so fields straddle writes.
      while (pending.size() >= 17) {
        EXPECT_EQ(RingBuffer_write(b.get(), pending.data(), 17), 17);
        pending.erase(0, 17);
      }
    }
    EXPECT_EQ(Write(b.get(), pending), static_cast<int32_t>(pending.size()));
    RingBuffer_close(b.get());
  });
  Xorshift rng{42};
  int f = 0;
  for (;; f++) {
    int32_t result = 0;
    std::string got = ReadField(b.get(), max, &result);
    if (result == -1) break;
    int len = static_cast<int>(rng.Next() % max);
    std::string expected;
    for (int i = 0; i < len; i++) expected.push_back(static_cast<char>('a' + (f + i) % 26));
    expected.push_back('\0');
    ASSERT_EQ(got, expected) << "field " << f;
  }
  writer.join();
  EXPECT_EQ(f, fields);
}

}  // namespace

namespace {

// What the reader can still get: nothing known until the writer announces, then what is
// buffered plus what the writer said it will still write, whatever has been read meanwhile; a
// new announcement (a new response) replaces the old; a writer that writes more than it
// announced leaves nothing by its word, never a negative count.
TEST(RingBufferAnnounce, RemainingIsBufferedPlusWhatTheWriterStillBrings) {
  Buffer b = Make(64);
  EXPECT_EQ(RingBuffer_remaining(b.get()), -1);
  EXPECT_EQ(RingBuffer_readLimit(b.get()), -1);
  ASSERT_EQ(Write(b.get(), "abcdef"), 6);
  RingBuffer_announce(b.get(), 10);  // 6 buffered, 10 to come
  EXPECT_EQ(RingBuffer_remaining(b.get()), 16);
  EXPECT_EQ(RingBuffer_readLimit(b.get()), 16);
  char out[64];
  ASSERT_EQ(RingBuffer_read(b.get(), out, 4), 4);
  EXPECT_EQ(RingBuffer_bytesRead(b.get()), 4);
  EXPECT_EQ(RingBuffer_remaining(b.get()), 12);
  ASSERT_EQ(Write(b.get(), std::string(9, 'x') + '\0'), 10);
  int32_t result = 0;
  EXPECT_EQ(ReadField(b.get(), 64, &result), "ef" + std::string(9, 'x') + '\0');
  EXPECT_EQ(RingBuffer_remaining(b.get()), 0);
  EXPECT_EQ(RingBuffer_bytesRead(b.get()), 16);
  RingBuffer_reset(b.get());
  RingBuffer_announce(b.get(), 3);
  EXPECT_EQ(RingBuffer_remaining(b.get()), 3);
  ASSERT_EQ(Write(b.get(), "12345"), 5);
  ASSERT_EQ(RingBuffer_read(b.get(), out, 5), 5);
  EXPECT_EQ(RingBuffer_remaining(b.get()), 0);
  RingBuffer_announce(b.get(), -1);
  EXPECT_EQ(RingBuffer_remaining(b.get()), -1);
}

}  // namespace
