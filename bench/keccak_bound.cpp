// The Keccak bound of a first install: the time our Keccak-256 takes, alone on one thread, over
// the archive streams a bundle installs. Every byte of those streams passes through the digest's
// Keccak half in order, on one thread, so no install of the bundle can end sooner than this.
//
//   quillon-keccak-bound FILE [ROUNDS]
//
// FILE is a bundle's executable: every complete xz stream in it is decoded (the embedded
// archives; a stream is accepted only when liblzma decodes it to its end, index and footer
// checked), held in memory, then hashed ROUNDS times (default 5). Prints the decoded bytes, the
// number of streams and the median time in nanoseconds: "<bytes> <streams> <ns>".
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/keccak.h"

namespace {

// The stream that starts at data[at], decoded, or false when no whole xz stream starts there.
bool DecodeStreamAt(const std::string& data, size_t at, std::string* out, size_t* used) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) return false;
  std::vector<uint8_t> block(1 << 20);
  strm.next_in = reinterpret_cast<const uint8_t*>(data.data() + at);
  strm.avail_in = data.size() - at;
  out->clear();
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    strm.next_out = block.data();
    strm.avail_out = block.size();
    ret = lzma_code(&strm, LZMA_FINISH);
    out->append(reinterpret_cast<const char*>(block.data()), block.size() - strm.avail_out);
  }
  *used = data.size() - at - strm.avail_in;
  lzma_end(&strm);
  return ret == LZMA_STREAM_END;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc == 3 ? atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  static const char kMagic[] =
      "\xFD"
      "7zXZ";  // and a NUL, which the literal brings
  std::vector<std::string> streams;
  for (size_t at = data.find(kMagic, 0, 6); at != std::string::npos;) {
    std::string decoded;
    size_t used = 0;
    if (DecodeStreamAt(data, at, &decoded, &used)) {
      streams.push_back(std::move(decoded));
      at = data.find(kMagic, at + used, 6);
    } else {
      at = data.find(kMagic, at + 1, 6);
    }
  }
  if (streams.empty() || rounds < 1) {
    fprintf(stderr, "no xz stream in %s\n", argv[1]);
    return 1;
  }
  size_t bytes = 0;
  for (const std::string& s : streams) bytes += s.size();

  std::vector<long long> times;
  unsigned char sink = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& s : streams) {
      KeccakState state;
      KeccakInit(&state);
      unsigned char digest[32];
      if (KeccakAbsorb(&state, reinterpret_cast<const unsigned char*>(s.data()),
                       static_cast<uint64_t>(s.size()) * 8) != 0 ||
          KeccakFinish(&state, digest, sizeof digest) != 0) {
        std::abort();  // a failed hash measures nothing
      }
      sink ^= digest[0];
    }
    times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
  }
  std::sort(times.begin(), times.end());
  // The digests' first bytes keep the hashing from being optimised away.
  printf("%zu %zu %lld\n", bytes, streams.size(), times[times.size() / 2] + (sink & 0));
  return 0;
}
