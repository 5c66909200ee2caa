#include "archive/unpack_pipeline.h"

#include <cstdint>
#include <utility>

#include "stream/limits.h"
#include "util/logging.h"

namespace {

constexpr int32_t kUnpackMiddleBufferId = 5;
constexpr int32_t kDownloadCompressedBufferId = 1;
constexpr int32_t kDownloadMiddleBufferId = 2;
// The downloader's pieces are small; the decoded stream moves in large ones, so that the
// decoder and the unarchiver wake each other seldom.
constexpr int32_t kCompressedBufferCapacity = 102400;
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
                               const ArchiveContext& context)
    : middle_(RingBuffer_create(kUnpackMiddleBufferId, kMiddleBufferCapacity)) {
  record_.target_folder = target_folder;
  record_.context = context;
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
    Wait();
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

ArchiveOutcome DownloadAndUnpack(const std::string& url, const std::string& target_folder,
                                 const ArchiveContext& context, const DownloadLimits& limits,
                                 int64_t max_stream_bytes) {
  RingBufferPtr compressed(
      RingBuffer_create(kDownloadCompressedBufferId, kCompressedBufferCapacity));
  RingBufferPtr middle(RingBuffer_create(kDownloadMiddleBufferId, kMiddleBufferCapacity));
  DownloaderRecord download;
  download.url = url;
  download.output = compressed.get();
  download.limits = limits;
  UnpackRecord unpack;
  unpack.unlzmaer.input = compressed.get();
  unpack.unlzmaer.output = middle.get();
  unpack.target_folder = target_folder;
  unpack.context = context;
  unpack.max_stream_bytes = max_stream_bytes;

  StageThread downloader;
  StageThread unlzmaer;
  StageThread unarchiver;
  if (!downloader.start([&download] { RunDownloaderStage(&download); })) {
    RingBuffer_close(compressed.get());
  }
  StartUnpackStages(&unpack, &unlzmaer, &unarchiver);

  // Each stage ends on its own: the UnArchiver at the signature block or the end of its input,
  // closing the middle buffer; the UnLZMAer at the end of the xz stream (whose index and footer
  // may arrive a little after the archive's last entry), at the end of its input or once nobody
  // reads its output, closing its input; the Downloader when the transfer ends, or as soon as
  // nobody reads what it fetches.
  unarchiver.join();
  unlzmaer.join();
  downloader.join();
  // A whole archive stands however the transfer ended (trailing bytes nobody needs may fail),
  // and so does a refusal of the extraction's own. Otherwise a transfer that the server ended
  // (time, length, status) is the cause, not the check of what arrived of it; one that ended
  // because the extraction stopped reading is not.
  ArchiveOutcome outcome = UnpackOutcome(unpack);
  if (outcome == ArchiveOutcome::kOk || outcome == ArchiveOutcome::kCannotWrite ||
      outcome == ArchiveOutcome::kOverBound) {
    return outcome;
  }
  if (download.result != 0 && !download.reader_stopped) {
    return ArchiveOutcome(ArchiveOutcome::kDownloadFailed, download.failure);
  }
  return outcome;
}
