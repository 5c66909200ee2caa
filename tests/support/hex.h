// Bytes as lower-case hexadecimal text, for comparing digests with published values.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

std::string Hex(const unsigned char* bytes, size_t length);

}  // namespace testsupport
