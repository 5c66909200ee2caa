// Pipelines: chains of stage threads joined by ring buffers, so that downloading, reading,
// decompressing, extracting and saving overlap and nothing is held whole in memory. Each stage
// reads its input buffer, does one job and writes its output buffer; the end of data travels
// down the chain as buffer closes. Logs under the tag "[Streamer]".
//
// Stage records are filled by a builder before the stage's thread starts and then belong to the
// stage; their results are read only after that thread has been joined. A stage's failure
// travels as a closed buffer plus such a result. The only objects shared between running stages
// are the ring buffers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "stream/downloader.h"
#include "stream/ring_buffer.h"
#include "stream/stage_thread.h"
#include "util/helpers.h"

// Buffer between the Downloader and the FileSaver of DownloadToFile.
constexpr int32_t kDownloadToFileBufferId = 4;
constexpr int32_t kDownloadToFileBufferCapacity = 102400;
// Largest block the FileSaver takes from its buffer at a time.
constexpr int32_t kFileSaverBlockSize = 1000;

// Downloader stage: fetches url into output, which it closes when the transfer ends.
struct DownloaderRecord {
  std::string url;
  RingBuffer* output = nullptr;
  DownloadLimits limits;
  int32_t result = -1;          // 0 success, -1 failure; stays -1 until the stage has run
  std::string failure;          // why it failed, in words a person can read
  bool reader_stopped = false;  // it failed because its reader stopped taking the bytes
  long status = 0;              // the final answer's HTTP status; 0: no server answered
};

// FileSaver stage: copies input into file until input is closed and empty, then closes file.
struct FileSaverRecord {
  FilePtr file;  // opened for writing
  RingBuffer* input = nullptr;
  int32_t result = -1;  // 0 when every byte was written and the file closed cleanly
};

// Logs "[Streamer] [Downloader] Starting...", runs DownloadIntoRingBuffer and stores its result,
// logs "[Streamer] [Downloader] Done (<result>).". Runs on its stage thread.
void RunDownloaderStage(DownloaderRecord* record);

// Logs "[Streamer] [FileSaver] Starting...", writes every block read from input (at most
// kFileSaverBlockSize bytes each) to the file, closes it, logs "[Streamer] [FileSaver] Done.".
// A write or close failure is logged, the rest of the input is drained unwritten, and the
// result is -1 so that the download is not reported as saved.
void RunFileSaverStage(FileSaverRecord* record);

// URL -> Downloader -> FileSaver -> file at path (created or truncated), through buffer 4.
// A link at path is refused, never followed, and so is a file with other names (hard links):
// the folder may be open to every user. Blocks until both stages have ended. True when the
// download succeeded and the file was written; false without a download when the file cannot
// be opened (or is refused), and false when the transfer failed (the file then holds what
// arrived, nothing for an unreachable server).
// Any thread but one whose run loop serves something else.
[[nodiscard]] bool DownloadToFile(const std::string& url, const std::string& path,
                                  const DownloadLimits& limits = DownloadLimits());

// What DownloadToMemory brought.
struct MemoryDownload {
  bool ok = false;      // the transfer finished with a 2xx answer, or was stopped at the cap
  bool capped = false;  // the body reached max_bytes: what follows was never fetched
  std::string bytes;    // at most max_bytes of the body
  std::string failure;  // when not ok: why, in words a person can read
  long status = 0;      // the final answer's HTTP status; 0: no server answered
};

// URL -> Downloader -> the caller's memory, through buffer 4: at most max_bytes of the body are
// read, then the transfer is stopped, so an endless body costs max_bytes and never a disk.
// Blocks until the stage has ended. Any thread but one whose run loop serves something else.
MemoryDownload DownloadToMemory(const std::string& url, size_t max_bytes,
                                const DownloadLimits& limits);
