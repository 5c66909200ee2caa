// A download's unpack pipeline: URL → Downloader → buffer 1 (102400) → UnLZMAer → buffer 2
// (1 MiB) → UnArchiver, each stage on its own thread (archive/unpack_pipeline.h behind the
// Downloader), so that an archive is checked and extracted while it arrives and never held
// whole. Nothing here ends the process.
#pragma once

#include <cstdint>
#include <string>

#include "archive/unarchiver.h"
#include "stream/downloader.h"

// Downloads a .p2.l2 archive and extracts it into target_folder with context while it arrives,
// within limits (an idle time-out, a least average rate and kMaxUnverifiedDownloadBytes by
// default), its archive stream held to max_stream_bytes. kOk exactly when the archive extracted
// whole (verified, when a key is set) and its xz stream decoded to its end, however the transfer
// itself ended afterwards; kCannotWrite and kOverBound as the extraction gave them;
// kDownloadFailed, with the transfer's reason, when the transfer failed by the server's doing
// (time, length, status, the connection) before the archive was whole; otherwise ExtractArchive's
// kBadSignature, or kDamaged (a damaged unsigned archive). Blocks the calling thread until every
// stage has ended.
[[nodiscard]] ArchiveOutcome DownloadAndUnpack(
    const std::string& url, const std::string& target_folder, const ArchiveContext& context,
    const DownloadLimits& limits = kArchiveDownloadLimits,
    int64_t max_stream_bytes = static_cast<int64_t>(kMaxUnverifiedArchiveStreamBytes));
