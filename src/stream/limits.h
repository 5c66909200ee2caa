// The bounds that every archive stays within before it is verified: an archive's bytes are
// written while they arrive and its signature is checked only at the end, so what an unverified
// stream may cost (memory, disk, time) is capped here, well above anything the packager writes.
// Both the decoder (compressed bytes in, archive stream out) and the unarchiver (the archive
// stream's entries) read them; one place keeps them the same.
#pragma once

#include <cstdint>

// The xz decoder's memory limit. The packager writes blocks of up to 4 MiB with a 2 MiB
// dictionary, which decode in about 3 MB per thread; a stream that asks for more is refused, not
// decoded.
constexpr uint64_t kLzmaMemoryLimit = 128ull << 20;

// At most this many archive-stream bytes come out of one compressed byte, plus a fixed slack:
// a stream that decodes to more than kMaxExpansionRatio * compressed + kExpansionSlack bytes is
// damaged (real JREs decode to about 3 to 5 times their compressed size).
constexpr uint64_t kMaxExpansionRatio = 64;
constexpr uint64_t kExpansionSlack = 64ull << 20;

// The largest archive stream that compressed bytes can decode to under the rule above.
constexpr uint64_t MaxDecodedSize(uint64_t compressed) {
  return compressed > (UINT64_MAX - kExpansionSlack) / kMaxExpansionRatio
             ? UINT64_MAX
             : compressed * kMaxExpansionRatio + kExpansionSlack;
}

// Archives nested inside archives: an archive at this depth (the outermost is 1) is extracted;
// one more level is damage.
constexpr int kMaxNestingDepth = 4;
