// The archive digest: `mixed` (SHA-256 then Keccak-256) and our Keccak-256 with the original
// padding, checked against published values, LibTomCrypt's own SHA-256 and SHA3-256, and a
// bit-level sponge written out here.
#include "archive/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/keccak.h"
#include "support/hex.h"

namespace {

using Bytes = std::vector<unsigned char>;

using testsupport::Hex;

Bytes Pattern(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
  return bytes;
}

// Feeds the input in pieces of the given sizes (cycled), then finishes.
std::string MixedInPieces(const Bytes& input, const std::vector<size_t>& pieces) {
  hash_state state;
  EXPECT_TRUE(DigestInit(&state));
  size_t offset = 0;
  for (size_t i = 0; offset < input.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], input.size() - offset);
    EXPECT_TRUE(DigestUpdate(&state, input.data() + offset, n));
    offset += n;
  }
  auto digest = DigestFinish(&state);
  return digest ? Hex(digest.get(), 64) : "finish failed";
}

std::string MixedOneShot(const Bytes& input) {
  return MixedInPieces(input, {input.size() + 1});
}

TEST(MixedDigest, KnownValues) {
  struct Case {
    const char* input;
    const char* mixed;
  };
  const Case cases[] = {
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
       "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      // Keccak-256 of nothing; SHA3-256 of nothing would be a7ffc6f8...
      {"",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
       "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"The quick brown fox jumps over the lazy dog",
       "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"
       "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
  };
  for (const Case& c : cases) {
    const Bytes input(c.input, c.input + std::strlen(c.input));
    EXPECT_EQ(MixedOneShot(input), c.mixed) << "input \"" << c.input << "\"";
  }
}

// Any split of inputs around the 136-byte block edge, and one byte a call, equal one shot.
TEST(MixedDigest, SplitAtEveryPointEqualsOneShot) {
  for (size_t length : {135u, 136u, 137u}) {
    const Bytes input = Pattern(length);
    const std::string expected = MixedOneShot(input);
    EXPECT_EQ(MixedInPieces(input, {1}), expected) << length << " bytes one at a time";
    for (size_t split = 0; split <= length; ++split) {
      hash_state state;
      ASSERT_TRUE(DigestInit(&state));
      ASSERT_TRUE(DigestUpdate(&state, input.data(), split));
      ASSERT_TRUE(DigestUpdate(&state, input.data() + split, length - split));
      auto digest = DigestFinish(&state);
      ASSERT_TRUE(digest);
      EXPECT_EQ(Hex(digest.get(), 64), expected) << length << " bytes split at " << split;
    }
  }
}

// Both halves over many blocks, fed in awkward pieces, against each hash on its own: LibTomCrypt's
// SHA-256 for the first half (the two states must not overlap) and our registered sha3_256
// descriptor for the second.
TEST(MixedDigest, HalvesEqualTheSeparateHashesOverManyBlocks) {
  hash_state registers;
  ASSERT_TRUE(DigestInit(&registers));
  const int sha256 = find_hash("sha256");
  const int keccak = find_hash("sha3_256");
  ASSERT_GE(sha256, 0);
  ASSERT_GE(keccak, 0);
  ASSERT_EQ(hash_descriptor[keccak].hashsize, 32u);
  ASSERT_EQ(hash_descriptor[find_hash("mixed")].hashsize, 64u);

  const Bytes input = Pattern(100000);
  unsigned char expected[64];
  unsigned long length = 32;
  ASSERT_EQ(hash_memory(sha256, input.data(), input.size(), expected, &length), CRYPT_OK);
  length = 32;
  ASSERT_EQ(hash_memory(keccak, input.data(), input.size(), expected + 32, &length), CRYPT_OK);
  for (const auto& pieces : std::vector<std::vector<size_t>>{{1}, {7, 129}, {136}, {4096, 3}}) {
    EXPECT_EQ(MixedInPieces(input, pieces), Hex(expected, 64)) << "first piece " << pieces[0];
  }
}

TEST(MixedDigest, FinishedStateRefusesMoreWork) {
  hash_state state;
  ASSERT_TRUE(DigestInit(&state));
  const unsigned char byte = 'x';
  ASSERT_TRUE(DigestUpdate(&state, &byte, 1));
  ASSERT_TRUE(DigestFinish(&state));
  EXPECT_FALSE(DigestUpdate(&state, &byte, 1));
  EXPECT_FALSE(DigestUpdate(&state, nullptr, 0));
  EXPECT_FALSE(DigestFinish(&state)) << "a second finish must not pass off stale bytes";
}

// Our absorb and permutation, padded FIPS-style here, must match LibTomCrypt's SHA3-256: the two
// then differ only in the padding byte, which the known values above pin to Keccak's 0x01.
TEST(Keccak, PermutationAndAbsorbMatchLibraryWithFipsPadding) {
  for (size_t length = 0; length <= 3 * 136 + 1; ++length) {
    const Bytes input = Pattern(length);
    KeccakState state;
    KeccakInit(&state);
    ASSERT_EQ(KeccakAbsorb(&state, input.data(), length * 8), 0);
    const int position = state.counter / 8;
    state.lanes[position / 8] ^= uint64_t{0x06} << (8 * (position % 8));
    state.lanes[135 / 8] ^= uint64_t{0x80} << (8 * (135 % 8));
    KeccakF1600(state.lanes);
    unsigned char ours[32];
    for (int i = 0; i < 32; ++i)
      ours[i] = static_cast<unsigned char>(state.lanes[i / 8] >> (8 * (i % 8)));

    hash_state fips;
    unsigned char theirs[32];
    ASSERT_EQ(::sha3_256_init(&fips), CRYPT_OK);
    ASSERT_EQ(sha3_process(&fips, input.data(), length), CRYPT_OK);
    ASSERT_EQ(sha3_done(&fips, theirs), CRYPT_OK);
    ASSERT_EQ(Hex(ours, 32), Hex(theirs, 32)) << length << " bytes";
  }
}

// A sponge over an explicit bit string: message bits, then pad10*1, absorbed block by block.
// The last k bits of a message come from the high k bits of its final byte.
std::string ReferenceKeccakOfBits(const Bytes& input, size_t bit_count) {
  std::vector<int> bits;
  for (size_t i = 0; i < bit_count / 8; ++i) {
    for (int b = 0; b < 8; ++b) bits.push_back((input[i] >> b) & 1);
  }
  const int k = static_cast<int>(bit_count % 8);
  for (int b = 0; b < k; ++b) bits.push_back(((input[bit_count / 8] >> (8 - k)) >> b) & 1);
  bits.push_back(1);
  while (bits.size() % 1088 != 1087) bits.push_back(0);
  bits.push_back(1);

  uint64_t lanes[25] = {};
  for (size_t block = 0; block < bits.size(); block += 1088) {
    for (size_t p = 0; p < 1088; ++p) lanes[p / 64] ^= uint64_t(bits[block + p]) << (p % 64);
    KeccakF1600(lanes);
  }
  unsigned char out[32];
  for (int i = 0; i < 32; ++i) out[i] = static_cast<unsigned char>(lanes[i / 8] >> (8 * (i % 8)));
  return Hex(out, 32);
}

TEST(Keccak, BitLengthsIncludingTheFullPaddingBlockMatchTheReferenceSponge) {
  const Bytes input = Pattern(300);
  // 1087 and 2175 bits leave room for only the first padding bit in the block.
  for (size_t bits :
       {0u, 1u, 7u, 9u, 1079u, 1080u, 1086u, 1087u, 1088u, 1089u, 2174u, 2175u, 2176u}) {
    KeccakState state;
    KeccakInit(&state);
    ASSERT_EQ(KeccakAbsorb(&state, input.data(), bits), 0);
    unsigned char out[32];
    ASSERT_EQ(KeccakFinish(&state, out, 32), 0);
    EXPECT_EQ(Hex(out, 32), ReferenceKeccakOfBits(input, bits)) << bits << " bits";
  }
}

TEST(Keccak, AbsorbRefusesAfterPartialByteOrFinish) {
  const unsigned char byte = 0xA5;
  KeccakState state;
  KeccakInit(&state);
  ASSERT_EQ(KeccakAbsorb(&state, &byte, 3), 0);
  KeccakState before = state;
  EXPECT_EQ(KeccakAbsorb(&state, &byte, 8), 1) << "bits after a partial byte";
  EXPECT_EQ(std::memcmp(&before, &state, sizeof state), 0) << "a refused absorb changes nothing";

  unsigned char out[32];
  ASSERT_EQ(KeccakFinish(&state, out, 32), 0);
  EXPECT_EQ(state.counter, -1);
  EXPECT_EQ(KeccakAbsorb(&state, &byte, 8), 1);
  EXPECT_EQ(KeccakFinish(&state, out, 32), 1);
}

// The permutation this processor takes (with BMI1 and BMI2 on x86-64 where present) against the
// one for every processor, from states that set every lane and bit position.
TEST(Keccak, FastPermutationEqualsThePortableOne) {
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int trial = 0; trial < 200; ++trial) {
    uint64_t fast[25], portable[25];
    for (int i = 0; i < 25; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      fast[i] = portable[i] = trial == 0 ? ~uint64_t{0} : x;
    }
    KeccakF1600(fast);
    KeccakF1600Portable(portable);
    ASSERT_EQ(std::memcmp(fast, portable, sizeof fast), 0) << "trial " << trial;
  }
}

// Output longer than one rate block needs squeezing; the first 32 bytes stay Keccak-256.
TEST(Keccak, LongOutputSqueezesFurtherBlocks) {
  const Bytes input = Pattern(10);
  KeccakState a, b;
  KeccakInit(&a);
  KeccakInit(&b);
  ASSERT_EQ(KeccakAbsorb(&a, input.data(), 80), 0);
  ASSERT_EQ(KeccakAbsorb(&b, input.data(), 80), 0);
  unsigned char short_out[32], long_out[300];
  ASSERT_EQ(KeccakFinish(&a, short_out, 32), 0);
  ASSERT_EQ(KeccakFinish(&b, long_out, 300), 0);
  EXPECT_EQ(Hex(long_out, 32), Hex(short_out, 32));
  // The second block is the permutation of the first state, not a copy of it.
  EXPECT_NE(Hex(long_out + 136, 32), Hex(long_out, 32));
}

}  // namespace
