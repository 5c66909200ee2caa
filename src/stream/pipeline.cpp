#include "stream/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "stream/downloader.h"
#include "util/logging.h"

// ---------------------------------------------------------------------------------------------
// Downloader and FileSaver stages

void RunDownloaderStage(DownloaderRecord* record) {
  LogMessage("[Streamer] [Downloader] Starting...\n");
  record->result =
      DownloadIntoRingBuffer(record->url.c_str(), record->output, record->limits, &record->failure,
                             &record->reader_stopped, &record->status);
  LogMessage("[Streamer] [Downloader] Done (%d).\n", record->result);
}

void RunFileSaverStage(FileSaverRecord* record) {
  LogMessage("[Streamer] [FileSaver] Starting...\n");
  unsigned char block[kFileSaverBlockSize] = {};
  bool written = true;
  int32_t got;
  while ((got = RingBuffer_read(record->input, block, kFileSaverBlockSize)) > 0) {
    if (!written) continue;  // keep draining so the writer never waits on a full buffer
    if (fwrite(block, 1, static_cast<size_t>(got), record->file.get()) !=
        static_cast<size_t>(got)) {
      LogMessage("[Streamer] [FileSaver] Write failed: %s\n", strerror(errno));
      written = false;
    }
  }
  if (fclose(record->file.release()) != 0 && written) {
    LogMessage("[Streamer] [FileSaver] Write failed: %s\n", strerror(errno));
    written = false;
  }
  record->result = written ? 0 : -1;
  LogMessage("[Streamer] [FileSaver] Done.\n");
}

// ---------------------------------------------------------------------------------------------
// Builders

namespace {

// Opens path for writing, created or truncated, the way fopen's "wb" would, except that nothing
// planted at path can lead the bytes elsewhere: a link is refused rather than followed (the
// folder may be open to every user), as is a file that has other names too (a hard link to
// someone's file), and the file is truncated only once it is known to be path's own.
FilePtr OpenDownloadTarget(const std::string& path) {
  platform::UniqueFd fd(
      open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) {
    LogMessage("[Streamer] Cannot write %s: %s\n", path.c_str(), strerror(errno));
    return nullptr;
  }
  struct stat st {};
  bool usable = fstat(fd.get(), &st) == 0;
  if (usable && S_ISREG(st.st_mode)) usable = st.st_nlink == 1 && ftruncate(fd.get(), 0) == 0;
  if (usable) usable = fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) == 0;
  FILE* file = usable ? fdopen(fd.get(), "wb") : nullptr;
  if (file == nullptr) {
    LogMessage("[Streamer] Cannot write %s: it has other names, or cannot be emptied\n",
               path.c_str());
    return nullptr;
  }
  fd.release();  // the stream owns it now
  return FilePtr(file);
}

}  // namespace

bool DownloadToFile(const std::string& url, const std::string& path, const DownloadLimits& limits) {
  RingBufferPtr buffer(RingBuffer_create(kDownloadToFileBufferId, kDownloadToFileBufferCapacity));
  LogMessage("[Streamer] Downloading from %s into %s\n", url.c_str(), path.c_str());
  FilePtr file = OpenDownloadTarget(path);
  if (!file || !buffer) return false;

  DownloaderRecord downloader;
  downloader.url = url;
  downloader.output = buffer.get();
  downloader.limits = limits;
  FileSaverRecord saver;
  saver.file = std::move(file);
  saver.input = buffer.get();

  StageThread download_thread;
  StageThread save_thread;
  if (!download_thread.start([&downloader] { RunDownloaderStage(&downloader); })) return false;
  if (!save_thread.start([&saver] { RunFileSaverStage(&saver); })) {
    // Without a reader the downloader would wait for room for ever: closing the buffer makes
    // its writes return at once.
    RingBuffer_close(buffer.get());
    download_thread.join();
    return false;
  }
  download_thread.join();
  save_thread.join();
  return downloader.result == 0 && saver.result == 0;
}

MemoryDownload DownloadToMemory(const std::string& url, size_t max_bytes,
                                const DownloadLimits& limits) {
  MemoryDownload download;
  RingBufferPtr buffer(RingBuffer_create(kDownloadToFileBufferId, kDownloadToFileBufferCapacity));
  LogMessage("[Streamer] Downloading from %s into memory (%zu bytes at most)\n", url.c_str(),
             max_bytes);
  if (!buffer) return download;

  DownloaderRecord downloader;
  downloader.url = url;
  downloader.output = buffer.get();
  downloader.limits = limits;
  StageThread download_thread;
  if (!download_thread.start([&downloader] { RunDownloaderStage(&downloader); })) return download;
  std::vector<char> block(kFileSaverBlockSize);
  while (download.bytes.size() < max_bytes) {
    size_t want = std::min(block.size(), max_bytes - download.bytes.size());
    int32_t got = RingBuffer_read(buffer.get(), block.data(), static_cast<int32_t>(want));
    if (got < 0) break;
    download.bytes.append(block.data(), static_cast<size_t>(got));
  }
  download.capped = download.bytes.size() >= max_bytes;
  // Past the cap nothing is read: the downloader's next write fails and it stops the transfer.
  RingBuffer_close(buffer.get());
  download_thread.join();
  download.ok = downloader.result == 0 || download.capped;
  download.status = downloader.status;
  if (!download.ok) download.failure = downloader.failure;
  if (download.capped) {
    LogMessage("[Streamer] Kept the first %zu bytes of %s; the rest was not fetched\n", max_bytes,
               url.c_str());
  }
  return download;
}
