// The LZMA stage of an unpack pipeline: decodes an xz stream (LZMA2 blocks, as every .p2.l2
// archive is) from one RingBuffer into another through liblzma, so that downloading or reading,
// decompressing and extracting overlap and no archive is ever held whole in memory. The stage
// knows nothing of archives: src/archive/unpack_pipeline.h joins it with the UnArchiver.
#pragma once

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

// Bytes the UnLZMAer takes from its input at a time, and the size of its output block.
constexpr int kLzmaBlockSize = 51200;

// Decodes one xz stream from input into output (lzma_stream_decoder, no memory limit, flags 0).
// Returns 0 when the decoder reached the end of the stream or the input ran out, 1 when the
// decoder could not be set up ("Error initializing the decoder: ..." on standard error) or
// reported a data error ("lzma_code failed: %d" on standard error). The output buffer is closed
// in every case; bytes after the end of the xz stream are never read. Decoding stops early, with
// 0, when the output's reader has closed it and a write no longer fits. *cut_short (may be null)
// is set true when the input was closed and drained before the end of the xz stream.
// Thread: the input's only reader and the output's only writer.
int DecodeLzmaStream(RingBuffer* input, RingBuffer* output, bool* cut_short = nullptr);

// The UnLZMAer stage body: its two log lines around DecodeLzmaStream from record->input to
// record->output; stores the results in the record, then closes the input so that its writer
// never waits for a reader that has stopped. Runs on its own stage thread.
void RunUnLzmaStage(LzmaStageRecord* record);
