// The LZMA stage of an unpack pipeline: decodes an xz stream (LZMA2 blocks, as every .p2.l2
// archive is) from one RingBuffer into another through liblzma, so that downloading or reading,
// decompressing and extracting overlap and no archive is ever held whole in memory. The stage
// knows nothing of archives: src/archive/unpack_pipeline.h joins it with the UnArchiver.
//
// The packager writes independent blocks of up to 4 MiB that carry their sizes, so liblzma's
// threaded decoder decodes several at once; a stream whose blocks lack their sizes (one block, or
// the xz tool's single-threaded output) decodes on one thread, as it always did. Nothing that
// arrives unverified may cost more than the bounds of stream/limits.h: the decoder's memory is
// capped, and so is how much it may put out for what it has read.
#pragma once

#include <cstdint>

#include "stream/ring_buffer.h"

// One UnLZMAer: the builder fills input and output before the stage's thread starts; the stage
// writes result and cut_short, which the builder reads after joining that thread.
struct LzmaStageRecord {
  RingBuffer* input = nullptr;   // compressed bytes; not owned
  RingBuffer* output = nullptr;  // the decoded stream; not owned
  // DecodeLzmaStream's result, and whether its input ran out before the end of the xz stream.
  int result = 0;
  bool cut_short = false;
};

// Compressed bytes the UnLZMAer takes from its input at a time, and the size of the block it
// decodes into.
constexpr int kLzmaInputBlockSize = 512 * 1024;
constexpr int kLzmaOutputBlockSize = 256 * 1024;

// DecodeLzmaStream's results. Every result but kLzmaDecoded fails the pipeline.
constexpr int kLzmaDecoded = 0;        // the stream's end, or the input ran out first
constexpr int kLzmaDecoderError = 1;   // no decoder, corrupt data, or a stream over the memory cap
constexpr int kLzmaExpandsTooFar = 2;  // more output than MaxDecodedSize of the input read

// The decoder's threads: one a processor, at most this many. One thread decodes the packager's
// streams at 75 to 95 MB/s and the Keccak half of the digest takes them at about 550 MB/s, so
// some seven blocks must be decoding at once for the digest never to wait; a few more threads
// take the packager's small first blocks together.
constexpr uint32_t kLzmaMaxThreads = 12;
// What the decoder may hold for threading. A block of the packager's in flight takes its 4 MiB
// of output and its compressed bytes, and a thread decoding it a 2 MiB dictionary: about 7 MiB,
// so nine fit, enough to keep ahead of the digest, and the wrapper's peak stays near 85 MB.
// Beyond it liblzma starts no further block, and a stream that needs more even for one block (a
// dictionary larger than the packager writes) decodes on one thread within kLzmaMemoryLimit, or
// not at all.
constexpr uint64_t kLzmaThreadingMemoryLimit = 64ull << 20;

// The number of decoder threads on this machine: its processors, 1 to kLzmaMaxThreads.
uint32_t LzmaDecoderThreads();

// Decodes one xz stream from input into output with liblzma's threaded decoder
// (LzmaDecoderThreads threads, kLzmaThreadingMemoryLimit for threading, kLzmaMemoryLimit as the
// hard cap, flags 0). Returns kLzmaDecoded when the decoder reached the end of the stream or the
// input ran out; kLzmaDecoderError when the decoder could not be set up ("Error initializing the
// decoder: ..." on standard error) or reported an error, a stream over the memory cap included
// ("lzma_code failed: %d" on standard error); kLzmaExpandsTooFar, with a line on standard error,
// when the stream decodes to more than MaxDecodedSize of the compressed bytes read so far. The
// output buffer is closed in every case; bytes after the end of the xz stream are never read.
// Decoding stops early, with kLzmaDecoded, when the output's reader has closed it and a write no
// longer fits. *cut_short (may be null) is set true when the input was closed and drained before
// the end of the xz stream; everything decodable from what arrived has been written then.
// Thread: the input's only reader and the output's only writer.
[[nodiscard]] int DecodeLzmaStream(RingBuffer* input, RingBuffer* output,
                                   bool* cut_short = nullptr);

// The UnLZMAer stage body: its log lines ("Starting...", the decoder's threads, "Done (<result>).")
// around DecodeLzmaStream from record->input to record->output; stores the results in the record,
// then closes the input so that its writer never waits for a reader that has stopped. Runs on its
// own stage thread.
void RunUnLzmaStage(LzmaStageRecord* record);
