// ctest-labels: tsan
// The LZMA stage between two threads: real xz streams from our packager and from the xz tool,
// fed whole or a byte at a time; bytes after the stream left alone; a truncated stream; a
// corrupt block; input that is not xz at all; and the bounds on what an unverified stream may
// cost: a dictionary beyond the memory cap, a stream that expands past what its input allows.
#include "stream/lzma_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pack/archive_writer.h"
#include "stream/limits.h"
#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/paths.h"
#include "support/xz_fixtures.h"

namespace {

using testsupport::Feeder;
using testsupport::RandomBytes;

using Buffer = RingBufferPtr;

// Text that compresses well but not trivially.
std::string Words(size_t n) {
  static const char* words[] = {"unpack ", "archive ", "quillon ", "stream ", "block\n"};
  std::mt19937 gen(7);
  std::string out;
  while (out.size() < n) out += words[gen() % 5];
  out.resize(n);
  return out;
}

std::string XzTool(const std::string& data, const std::vector<std::string>& flags) {
  std::vector<std::string> argv = {"xz", "-c"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  testsupport::ProcessOptions options;
  options.stdin_data = data;
  testsupport::ProcessResult r = testsupport::RunProcess(argv, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

struct Decoded {
  int result = -1;
  bool cut_short = false;
  std::string out;
};

// DecodeLzmaStream on a thread of its own, as the UnLZMAer runs it, with a feeder on another
// and the test thread draining the output.
Decoded Decode(const std::string& compressed, size_t piece, int32_t out_capacity = 102400) {
  Buffer input(RingBuffer_create(1, 102400));
  Buffer output(RingBuffer_create(2, out_capacity));
  Feeder feeder(input.get(), compressed, piece);
  Decoded d;
  std::thread stage([&] {
    d.result = DecodeLzmaStream(input.get(), output.get(), &d.cut_short);
    RingBuffer_close(input.get());  // as the stage does, so the feeder never waits for it
  });
  d.out = testsupport::Drain(output.get(), 65536);
  stage.join();
  return d;
}

TEST(DecodeLzmaStream, DecodesRealStreamsWholeOrAByteAtATime) {
  const std::string small = Words(3000);
  const std::string big = Words(6 << 20) + RandomBytes(300000, 1);  // several 4 MiB blocks
  const std::string zeros(3 << 20, '\0');
  struct Case {
    const char* name;
    std::string data;
    std::string compressed;
    size_t piece;
  };
  const Case cases[] = {
      {"empty, packager", "", pack::CompressXz(""), 102400},
      {"small, packager, byte by byte", small, pack::CompressXz(small), 1},
      {"small, xz tool, byte by byte", small, XzTool(small, {}), 1},
      {"big, packager, multi-block", big, pack::CompressXz(big), 102400},
      {"big, xz tool, threaded blocks", big, XzTool(big, {"-T4", "--block-size=1MiB"}), 65536},
      {"zeros, xz tool -9, odd pieces", zeros, XzTool(zeros, {"-9"}), 333},
      {"xz tool with sha256 check", small, XzTool(small, {"-C", "sha256"}), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.compressed, c.piece);
    EXPECT_EQ(d.result, 0);
    EXPECT_FALSE(d.cut_short);
    EXPECT_TRUE(d.out == c.data) << d.out.size() << " bytes instead of " << c.data.size();
  }
}

// The uncompressed sizes of the blocks of an xz stream, as the xz tool lists them, and its check.
struct XzLayout {
  std::string check;
  std::vector<uint64_t> blocks;
};

XzLayout ListXz(const std::string& compressed) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "f.xz", compressed);
  testsupport::ProcessResult r =
      testsupport::RunProcess({"xz", "--robot", "--list", "-vv", dir / "f.xz"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  XzLayout layout;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // "block <stream> <in stream> <in file> <comp. offset> <uncomp. offset> <total size>
    // <uncomp. size> ..." and "stream <n> <blocks> <comp. offset> <uncomp. offset> <comp. size>
    // <uncomp. size> <ratio> <check> ..." (robot format).
    if (f.size() > 7 && f[0] == "block") layout.blocks.push_back(std::stoull(f[7]));
    if (f.size() > 8 && f[0] == "stream") layout.check = f[8];
  }
  return layout;
}

// The packager's blocks start small and grow by a fifth up to the full size, so that the
// wrapper's decoder has decoded bytes at hand at once; every block carries a CRC64.
TEST(DecodeLzmaStream, PackagerStreamStartsWithSmallBlocksThatGrowToTheFullSize) {
  const std::string data = Words(30 << 20);
  const XzLayout layout = ListXz(pack::CompressXz(data));
  EXPECT_EQ(layout.check, "CRC64");
  ASSERT_GT(layout.blocks.size(), 3u);
  EXPECT_EQ(layout.blocks[0], pack::kXzFirstBlockSize);
  uint64_t total = 0;
  bool full = false;
  for (size_t i = 0; i < layout.blocks.size(); ++i) {
    SCOPED_TRACE(i);
    total += layout.blocks[i];
    if (i == 0 || i + 1 == layout.blocks.size()) continue;  // the last holds what is left
    const uint64_t before = layout.blocks[i - 1];
    if (full) {
      EXPECT_EQ(layout.blocks[i], pack::kXzBlockSize);
    } else {
      EXPECT_EQ(layout.blocks[i], std::min(before + before / 5, pack::kXzBlockSize));
    }
    full = layout.blocks[i] == pack::kXzBlockSize;
  }
  EXPECT_TRUE(full) << "the stream reaches full-size blocks";
  EXPECT_EQ(total, data.size());
}

TEST(DecodeLzmaStream, BytesAfterTheStreamAreNotRead) {
  const std::string data = Words(200000);
  // More garbage than both buffers hold: a decoder that kept reading would see it.
  const std::string compressed = pack::CompressXz(data) + RandomBytes(600000, 2);
  Decoded d = Decode(compressed, 50000);
  EXPECT_EQ(d.result, 0);
  EXPECT_FALSE(d.cut_short);
  EXPECT_EQ(d.out, data);
}

TEST(DecodeLzmaStream, TruncatedStreamEndsQuietlyWithWhatDecoded) {
  const std::string data = RandomBytes(500000, 4);
  const std::string compressed = pack::CompressXz(data);
  testsupport::StderrCapture err;
  Decoded d = Decode(compressed.substr(0, compressed.size() / 2), 4096);
  EXPECT_EQ(err.Finish(), "");
  EXPECT_EQ(d.result, 0);
  EXPECT_TRUE(d.cut_short);
  EXPECT_LT(d.out.size(), data.size());
  EXPECT_EQ(d.out, data.substr(0, d.out.size()));
}

// Cut inside the last block: everything the whole blocks before it hold is handed on before the
// output closes, although the threaded decoder decoded them on threads of its own.
TEST(DecodeLzmaStream, CutStreamHandsOnEveryWholeBlock) {
  const std::string data = RandomBytes(9 << 20, 6);
  const std::string compressed = pack::CompressXz(data);
  const std::vector<uint64_t> blocks = ListXz(compressed).blocks;
  ASSERT_GT(blocks.size(), 2u);
  ASSERT_GT(blocks.back(), 2 * 300000u) << "the cut falls inside the last block";
  const uint64_t whole_blocks = data.size() - blocks.back();
  for (size_t piece : {size_t{65536}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    Decoded d = Decode(compressed.substr(0, compressed.size() - 300000), piece);
    EXPECT_EQ(d.result, kLzmaDecoded);
    EXPECT_TRUE(d.cut_short);
    EXPECT_GE(d.out.size(), whole_blocks);
    EXPECT_LT(d.out.size(), data.size());
    EXPECT_TRUE(d.out == data.substr(0, d.out.size()));
  }
}

TEST(DecodeLzmaStream, CorruptBlockAndForeignInputAreDecoderErrors) {
  const std::string data = Words(300000);
  std::string corrupt = pack::CompressXz(data);
  corrupt[corrupt.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {"corrupt block", corrupt, "lzma_code failed: 9"},                // LZMA_DATA_ERROR
      {"not xz", "<html>404 Not Found</html>", "lzma_code failed: 7"},  // LZMA_FORMAT_ERROR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::StderrCapture err;
    Decoded d = Decode(c.input, 1000);
    EXPECT_EQ(err.Finish(), c.message);
    EXPECT_EQ(d.result, 1);
  }
}

// A stream whose dictionary needs more than the cap is refused before anything is decoded (and
// before the dictionary is allocated: the error is the cap's, not a failed allocation), however
// small the stream; the packager's own 2 MiB dictionary, and 64 MiB, stay within it.
TEST(DecodeLzmaStream, DictionaryBeyondTheMemoryCapIsRefused) {
  const std::string data = Words(1 << 20) + RandomBytes(400000, 8);
  const std::string compressed = pack::CompressXz(data);
  struct Case {
    const char* name;
    uint8_t dictionary;  // LZMA2 property byte: (2 | (b & 1)) << (b / 2 + 11) bytes
    bool refused;
  };
  const Case cases[] = {
      {"2 MiB, as the packager writes", 18, false},
      {"4 MiB", 20, false},
      {"64 MiB", 28, false},
      {"192 MiB", 31, true},
      {"2 GiB", 38, true},
      {"4 GiB - 1", 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::StderrCapture err;
    Decoded d = Decode(testsupport::WithDictionaryProperty(compressed, c.dictionary), 65536);
    const std::string message = err.Finish();
    if (c.refused) {
      EXPECT_EQ(message, "lzma_code failed: 6");  // LZMA_MEMLIMIT_ERROR
      EXPECT_EQ(d.result, kLzmaDecoderError);
      EXPECT_EQ(d.out, "");
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(d.result, kLzmaDecoded);
      EXPECT_TRUE(d.out == data);
    }
  }
}

// Output is bounded by what came in: a stream of zeros (some 14 KB of xz for 80 MiB) stops at
// MaxDecodedSize of its compressed bytes, as damaged, without handing on a byte beyond; under the
// bound it decodes whole.
TEST(DecodeLzmaStream, OutputBeyondTheExpansionBoundIsDamage) {
  struct Case {
    const char* name;
    size_t zeros;
    int result;
  };
  const Case cases[] = {
      {"60 MiB of zeros, under the bound", 60u << 20, kLzmaDecoded},
      {"80 MiB of zeros, beyond it", 80u << 20, kLzmaExpandsTooFar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string compressed = pack::CompressXz(std::string(c.zeros, '\0'));
    testsupport::StderrCapture err;
    Decoded d = Decode(compressed, 65536);
    const std::string message = err.Finish();
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.out.find_first_not_of('\0'), std::string::npos);
    if (c.result == kLzmaDecoded) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(d.out.size(), c.zeros);
    } else {
      EXPECT_NE(message.find("it is damaged"), std::string::npos) << message;
      EXPECT_LE(d.out.size(), MaxDecodedSize(compressed.size()));
      // Stopped at the bound, not long before it.
      EXPECT_GT(d.out.size() + 2 * kLzmaOutputBlockSize, MaxDecodedSize(compressed.size()));
    }
  }
}

// The stage: its log lines, its result in the record, its input closed when it stops.
TEST(UnLzmaStage, LogsItsResultAndClosesItsInput) {
  std::string corrupt = pack::CompressXz(Words(200000));
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt += std::string(500000, 'x');  // would block a writer if the stage stopped reading
  Buffer input(RingBuffer_create(1, 102400));
  Buffer middle(RingBuffer_create(5, 102400));
  LzmaStageRecord record;
  record.input = input.get();
  record.output = middle.get();
  Feeder feeder(input.get(), corrupt, 102400);
  testsupport::StdoutCapture out;
  testsupport::StderrCapture err;
  std::thread stage([&] { RunUnLzmaStage(&record); });
  std::string sink(102400, '\0');
  while (RingBuffer_read(middle.get(), &sink[0], 102400) > 0) {
  }
  stage.join();
  feeder.Join();
  err.Finish();
  std::string log = testsupport::WithoutLogPrefixes(out.Finish());
  EXPECT_EQ(log, "[Streamer] [UnLZMAer] Starting...\n[Streamer] [UnLZMAer] Decoding on up to " +
                     std::to_string(LzmaDecoderThreads()) +
                     " threads.\n[Streamer] [UnLZMAer] Done (1).\n");
  EXPECT_EQ(record.result, 1);
  EXPECT_LT(feeder.written(), corrupt.size());
}

}  // namespace
