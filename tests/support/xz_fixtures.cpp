#include "support/xz_fixtures.h"

#include <lzma.h>

#include <stdexcept>

namespace testsupport {

std::string WithDictionaryProperty(std::string xz, uint8_t dictionary) {
  const size_t header = 12;  // the stream header comes first
  if (xz.size() < header + 8) throw std::invalid_argument("no block header");
  const size_t header_size = (static_cast<uint8_t>(xz[header]) + 1) * 4u;
  const uint8_t flags = static_cast<uint8_t>(xz[header + 1]);
  size_t at = header + 2;
  auto skip_number = [&] {
    while (static_cast<uint8_t>(xz.at(at++)) & 0x80) {
    }
  };
  if (flags & 0x40) skip_number();  // compressed size
  if (flags & 0x80) skip_number();  // uncompressed size
  if (static_cast<uint8_t>(xz.at(at)) != LZMA_FILTER_LZMA2 || xz.at(at + 1) != 1) {
    throw std::invalid_argument("the first filter is not LZMA2 with one property byte");
  }
  xz[at + 2] = static_cast<char>(dictionary);
  const uint32_t crc =
      lzma_crc32(reinterpret_cast<const uint8_t*>(&xz[header]), header_size - 4, 0);
  for (int i = 0; i < 4; ++i) xz[header + header_size - 4 + i] = static_cast<char>(crc >> (8 * i));
  return xz;
}

}  // namespace testsupport
