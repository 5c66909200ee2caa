// ctest-labels: tsan
#include "archive/record_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "support/capture.h"
#include "util/helpers.h"

namespace {

using File = FilePtr;

// A real file holding the bytes, positioned at its start.
File FileWith(const std::string& bytes) {
  File f(tmpfile());
  EXPECT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f.get());
  rewind(f.get());
  return f;
}

using Buffer = RingBufferPtr;

// A closed buffer holding the bytes; capacity leaves room for the largest field used here.
Buffer BufferWith(const std::string& bytes, int32_t capacity = 4096) {
  Buffer b(RingBuffer_create(1, capacity));
  EXPECT_EQ(RingBuffer_write(b.get(), bytes.data(), static_cast<int32_t>(bytes.size())),
            static_cast<int32_t>(bytes.size()));
  RingBuffer_close(b.get());
  return b;
}

std::string Field(const std::string& text) {
  return text + std::string(1, '\0');
}

std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

struct NumberCase {
  const char* text;
  int64_t value;
};

TEST(TextToLong, FollowsTheNumberRule) {
  const NumberCase cases[] = {
      {"", 0},
      {"1", 1},
      {"01", 1},
      {"+1", 1},
      {" 1", 1},
      {"\t\n\v\f\r 7", 7},
      {"-42", -42},
      {"12abc", 12},
      {"true", 0},
      {"- 5", 0},
      {"+-1", 0},
      {"1 2", 1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      // Beyond 64 bits: saturate, whatever the number of digits.
      {"9223372036854775808", INT64_MAX},
      {"-9223372036854775809", INT64_MIN},
      {"123456789012345678901234567890", INT64_MAX},
      {"-123456789012345678901234567890", INT64_MIN},
      {"00000000000000000000000000000000000000042", 42},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(TextToLong(c.text), c.value) << "text '" << c.text << "'";
  }
}

struct FlagCase {
  std::string field;
  int64_t number;
  bool flag;
};

TEST(FileReaders, NumbersAndFlagsFromFields) {
  const FlagCase cases[] = {
      {"", 0, false},  {"1", 1, true},     {"01", 1, true}, {"+1", 1, true},
      {" 1", 1, true}, {"true", 0, false}, {"2", 2, false}, {"-1", -1, false},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE("field '" + c.field + "'");
    File f = FileWith(Field(c.field) + Field(c.field) + Field("after"));
    EXPECT_EQ(ReadLong(f.get(), "Number"), c.number);
    EXPECT_EQ(ReadFlag(f.get(), "Flag"), c.flag);
    EXPECT_EQ(ReadString(f.get(), "Next"), "after");
  }
}

TEST(FileReaders, PastTheEndEveryReadIsEmpty) {
  File f = FileWith(Field("only"));
  EXPECT_EQ(ReadString(f.get(), "A"), "only");
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(ReadString(f.get(), "B"), "");
    EXPECT_EQ(ReadLong(f.get(), "C"), 0);
    EXPECT_FALSE(ReadFlag(f.get(), "D"));
  }
}

TEST(FileReaders, LastFieldWithoutTerminatorIsReadToTheEnd) {
  File f = FileWith(Field("a") + "tail");
  EXPECT_EQ(ReadString(f.get(), "A"), "a");
  EXPECT_EQ(ReadString(f.get(), "B"), "tail");
  EXPECT_EQ(ReadString(f.get(), "C"), "");
}

// How one reader reads a field with its buffer size n.
struct SizeCase {
  const char* name;
  int n;
  std::string (*read)(FILE*, int);
};

const SizeCase kFileSizes[] = {
    {"ReadString", 1024, [](FILE* f, int) { return ReadString(f, "Field"); }},
    {"ReadStringN", 8, [](FILE* f, int n) { return ReadStringN(f, "Field", n); }},
    {"ReadStringN200000", 200000, [](FILE* f, int n) { return ReadStringN(f, "Field", n); }},
};

// A field of n-1 bytes is read whole without a word; one of n bytes is cut to n-1 with a warning,
// and its last byte is the next read.
TEST(FileReaders, FieldOfNMinusOneBytesIsWholeAndOfNBytesIsCutWithAWarning) {
  for (const SizeCase& c : kFileSizes) {
    for (bool cut : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cut ? ": n bytes" : ": n-1 bytes"));
      std::string text = Digits(static_cast<size_t>(c.n - 1)) + (cut ? "Z" : "");
      File f = FileWith(Field(text) + Field("next"));
      testsupport::StdoutCapture capture;
      std::string got = c.read(f.get(), c.n);
      std::string printed = capture.Finish();
      EXPECT_EQ(got, text.substr(0, static_cast<size_t>(c.n - 1)));
      EXPECT_EQ(printed, cut ? "***WARNING - STRING TOO LONG FOR ALLOC " + std::to_string(c.n - 1) +
                                   ">" + std::to_string(c.n) + "! (READSTRING) [" + got + "]\n"
                             : "");
      if (cut) {
        EXPECT_EQ(ReadString(f.get(), "Rest"), "Z");
      }
      EXPECT_EQ(ReadString(f.get(), "Next"), "next");
    }
  }
}

TEST(FileReaders, OverLongNumberLeavesItsTailAsTheNextField) {
  // 39 bytes fit a number; the 40th byte onwards is the next read.
  File f = FileWith(Field(std::string(36, '0') + "123" + "45"));
  testsupport::StdoutCapture capture;
  EXPECT_EQ(ReadLong(f.get(), "Number"), 123);
  EXPECT_NE(capture.Finish().find("39>40"), std::string::npos);
  EXPECT_EQ(ReadLong(f.get(), "Rest"), 45);
}

TEST(RingBufferReaders, FieldOfNMinusOneAndNBytes) {
  struct Case {
    const char* name;
    int n;
    size_t text_length;
    std::string expected_rest;  // what the following read returns
  };
  const Case cases[] = {
      {"DefaultFits", 1024, 1023, "next"},
      {"DefaultCut", 1024, 1024, "Z"},
      {"SmallFits", 8, 7, "next"},
      {"SmallCut", 8, 8, "Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = Digits(c.text_length - 1) + "Z";
    Buffer b = BufferWith(Field(text) + Field("next"));
    StringPool pool;
    testsupport::StdoutCapture capture;
    std::optional<std::string> got = c.n == 1024 ? RbReadString(b.get(), "Field", &pool)
                                                 : RbReadStringN(b.get(), "Field", c.n, &pool);
    EXPECT_EQ(capture.Finish(), "") << "no warning for a buffer read";
    ASSERT_TRUE(got.has_value());
    size_t kept = std::min(c.text_length, static_cast<size_t>(c.n - 1));
    EXPECT_EQ(*got, text.substr(0, kept));
    // The pool records the bytes taken from the stream: the NUL only when the field fit.
    ASSERT_EQ(pool.count, 1);
    EXPECT_EQ(pool.strings[0], *got);
    EXPECT_EQ(pool.byte_counts[0], kept < c.text_length ? kept : kept + 1);
    EXPECT_EQ(RbReadString(b.get(), "Next", nullptr), c.expected_rest);
  }
}

TEST(RingBufferReaders, ClosedAfterTwoFieldsAndAPartialThird) {
  Buffer b = BufferWith(Field("first") + Field("2") + "thi");
  EXPECT_EQ(RbReadString(b.get(), "A", nullptr), "first");
  EXPECT_EQ(RbReadLong(b.get(), "B", nullptr), 2);
  EXPECT_EQ(RbReadString(b.get(), "C", nullptr), std::nullopt);
  EXPECT_EQ(RbReadLong(b.get(), "D", nullptr), -1);
}

TEST(RingBufferReaders, LoneNulIsEmptyAndZero) {
  Buffer b = BufferWith(std::string(2, '\0'));
  StringPool pool;
  EXPECT_EQ(RbReadString(b.get(), "A", &pool), "");
  EXPECT_EQ(RbReadLong(b.get(), "B", &pool), 0);
  ASSERT_EQ(pool.count, 2);
  EXPECT_EQ(pool.byte_counts[0], 1u);
  EXPECT_EQ(pool.byte_counts[1], 1u);
}

TEST(RingBufferReaders, FiftyByteNumberGivesFirst39BytesThenTheRest) {
  std::string text = std::string(36, '0') + "123" + "45678901234";
  ASSERT_EQ(text.size(), 50u);
  Buffer b = BufferWith(Field(text));
  StringPool pool;
  EXPECT_EQ(RbReadLong(b.get(), "Number", &pool), 123);
  EXPECT_EQ(RbReadString(b.get(), "Rest", &pool), "45678901234");
  ASSERT_EQ(pool.count, 2);
  EXPECT_EQ(pool.byte_counts[0], 39u);
  EXPECT_EQ(pool.byte_counts[1], 12u);
}

TEST(RingBufferReaders, PooledReadRecordsBytesWithTheNul) {
  Buffer b = BufferWith(Field("abc") + Field("de"));
  StringPool pool;
  EXPECT_EQ(RbReadString(b.get(), "A", &pool), "abc");
  EXPECT_EQ(RbReadString(b.get(), "B", &pool), "de");
  ASSERT_EQ(pool.count, 2);
  EXPECT_EQ(pool.strings[0], "abc");
  EXPECT_EQ(pool.byte_counts[0], 4u);
  EXPECT_EQ(pool.strings[1], "de");
  EXPECT_EQ(pool.byte_counts[1], 3u);
  // The end of the stream records nothing.
  EXPECT_EQ(RbReadString(b.get(), "C", &pool), std::nullopt);
  EXPECT_EQ(pool.count, 2);
}

// The same stream fed in one write and one byte per write from a producer thread.
TEST(RingBufferReaders, StreamedWholeOrOneByteAtATime) {
  const std::string stream =
      Field("App Name") + Field("-17") + Field("") + Field(Digits(300)) + Field("1");
  for (size_t piece : {stream.size(), size_t{1}}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    Buffer b(RingBuffer_create(3, 512));
    std::thread producer([&] {
      for (size_t at = 0; at < stream.size(); at += piece) {
        size_t n = std::min(piece, stream.size() - at);
        EXPECT_EQ(RingBuffer_write(b.get(), stream.data() + at, static_cast<int32_t>(n)),
                  static_cast<int32_t>(n));
      }
      RingBuffer_close(b.get());
    });
    EXPECT_EQ(RbReadString(b.get(), "Name", nullptr), "App Name");
    EXPECT_EQ(RbReadLong(b.get(), "Count", nullptr), -17);
    EXPECT_EQ(RbReadString(b.get(), "Empty", nullptr), "");
    EXPECT_EQ(RbReadStringN(b.get(), "Long", 400, nullptr), Digits(300));
    EXPECT_EQ(RbReadLong(b.get(), "Flag", nullptr), 1);
    EXPECT_EQ(RbReadLong(b.get(), "End", nullptr), -1);
    producer.join();
  }
}

TEST(StringPool, FreeAllOnNewOrEmptiedPoolIsHarmless) {
  StringPool pool;
  StringPoolFreeAll(&pool);
  StringPoolFreeAll(nullptr);
  EXPECT_EQ(pool.count, 0);
  EXPECT_EQ(pool.capacity, 0);
  StringPoolAdd(&pool, "x", 2);
  EXPECT_EQ(pool.capacity, 10);
  StringPoolFreeAll(&pool);
  StringPoolFreeAll(&pool);
  EXPECT_EQ(pool.count, 0);
  EXPECT_TRUE(pool.strings.empty());
  EXPECT_EQ(pool.capacity, 10);  // storage stays for the next record
}

TEST(StringPool, GrowsBeyondTenEntriesKeepingOrder) {
  StringPool pool;
  for (int i = 0; i < 25; i++) StringPoolAdd(&pool, "s" + std::to_string(i), 10u + i);
  ASSERT_EQ(pool.count, 25);
  EXPECT_GE(pool.capacity, 25);
  for (int i = 0; i < 25; i++) {
    EXPECT_EQ(pool.strings[static_cast<size_t>(i)], "s" + std::to_string(i));
    EXPECT_EQ(pool.byte_counts[static_cast<size_t>(i)], 10u + i);
  }
  StringPoolFreeAll(&pool);
  StringPoolAdd(&pool, "again", 6);
  ASSERT_EQ(pool.count, 1);
  EXPECT_EQ(pool.strings[0], "again");
}

}  // namespace
