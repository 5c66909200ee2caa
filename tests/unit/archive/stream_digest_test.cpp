// ctest-labels: tsan
// StreamDigest, the `mixed` digest whose halves run on threads of their own, against the digest
// of a hash_state (itself checked against published values and independent hashes in
// digest_test): the same 64 bytes for streams that end anywhere around the block size and around
// the ring of blocks, fed in any pieces, with either SHA-256. Run under the thread sanitizer,
// this also catches a block written while a hash still reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "archive/digest.h"
#include "support/hex.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Source = StreamDigest::Sha256Source;

using testsupport::Hex;

Bytes Pattern(size_t length, unsigned seed) {
  Bytes bytes(length);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

std::string HashStateDigest(const Bytes& input) {
  hash_state state;
  EXPECT_TRUE(DigestInit(&state));
  EXPECT_TRUE(DigestUpdate(&state, input.data(), input.size()));
  auto digest = DigestFinish(&state);
  return digest ? Hex(digest.get(), 64) : "finish failed";
}

// Feeds the input in pieces of the given sizes (cycled), then finishes.
std::string StreamDigestInPieces(const Bytes& input, const std::vector<size_t>& pieces,
                                 Source source) {
  StreamDigest digest(source);
  size_t offset = 0;
  for (size_t i = 0; offset < input.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], input.size() - offset);
    EXPECT_TRUE(DigestUpdate(&digest, input.data() + offset, n));
    offset += n;
  }
  auto result = DigestFinish(&digest);
  return result ? Hex(result.get(), 64) : "finish failed";
}

TEST(StreamDigest, KnownValueWithEitherSha256) {
  const Bytes abc = {'a', 'b', 'c'};
  for (Source source : {Source::kSystem, Source::kLibTomCrypt}) {
    EXPECT_EQ(StreamDigestInPieces(abc, {1}, source),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
              "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  }
}

// Lengths on both sides of a block, of the whole ring of blocks and of several turns of it; pieces
// of one byte, odd sizes, whole blocks, and the ring buffer's reads.
TEST(StreamDigest, EqualsTheHashStateDigestWhereverTheStreamEnds) {
  const size_t block = kStreamDigestBlockSize;
  const size_t ring = block * kStreamDigestBlocks;
  const std::vector<size_t> lengths = {0,         1,        136,  block - 1, block,
                                       block + 1, ring - 1, ring, ring + 1,  3 * ring + 12345};
  const std::vector<std::vector<size_t>> piece_patterns = {{7, 129}, {block}, {102400}, {1 << 20}};
  for (size_t length : lengths) {
    const Bytes input = Pattern(length, static_cast<unsigned>(length));
    const std::string expected = HashStateDigest(input);
    for (Source source : {Source::kSystem, Source::kLibTomCrypt}) {
      const char* sha = source == Source::kSystem ? "system SHA-256" : "LibTomCrypt's SHA-256";
      for (const auto& pieces : piece_patterns) {
        EXPECT_EQ(StreamDigestInPieces(input, pieces, source), expected)
            << length << " bytes, " << sha << ", first piece " << pieces[0];
      }
      if (length <= block + 1) {
        EXPECT_EQ(StreamDigestInPieces(input, {1}, source), expected)
            << length << " bytes one at a time, " << sha;
      }
    }
  }
}

// libcrypto is installed wherever these tests run, so the system's SHA-256 must be the one taken;
// asked for LibTomCrypt's, the digest takes that.
TEST(StreamDigest, TakesTheSystemSha256WhereItLoads) {
  EXPECT_TRUE(StreamDigest(Source::kSystem).usesSystemSha256());
  EXPECT_FALSE(StreamDigest(Source::kLibTomCrypt).usesSystemSha256());
}

TEST(StreamDigest, FinishedDigestRefusesMoreWork) {
  const Bytes input = Pattern(3 * kStreamDigestBlockSize, 5);
  StreamDigest digest;
  ASSERT_TRUE(DigestUpdate(&digest, input.data(), input.size()));
  ASSERT_TRUE(DigestFinish(&digest));
  EXPECT_FALSE(DigestUpdate(&digest, input.data(), 1));
  EXPECT_FALSE(DigestFinish(&digest)) << "a second finish must not pass off stale bytes";
}

// An archive that fails before its signature block drops its digest unfinished, with blocks still
// queued for both hashes: the destructor must end the threads, whatever they were doing.
TEST(StreamDigest, AnUnfinishedDigestEndsItsThreads) {
  const Bytes input = Pattern(2 * kStreamDigestBlockSize * kStreamDigestBlocks, 9);
  for (size_t length : {kStreamDigestBlockSize, input.size()}) {
    StreamDigest digest;
    EXPECT_TRUE(DigestUpdate(&digest, input.data(), length));
  }
}

// Unarchivers of nested archives and of several pipelines digest at once, each with its own two
// threads.
TEST(StreamDigest, SeveralAtOnceEachGiveTheirOwn) {
  constexpr int kDigests = 6;
  std::vector<Bytes> inputs;
  for (int i = 0; i < kDigests; ++i) inputs.push_back(Pattern((i + 1) * 150001, 100 + i));
  std::vector<std::string> results(kDigests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDigests; ++i) {
    threads.emplace_back([i, &inputs, &results] {
      results[i] = StreamDigestInPieces(inputs[i], {4096 + 13 * static_cast<size_t>(i)},
                                        i % 2 ? Source::kSystem : Source::kLibTomCrypt);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kDigests; ++i) EXPECT_EQ(results[i], HashStateDigest(inputs[i])) << i;
}

}  // namespace
