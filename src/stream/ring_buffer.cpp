#include "stream/ring_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Copies k bytes out of the storage from index `from`, wrapping at the end of the storage.
void CopyOut(const RingBuffer* b, int32_t from, unsigned char* to, int32_t k) {
  int32_t first = std::min(k, b->capacity - from);
  memcpy(to, b->data + from, static_cast<size_t>(first));
  if (first < k) memcpy(to + first, b->data, static_cast<size_t>(k - first));
}

// Takes up to n bytes from the front; the caller holds the lock. Waits while the buffer is
// empty and open; -1 once it is empty and closed.
[[nodiscard]] int32_t ReadLocked(RingBuffer* b, unsigned char* destination, int32_t n) {
  while (RingBuffer_count(b) == 0) {
    if (b->closed) return -1;
    pthread_cond_wait(&b->data_available, &b->lock);
    if (RingBuffer_count(b) == 0 && b->closed) return -1;
  }
  int32_t count = RingBuffer_count(b);
  int32_t k = std::min(count, n);
  CopyOut(b, b->start, destination, k);
  if (k == count) {
    b->start = 0;
    b->end = -1;
  } else {
    b->start = (b->start + k) % b->capacity;
  }
  b->bytes_read += k;
  return k;
}

}  // namespace

RingBuffer* RingBuffer_create(int32_t id, int32_t capacity) {
  if (capacity < 1) return nullptr;
  auto* b = new (std::nothrow) RingBuffer{};
  if (!b) return nullptr;
  // calloc rather than a cleared new[]: the storage starts zero-filled either way, but a large
  // buffer comes from fresh pages that calloc need not touch, so the pages of the 200 KiB params
  // and tail buffers that no write reaches cost a start nothing.
  b->data = static_cast<unsigned char*>(calloc(static_cast<size_t>(capacity), 1));
  if (!b->data) {
    delete b;
    return nullptr;
  }
  b->id = id;
  b->capacity = capacity;
  b->start = 0;
  b->end = -1;
  b->closed = 0;
  b->bytes_read = 0;
  b->read_limit = -1;
  pthread_mutex_init(&b->lock, nullptr);
  pthread_cond_init(&b->space_available, nullptr);
  pthread_cond_init(&b->data_available, nullptr);
  return b;
}

void RingBuffer_free(RingBuffer* buffer) {
  if (!buffer) return;
  pthread_cond_destroy(&buffer->data_available);
  pthread_cond_destroy(&buffer->space_available);
  pthread_mutex_destroy(&buffer->lock);
  free(buffer->data);
  delete buffer;
}

int32_t RingBuffer_count(const RingBuffer* b) {
  if (b->end == -1) return 0;
  if (b->end == b->start) return b->capacity;
  if (b->end > b->start) return b->end - b->start;
  return b->capacity - b->start + b->end;
}

int32_t RingBuffer_space(const RingBuffer* b) {
  return b->capacity - RingBuffer_count(b);
}

int32_t RingBuffer_write(RingBuffer* b, const void* bytes, int32_t n) {
  if (n < 1) return 0;
  pthread_mutex_lock(&b->lock);
  while (n > RingBuffer_space(b)) {
    // Only a write that has to wait fails on a closed buffer; one that fits still lands.
    if (b->closed) {
      pthread_mutex_unlock(&b->lock);
      return -1;
    }
    pthread_cond_wait(&b->space_available, &b->lock);
  }
  if (b->end == -1) b->end = b->start;
  const auto* src = static_cast<const unsigned char*>(bytes);
  int32_t first = std::min(n, b->capacity - b->end);
  memcpy(b->data + b->end, src, static_cast<size_t>(first));
  if (first < n) memcpy(b->data, src + first, static_cast<size_t>(n - first));
  b->end = (b->end + n) % b->capacity;
  pthread_cond_signal(&b->data_available);
  pthread_mutex_unlock(&b->lock);
  return n;
}

int32_t RingBuffer_read(RingBuffer* b, void* destination, int32_t n) {
  // A read of nothing would otherwise block on an empty buffer only to copy nothing.
  if (n < 1) return 0;
  pthread_mutex_lock(&b->lock);
  int32_t result = ReadLocked(b, static_cast<unsigned char*>(destination), n);
  pthread_cond_signal(&b->space_available);
  pthread_mutex_unlock(&b->lock);
  return result;
}

int32_t RingBuffer_readUntil(RingBuffer* b, void* destination, int32_t max,
                             unsigned char terminator) {
  if (max < 1) return 0;
  pthread_mutex_lock(&b->lock);
  int32_t scanned = 0;
  int32_t length = 0;
  for (;;) {
    int32_t c = RingBuffer_count(b);
    // Wait until something arrives that the last scan has not seen.
    while (c == scanned) {
      if (b->closed) {
        pthread_mutex_unlock(&b->lock);
        return -1;
      }
      pthread_cond_wait(&b->data_available, &b->lock);
      c = RingBuffer_count(b);
      if (c == 0 && b->closed) {
        pthread_mutex_unlock(&b->lock);
        return -1;
      }
    }
    int32_t limit = std::min(c, max);
    int32_t found = -1;
    int32_t first = std::min(limit, b->capacity - b->start);
    const void* hit = memchr(b->data + b->start, terminator, static_cast<size_t>(first));
    if (hit) {
      found = static_cast<int32_t>(static_cast<const unsigned char*>(hit) - (b->data + b->start));
    } else if (first < limit) {
      hit = memchr(b->data, terminator, static_cast<size_t>(limit - first));
      if (hit)
        found = first + static_cast<int32_t>(static_cast<const unsigned char*>(hit) - b->data);
    }
    if (found >= 0) {
      length = found + 1;
      break;
    }
    if (c >= max) {
      // The field does not fit the destination: hand over what fits, leave the rest buffered.
      length = max - 1;
      break;
    }
    scanned = c;
  }
  // length may be 0 (max 1 and no terminator first); ReadLocked copies nothing then.
  if (length > 0) (void)ReadLocked(b, static_cast<unsigned char*>(destination), length);
  pthread_cond_signal(&b->space_available);
  pthread_mutex_unlock(&b->lock);
  return length;
}

void RingBuffer_close(RingBuffer* b) {
  pthread_mutex_lock(&b->lock);
  if (!b->closed) {
    b->closed = 1;
    pthread_cond_signal(&b->data_available);
    pthread_cond_signal(&b->space_available);
  }
  pthread_mutex_unlock(&b->lock);
}

void RingBuffer_reset(RingBuffer* b) {
  pthread_mutex_lock(&b->lock);
  b->start = 0;
  b->end = -1;
  // The writer is normally the one resetting; a writer waiting for room must still see it.
  pthread_cond_signal(&b->space_available);
  pthread_mutex_unlock(&b->lock);
}

void RingBuffer_announce(RingBuffer* b, int64_t more) {
  pthread_mutex_lock(&b->lock);
  b->read_limit = more < 0 ? -1 : b->bytes_read + RingBuffer_count(b) + more;
  pthread_mutex_unlock(&b->lock);
}

int64_t RingBuffer_bytesRead(RingBuffer* b) {
  pthread_mutex_lock(&b->lock);
  int64_t read = b->bytes_read;
  pthread_mutex_unlock(&b->lock);
  return read;
}

int64_t RingBuffer_readLimit(RingBuffer* b) {
  pthread_mutex_lock(&b->lock);
  int64_t limit = b->read_limit;
  pthread_mutex_unlock(&b->lock);
  return limit;
}

int64_t RingBuffer_remaining(RingBuffer* b) {
  pthread_mutex_lock(&b->lock);
  int64_t left = -1;
  // A writer that wrote more than it announced has no bytes left to give by its own word.
  if (b->read_limit >= 0) left = std::max<int64_t>(b->read_limit - b->bytes_read, 0);
  pthread_mutex_unlock(&b->lock);
  return left;
}
