#include "archive/unpack_pipeline.h"

#include <cstdint>
#include <utility>

#include "stream/limits.h"
#include "util/logging.h"

namespace {

// The decoded stream moves in large pieces, so that the decoder and the unarchiver wake each
// other seldom.
constexpr int32_t kMiddleBufferCapacity = 1 << 20;

// What both stages of an unpack record came to: an outcome that ends the run stands; any other
// is damage unless the xz stream decoded to its end.
ArchiveOutcome UnpackOutcome(const UnpackRecord& record) {
  // Decoding to more than the input allows cuts the stream short, which the UnArchiver sees as
  // damage (and, with a key, as a failed check): the bound is the cause.
  if (record.unlzmaer.result == kLzmaExpandsTooFar &&
      record.unarchive_outcome != ArchiveOutcome::kCannotWrite) {
    return ArchiveOutcome(ArchiveOutcome::kOverBound, "it decodes to more than " +
                                                          std::to_string(kMaxExpansionRatio) +
                                                          " times its compressed size");
  }
  if (MustEndRun(record.unarchive_outcome)) return record.unarchive_outcome;
  if (record.unlzmaer.result != 0 || record.unlzmaer.cut_short) return ArchiveOutcome::kDamaged;
  return record.unarchive_outcome;
}

// Starts the two stages of record; a stage whose thread cannot be made is replaced by closing
// the buffers it would have served, so the other stages end instead of waiting for it.
void StartUnpackStages(UnpackRecord* record, StageThread* unlzmaer, StageThread* unarchiver) {
  if (!unlzmaer->start([record] { RunUnLzmaStage(&record->unlzmaer); })) {
    record->unlzmaer.result = 1;
    RingBuffer_close(record->unlzmaer.input);
    RingBuffer_close(record->unlzmaer.output);
  }
  if (!unarchiver->start([record] { RunUnArchiverStage(record); })) {
    record->unarchive_outcome = ArchiveOutcome::kDamaged;
    RingBuffer_close(record->unlzmaer.output);
  }
}

}  // namespace

SourceBound DecodedBound(RingBuffer* input, int64_t most) {
  return [input, most]() -> int64_t {
    int64_t compressed = RingBuffer_readLimit(input);
    if (compressed < 0) return most;
    uint64_t decoded = MaxDecodedSize(static_cast<uint64_t>(compressed));
    int64_t bound =
        decoded > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(decoded);
    return most >= 0 && most < bound ? most : bound;
  };
}

void RunUnArchiverStage(UnpackRecord* record) {
  LogMessage("[Streamer] [UnArchiver] Starting...\n");
  RingBuffer* middle = record->unlzmaer.output;
  SourceBound bound = DecodedBound(record->unlzmaer.input, record->max_stream_bytes);
  record->unarchive_outcome =
      record->place.target ? ExtractArchiveInto(middle, record->place, record->context, bound)
                           : ExtractArchive(middle, record->target_folder, record->context, bound);
  LogMessage("[Streamer] [UnArchiver] Done.\n");
  // Whatever follows the signature block is never read: let the UnLZMAer stop writing it.
  RingBuffer_close(middle);
}

UnpackPipeline::UnpackPipeline(RingBuffer* input, const std::string& target_folder,
                               const ArchiveContext& context, int32_t middle_buffer_id,
                               int64_t max_stream_bytes)
    : middle_(RingBuffer_create(middle_buffer_id, kMiddleBufferCapacity)) {
  record_.target_folder = target_folder;
  record_.context = context;
  record_.max_stream_bytes = max_stream_bytes;
  Start(input);
}

UnpackPipeline::UnpackPipeline(RingBuffer* input, const NestedArchivePlace& place,
                               const ArchiveContext& context)
    : middle_(RingBuffer_create(kUnpackMiddleBufferId, kMiddleBufferCapacity)) {
  record_.target_folder = place.target ? place.target->path() : std::string();
  record_.place = place;
  record_.context = context;
  Start(input);
}

void UnpackPipeline::Start(RingBuffer* input) {
  record_.unlzmaer.input = input;
  record_.unlzmaer.output = middle_.get();
  StartUnpackStages(&record_, &unlzmaer_, &unarchiver_);
}

UnpackPipeline::~UnpackPipeline() {
  if (!waited_) {
    RingBuffer_close(record_.unlzmaer.input);
    // Abandoned: its stages must end before it goes, and nobody asks how they ended.
    (void)Wait();
  }
}

ArchiveOutcome UnpackPipeline::Wait() {
  if (waited_) return outcome_;
  unarchiver_.join();
  unlzmaer_.join();
  waited_ = true;
  outcome_ = UnpackOutcome(record_);
  return outcome_;
}

std::unique_ptr<UnpackPipeline> StartUnpackPipeline(RingBuffer* input,
                                                    const std::string& target_folder,
                                                    const ArchiveContext& context) {
  return std::make_unique<UnpackPipeline>(input, target_folder, context);
}

std::unique_ptr<NestedExtraction> OpenNestedUnpackPipeline(RingBuffer* input,
                                                           const NestedArchivePlace& place,
                                                           const ArchiveContext& context) {
  return std::make_unique<UnpackPipeline>(input, place, context);
}

ArchiveContext PipelineArchiveContext(rsa_key* public_key, PackedEntryRunner run_packed) {
  ArchiveContext context;
  context.public_key = public_key;
  context.run_packed = std::move(run_packed);
  context.open_nested = OpenNestedUnpackPipeline;
  return context;
}
