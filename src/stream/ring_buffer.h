// RingBuffer: the bounded byte queue that joins two threads of a pipeline. One writer, one
// reader; each blocks while the buffer is full or empty. The writer closes the buffer to mark
// the end of its data; the reader drains what is left and then gets -1.
//
// Every member but capacity is guarded by lock. Buffers are created with RingBuffer_create and
// released with RingBuffer_free once neither thread uses them any more.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>

struct RingBuffer {
  unsigned char* data;
  int32_t id;
  int32_t capacity;  // fixed at creation; may be read without the lock
  int32_t start;
  int32_t end;  // -1 when empty
  uint8_t closed;
  // Every byte the reader has taken since the buffer was created, and the most it can ever take
  // (-1 while the writer has not said): set by RingBuffer_announce.
  int64_t bytes_read;
  int64_t read_limit;
  pthread_mutex_t lock;
  pthread_cond_t space_available;
  pthread_cond_t data_available;
};

// Zero-filled storage of capacity bytes; start 0, end -1, open. The caller owns the result.
RingBuffer* RingBuffer_create(int32_t id, int32_t capacity);

// Releases a buffer that no thread uses any more. Null is ignored.
void RingBuffer_free(RingBuffer* buffer);

// Owner of a buffer from RingBuffer_create; frees it when no thread uses it any more.
struct RingBufferDeleter {
  void operator()(RingBuffer* buffer) const { RingBuffer_free(buffer); }
};
using RingBufferPtr = std::unique_ptr<RingBuffer, RingBufferDeleter>;

// n on success, 0 when n < 1, -1 when closed and the n bytes do not fit. n <= capacity.
[[nodiscard]] int32_t RingBuffer_write(RingBuffer* buffer, const void* bytes, int32_t n);

// 1..n bytes as soon as any are buffered; -1 when closed and empty; 0 at once when n < 1.
[[nodiscard]] int32_t RingBuffer_read(RingBuffer* buffer, void* destination, int32_t n);

// Moves one field through the terminator (terminator included), or max-1 bytes when the field
// does not fit; -1 when closed without a complete field. max <= capacity (a larger max can
// wait for ever on a full buffer without a terminator). 0 at once when max < 1.
[[nodiscard]] int32_t RingBuffer_readUntil(RingBuffer* buffer, void* destination, int32_t max,
                                           unsigned char terminator);

// Marks the end of data and wakes both sides; closing twice is closing once.
void RingBuffer_close(RingBuffer* buffer);

// Discards every buffered byte (a new HTTP response begins).
void RingBuffer_reset(RingBuffer* buffer);

// The writer says that it will write at most more bytes from now on (-1: it cannot say). What a
// reader may still get is then what is buffered plus more; a reader that knows this can refuse
// a length field that promises more than can ever arrive. Announcing again replaces the bound
// (a new HTTP response after RingBuffer_reset, say).
void RingBuffer_announce(RingBuffer* buffer, int64_t more);

// Bytes the reader has taken in all.
int64_t RingBuffer_bytesRead(RingBuffer* buffer);

// The most bytes the reader will have taken in all once the writer is done, counted from the
// buffer's creation; -1 while nothing is announced.
int64_t RingBuffer_readLimit(RingBuffer* buffer);

// Bytes the reader can still get at most (buffered and still to come); -1 when unknown.
int64_t RingBuffer_remaining(RingBuffer* buffer);

// Internal, called with the lock held; exposed for tests.
int32_t RingBuffer_count(const RingBuffer* buffer);
int32_t RingBuffer_space(const RingBuffer* buffer);
