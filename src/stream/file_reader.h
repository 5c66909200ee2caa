// FileReader stage: bridges an open file and the record-stream readers, which only read from a
// RingBuffer. The stage copies the file, from its current position, into a buffer of its own on a
// thread of its own, so the runner thread reads the params file and the tail exactly like a
// decompressed archive.
//
// For a regular file the stage announces on its buffer (RingBuffer_announce) what the file holds
// from its position, and copies that much and no more; a reader can then tell a length field
// that promises more than the file holds. The stage closes its output buffer after the last block
// of the file, so a reader that expects more fields than the file holds sees the end of the stream
// instead of waiting for ever. The reader may close the buffer earlier to stop the stage; a close
// after the stage's own changes nothing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stream/ring_buffer.h"

constexpr int32_t kFileReaderBufferId = 3;
constexpr int32_t kFileReaderCapacity = 204800;
constexpr int32_t kFileReaderBlockSize = 51200;

// Creates the output buffer (id 3, 204800 bytes) and starts the stage thread (default attributes,
// every signal blocked; it detaches itself, nobody joins it) on file, which it takes over and
// closes when it is done. Returns at once. The caller is the buffer's only reader; the buffer is
// never released by the stage and normally lives until the process ends. Returns nullptr (after a
// log line, with the file closed) when the thread cannot be started. Any thread may call it.
RingBuffer* StartFileReader(FILE* file);

// Waits until the stage that writes output no longer touches it, so the caller may then
// RingBuffer_free it.
// The Extractor never waits for its stages; this is for tests and tools that release buffers.
// A buffer that no stage writes, or one already waited for, returns at once. The caller must have
// closed the buffer or read it to its end, or the stage may wait for room for ever.
void JoinFileReader(RingBuffer* output);
