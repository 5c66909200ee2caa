#include "stream/lzma_stage.h"

#include <lzma.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stream/limits.h"
#include "util/logging.h"

namespace {

const char* DecoderInitErrorText(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "Memory allocation failed";
    case LZMA_OPTIONS_ERROR:
      return "Unsupported decompressor flags";
    default:
      return "Unknown error, possibly a bug";
  }
}

// The decoder's memory. liblzma keeps its threaded decoder within kLzmaThreadingMemoryLimit by its
// own count, but the allocator's reuse of freed blocks would leave the process holding more: a
// few megabytes each time a block's output and input, freed, did not fit the next. Large pieces
// are mapped and unmapped directly, so what the decoder frees leaves the process at once and the
// peak follows liblzma's count. Each piece starts with a header that says how it was made.
constexpr size_t kMappedPieceSize = 1 << 20;
constexpr size_t kPieceHeader = 32;  // keeps the pieces aligned as malloc's are

void* DecoderAlloc(void*, size_t count, size_t size) {
  if (size != 0 && count > (SIZE_MAX - kPieceHeader) / size) return nullptr;
  const size_t total = count * size + kPieceHeader;
  void* piece;
  if (total >= kMappedPieceSize) {
    piece = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (piece == MAP_FAILED) return nullptr;
  } else {
    piece = malloc(total);
    if (!piece) return nullptr;
  }
  *static_cast<size_t*>(piece) = total;
  return static_cast<unsigned char*>(piece) + kPieceHeader;
}

void DecoderFree(void*, void* address) {
  if (!address) return;
  void* piece = static_cast<unsigned char*>(address) - kPieceHeader;
  const size_t total = *static_cast<size_t*>(piece);
  if (total >= kMappedPieceSize) {
    munmap(piece, total);
  } else {
    free(piece);
  }
}

const lzma_allocator kDecoderAllocator = {DecoderAlloc, DecoderFree, nullptr};

// What one call of the decoder came to.
enum class Step {
  kMore,        // go on: more input or another call may give more output
  kNoProgress,  // the decoder can do nothing without more input than there is
  kEnd,         // the end of the xz stream
  kReaderGone,  // the output's reader closed it
  kFailed,      // a decoder error or a stream past its bound; result holds which
};

// One xz stream being decoded into a RingBuffer, with the counts that bound its output.
class Decoder {
 public:
  explicit Decoder(RingBuffer* output) : output_(output), out_block_(kLzmaOutputBlockSize) {}
  ~Decoder() { lzma_end(&strm_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool start() {
    strm_.allocator = &kDecoderAllocator;
    lzma_mt options{};
    options.flags = 0;
    options.threads = LzmaDecoderThreads();
    // No timeout: lzma_code returns once its input is consumed or its output block is full,
    // which is what the loops below rely on.
    options.timeout = 0;
    options.memlimit_threading = kLzmaThreadingMemoryLimit;
    options.memlimit_stop = kLzmaMemoryLimit;
    lzma_ret ret = lzma_stream_decoder_mt(&strm_, &options);
    if (ret == LZMA_OK) return true;
    fprintf(stderr, "Error initializing the decoder: %s (error code %u)\n",
            DecoderInitErrorText(ret), static_cast<unsigned>(ret));
    return false;
  }

  void give(const uint8_t* bytes, int32_t n) {
    strm_.next_in = bytes;
    strm_.avail_in = static_cast<size_t>(n);
    read_ += static_cast<uint64_t>(n);
  }
  bool input_left() const { return strm_.avail_in > 0; }
  int result() const { return result_; }

  // One lzma_code call into the output block, whose bytes then go to the output buffer.
  Step code() {
    strm_.next_out = out_block_.data();
    strm_.avail_out = out_block_.size();
    const lzma_ret ret = lzma_code(&strm_, LZMA_RUN);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END && ret != LZMA_BUF_ERROR) {
      fprintf(stderr, "lzma_code failed: %d", static_cast<int>(ret));
      result_ = kLzmaDecoderError;
      return Step::kFailed;
    }
    const size_t produced = out_block_.size() - strm_.avail_out;
    // Checked before the bytes go on: the reader never sees output past the bound.
    if (written_ + produced > MaxDecodedSize(read_)) {
      fprintf(stderr,
              "The xz stream decodes to more than %llu bytes from its first %llu bytes: it is "
              "damaged.\n",
              static_cast<unsigned long long>(MaxDecodedSize(read_)),
              static_cast<unsigned long long>(read_));
      result_ = kLzmaExpandsTooFar;
      return Step::kFailed;
    }
    // A write that fails means the reader closed its side: nobody wants the rest. No write is
    // larger than the buffer, which could never take it.
    for (size_t sent = 0; sent < produced;) {
      const int32_t piece = static_cast<int32_t>(
          std::min<size_t>(produced - sent, static_cast<size_t>(output_->capacity)));
      if (RingBuffer_write(output_, out_block_.data() + sent, piece) < 0) return Step::kReaderGone;
      sent += static_cast<size_t>(piece);
    }
    written_ += produced;
    if (ret == LZMA_STREAM_END) return Step::kEnd;
    // Only when a call with no new input made no progress either.
    if (ret == LZMA_BUF_ERROR) return Step::kNoProgress;
    return Step::kMore;
  }

 private:
  RingBuffer* output_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::vector<uint8_t> out_block_;
  uint64_t read_ = 0;     // compressed bytes taken from the input
  uint64_t written_ = 0;  // decoded bytes written to the output
  int result_ = kLzmaDecoded;
};

}  // namespace

uint32_t LzmaDecoderThreads() {
  const uint32_t processors = lzma_cputhreads();
  return std::max<uint32_t>(1, std::min(processors, kLzmaMaxThreads));
}

int DecodeLzmaStream(RingBuffer* input, RingBuffer* output, bool* cut_short) {
  if (cut_short) *cut_short = false;
  Decoder decoder(output);
  if (!decoder.start()) {
    RingBuffer_close(output);
    return kLzmaDecoderError;
  }

  std::vector<uint8_t> in_block(kLzmaInputBlockSize);
  Step step = Step::kMore;
  bool input_drained = false;
  while (step == Step::kMore) {
    // Input goes to the decoder as soon as it has taken the last piece, between any two output
    // blocks, so that its threads start on later xz blocks while the reader still takes the
    // earlier ones' output. Waiting here for input while decoded bytes are pending costs only
    // the time until the next piece arrives: the input's writer never waits for this output.
    if (!decoder.input_left() && !input_drained) {
      int32_t got = RingBuffer_read(input, in_block.data(), kLzmaInputBlockSize);
      if (got < 1) {
        input_drained = true;
      } else {
        decoder.give(in_block.data(), got);
      }
    }
    step = decoder.code();
    // No progress without new input: more may come, unless the input has ended.
    if (step == Step::kNoProgress && !input_drained) step = Step::kMore;
  }
  // Cut short: the input ended and the stream did not, whatever the reader then did.
  if (cut_short) *cut_short = input_drained && step != Step::kEnd && step != Step::kFailed;
  RingBuffer_close(output);
  return step == Step::kFailed ? decoder.result() : kLzmaDecoded;
}

void RunUnLzmaStage(LzmaStageRecord* record) {
  LogMessage("[Streamer] [UnLZMAer] Starting...\n");
  LogMessage("[Streamer] [UnLZMAer] Decoding on up to %u threads.\n", LzmaDecoderThreads());
  record->result = DecodeLzmaStream(record->input, record->output, &record->cut_short);
  LogMessage("[Streamer] [UnLZMAer] Done (%d).\n", record->result);
  RingBuffer_close(record->input);
}
