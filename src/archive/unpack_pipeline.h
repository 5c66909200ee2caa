// Unpack pipelines: compressed archive bytes → UnLZMAer → UnArchiver → target folder, each stage
// on its own thread, joined by RingBuffers. They live in the archive library because the
// UnArchiver runs ExtractArchive; a nested .p2.l2 entry is extracted through a pipeline of its
// own when the context's opener is OpenNestedUnpackPipeline (PipelineArchiveContext).
//
//   StartUnpackPipeline: caller's buffer → UnLZMAer → buffer 5 (1 MiB) → UnArchiver
//   (archive/download_unpack.h puts a Downloader in front: a download's pipeline)
//
// Nothing here ends the process: a failed check comes back as ExtractArchive's outcome, after
// every stage has ended. The end of data travels down the chain as buffer closes, and a stage
// that stops reading closes its input, so a stage upstream never waits for a reader that has
// gone; no builder closes a buffer under a stage that still reads it, so an xz stream whose
// last bytes arrive late still decodes to its end.
//
// What the UnArchiver may read is bounded by what reached the UnLZMAer: once the compressed
// input's size is announced on it (a file's size, a nested entry's length, a download's
// Content-Length), the archive stream can hold at most MaxDecodedSize of it (stream/limits.h).
#pragma once

#include <memory>
#include <string>

#include "archive/unarchiver.h"
#include "stream/lzma_stage.h"
#include "stream/ring_buffer.h"
#include "stream/stage_thread.h"

// The middle buffer of an archive read from the caller's buffer.
constexpr int32_t kUnpackMiddleBufferId = 5;

// The record of one pipeline run, joining its two stages: the UnLZMAer decodes unlzmaer.input
// into unlzmaer.output (the middle buffer), which the UnArchiver extracts into target_folder
// with context. The builder fills it before either thread starts; each stage writes only its
// own result, which the builder reads after joining that stage.
struct UnpackRecord {
  LzmaStageRecord unlzmaer;
  std::string target_folder;
  // Set for a nested archive: the target and level of the archive around it (target_folder is
  // then its path).
  NestedArchivePlace place;
  ArchiveContext context;
  // The most archive-stream bytes the UnArchiver accepts, beside the bound that the compressed
  // input sets; -1: only that bound.
  int64_t max_stream_bytes = -1;
  // Written by the UnArchiver: ExtractArchive's outcome.
  ArchiveOutcome unarchive_outcome = ArchiveOutcome::kOk;
};

// The UnArchiver stage body: its two log lines around ExtractArchive from the middle buffer
// into record->target_folder (ExtractArchiveInto record->place for a nested archive), bounded
// by MaxDecodedSize of what record->unlzmaer.input announces and by record->max_stream_bytes;
// stores the outcome in the record and closes the middle buffer.
void RunUnArchiverStage(UnpackRecord* record);

// The bound of an archive stream decoded from input: MaxDecodedSize of the compressed bytes
// input announces, and never more than most (when it is not -1); -1 while neither is known.
SourceBound DecodedBound(RingBuffer* input, int64_t most = -1);

// A running UnLZMAer and UnArchiver over the caller's input buffer. The caller writes the
// compressed bytes into the input, closes it, and calls Wait, from one thread that is neither a
// stage of this pipeline nor the input's writer while it still writes. Destroying an unwaited
// pipeline closes the input and waits, so no stage outlives the buffers it uses.
class UnpackPipeline final : public NestedExtraction {
 public:
  // The middle buffer (1 MiB) is named middle_buffer_id; max_stream_bytes is the record's bound
  // on the archive stream.
  UnpackPipeline(RingBuffer* input, const std::string& target_folder, const ArchiveContext& context,
                 int32_t middle_buffer_id = kUnpackMiddleBufferId, int64_t max_stream_bytes = -1);
  // A nested archive's pipeline, extracting into the place of the archive around it.
  UnpackPipeline(RingBuffer* input, const NestedArchivePlace& place, const ArchiveContext& context);
  ~UnpackPipeline() override;
  UnpackPipeline(const UnpackPipeline&) = delete;
  UnpackPipeline& operator=(const UnpackPipeline&) = delete;

  // Waits for the UnArchiver, then for the UnLZMAer (a second call returns the first's
  // outcome). kOk when the xz stream decoded to its end and the archive extracted whole;
  // ExtractArchive's kBadSignature, kCannotWrite or kOverBound as it gave them, and kOverBound
  // when the stream decoded to more than its compressed size allows; otherwise kDamaged when
  // the decoder failed, the xz stream was cut short, or the archive ended inside an entry.
  [[nodiscard]] ArchiveOutcome Wait() override;

 private:
  void Start(RingBuffer* input);

  RingBufferPtr middle_;
  UnpackRecord record_;
  StageThread unlzmaer_;
  StageThread unarchiver_;
  bool waited_ = false;
  ArchiveOutcome outcome_ = ArchiveOutcome::kOk;
};

// Creates buffer 5 (1 MiB) as the middle buffer and starts the UnLZMAer, then the
// UnArchiver. input must outlive the pipeline's Wait; context is copied. Never null.
[[nodiscard]] std::unique_ptr<UnpackPipeline> StartUnpackPipeline(RingBuffer* input,
                                                                  const std::string& target_folder,
                                                                  const ArchiveContext& context);

// The NestedArchiveOpener of unpack pipelines: a pipeline into the enclosing archive's place,
// with its context.
[[nodiscard]] std::unique_ptr<NestedExtraction> OpenNestedUnpackPipeline(
    RingBuffer* input, const NestedArchivePlace& place, const ArchiveContext& context);

// A context with public_key and run_packed whose nested archives are extracted through unpack
// pipelines (OpenNestedUnpackPipeline), at every depth with this same context.
ArchiveContext PipelineArchiveContext(rsa_key* public_key, PackedEntryRunner run_packed);
