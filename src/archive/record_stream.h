// Record streams: every stored format (params file, tail, archives, launch file, LSO file, JRE
// name override) is a plain sequence of NUL-terminated text fields: strings, numbers (signed
// decimal text) and flags (the number 1). Two reader families: over an open file, and over a
// RingBuffer that a pipeline stage fills (its consumer thread only). Every read names the field
// with a label that is accepted and otherwise ignored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "stream/ring_buffer.h"

constexpr int kDefaultStringN = 1024;  // buffer size counting the NUL: 1023 text bytes at most
constexpr int kDefaultNumberN = 40;

// Strings read from a RingBuffer with a pool are recorded there with the number of bytes the
// read took from the stream (the NUL included), so an archive reader can digest exactly those
// bytes and release them together.
struct StringPool {
  std::vector<std::string> strings;
  std::vector<uint32_t> byte_counts;
  int32_t capacity = 0;  // 10 once storage exists; grows beyond that rather than refusing
  int32_t count = 0;
};

void StringPoolAdd(StringPool* pool, const std::string& text, uint32_t byte_count);
// Releases every recorded string; a null pool or one without storage is left alone.
void StringPoolFreeAll(StringPool* pool);

// Leading white space, optional sign, digits up to the first non-digit; no digits gives 0.
// Values beyond the signed 64-bit range saturate.
int64_t TextToLong(const char* text);

// File readers. A field longer than n-1 bytes gives its first n-1 bytes, leaves the rest in the
// stream and prints the over-long warning on standard output. At end of file: "", 0, false.
std::string ReadStringN(FILE* file, const char* label, int n);
std::string ReadString(FILE* file, const char* label);
[[nodiscard]] int64_t ReadLong(FILE* file, const char* label);
[[nodiscard]] bool ReadFlag(FILE* file, const char* label);

// RingBuffer readers. nullopt (or -1 for a number) at the end of the stream; an over-long field
// gives n-1 bytes and the rest is read by the next call. pool may be null.
[[nodiscard]] std::optional<std::string> RbReadStringN(RingBuffer* buffer, const char* label, int n,
                                                       StringPool* pool);
[[nodiscard]] std::optional<std::string> RbReadString(RingBuffer* buffer, const char* label,
                                                      StringPool* pool);
[[nodiscard]] int64_t RbReadLong(RingBuffer* buffer, const char* label, StringPool* pool);
