// xz streams altered the way a hostile server might alter them, for the tests of the decoder's
// bounds: well formed, so only the bound under test refuses them.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The xz stream with the LZMA2 dictionary of its first block set to what the property byte
// encodes ((2 | (b & 1)) << (b / 2 + 11) bytes, 40 for 4 GiB - 1: 20 is the packager's 4 MiB,
// 38 is 2 GiB), and the block header's CRC32 made good again. The compressed data and the
// archive stream inside are unchanged, so a signature over that stream still verifies.
std::string WithDictionaryProperty(std::string xz, uint8_t dictionary);

}  // namespace testsupport
