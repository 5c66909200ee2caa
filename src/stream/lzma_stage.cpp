#include "stream/lzma_stage.h"

#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <vector>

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

}  // namespace

int DecodeLzmaStream(RingBuffer* input, RingBuffer* output, bool* cut_short) {
  if (cut_short) *cut_short = false;
  lzma_stream strm = LZMA_STREAM_INIT;
  // No memory limit: the archives come from our own packager, whose dictionary sizes are known.
  lzma_ret ret = lzma_stream_decoder(&strm, UINT64_MAX, 0);
  if (ret != LZMA_OK) {
    fprintf(stderr, "Error initializing the decoder: %s (error code %u)\n",
            DecoderInitErrorText(ret), static_cast<unsigned>(ret));
    RingBuffer_close(output);
    return 1;
  }

  std::vector<uint8_t> in_block(kLzmaBlockSize);
  std::vector<uint8_t> out_block(kLzmaBlockSize);
  bool ended = false;
  bool reader_gone = false;
  bool input_drained = false;
  while (!ended && !reader_gone) {
    int32_t got = RingBuffer_read(input, in_block.data(), kLzmaBlockSize);
    if (got < 1) {
      input_drained = true;
      break;
    }
    strm.next_in = in_block.data();
    strm.avail_in = static_cast<size_t>(got);
    while (strm.avail_in > 0) {
      strm.next_out = out_block.data();
      strm.avail_out = out_block.size();
      ret = lzma_code(&strm, LZMA_RUN);
      if (ret != LZMA_OK && ret != LZMA_STREAM_END) {
        lzma_end(&strm);
        fprintf(stderr, "lzma_code failed: %d", static_cast<int>(ret));
        RingBuffer_close(output);
        return 1;
      }
      int32_t produced = static_cast<int32_t>(out_block.size() - strm.avail_out);
      // A write that fails means the reader closed its side: nobody wants the rest.
      if (RingBuffer_write(output, out_block.data(), produced) < 0) {
        reader_gone = true;
        break;
      }
      if (ret == LZMA_STREAM_END) {
        ended = true;
        break;
      }
    }
  }
  RingBuffer_close(output);
  lzma_end(&strm);
  if (cut_short) *cut_short = input_drained;
  return 0;
}

void RunUnLzmaStage(LzmaStageRecord* record) {
  LogMessage("[Streamer] [UnLZMAer] Starting...\n");
  record->result = DecodeLzmaStream(record->input, record->output, &record->cut_short);
  LogMessage("[Streamer] [UnLZMAer] Done (%d).\n", record->result);
  RingBuffer_close(record->input);
}
