#include "archive/download_unpack.h"

#include "archive/unpack_pipeline.h"
#include "stream/pipeline.h"
#include "stream/ring_buffer.h"
#include "stream/stage_thread.h"

namespace {

constexpr int32_t kDownloadCompressedBufferId = 1;
constexpr int32_t kDownloadMiddleBufferId = 2;
// The downloader's pieces are small; the decoded stream moves in large ones, so that the
// decoder and the unarchiver wake each other seldom.
constexpr int32_t kCompressedBufferCapacity = 102400;

}  // namespace

ArchiveOutcome DownloadAndUnpack(const std::string& url, const std::string& target_folder,
                                 const ArchiveContext& context, const DownloadLimits& limits,
                                 int64_t max_stream_bytes) {
  RingBufferPtr compressed(
      RingBuffer_create(kDownloadCompressedBufferId, kCompressedBufferCapacity));
  DownloaderRecord download;
  download.url = url;
  download.output = compressed.get();
  download.limits = limits;
  StageThread downloader;
  if (!downloader.start([&download] { RunDownloaderStage(&download); })) {
    RingBuffer_close(compressed.get());
  }
  UnpackPipeline unpack(compressed.get(), target_folder, context, kDownloadMiddleBufferId,
                        max_stream_bytes);

  // Each stage ends on its own: the UnArchiver at the signature block or the end of its input,
  // closing the middle buffer; the UnLZMAer at the end of the xz stream (whose index and footer
  // may arrive a little after the archive's last entry), at the end of its input or once nobody
  // reads its output, closing its input; the Downloader when the transfer ends, or as soon as
  // nobody reads what it fetches.
  const ArchiveOutcome outcome = unpack.Wait();
  downloader.join();
  // A whole archive stands however the transfer ended (trailing bytes nobody needs may fail),
  // and so does a refusal of the extraction's own. Otherwise a transfer that the server ended
  // (time, length, status) is the cause, not the check of what arrived of it; one that ended
  // because the extraction stopped reading is not.
  if (outcome == ArchiveOutcome::kOk || outcome == ArchiveOutcome::kCannotWrite ||
      outcome == ArchiveOutcome::kOverBound) {
    return outcome;
  }
  if (download.result != 0 && !download.reader_stopped) {
    return ArchiveOutcome(ArchiveOutcome::kDownloadFailed, download.failure);
  }
  return outcome;
}
