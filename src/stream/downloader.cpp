#include "stream/downloader.h"

#include <algorithm>

#include "platform/system_log.h"

namespace {

bool IsSuccess(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

void Downloader::didReceiveResponse(platform::URLConnection* /*connection*/,
                                    const platform::URLResponse& response) {
  status_ = response.statusCode;
  answered_by_ = response.url;
  if (!buffer) return;
  RingBuffer_reset(buffer);
  RingBuffer_announce(buffer, IsSuccess(status_) ? response.expectedContentLength : 0);
}

void Downloader::setBuffer(RingBuffer* ring_buffer) {
  buffer = ring_buffer;
}

void Downloader::didReceiveData(platform::URLConnection* connection, const unsigned char* bytes,
                                size_t length) {
  // An error page, or the body of a hop, is no content.
  if (!buffer || buffer->capacity < 1 || !IsSuccess(status_) || isDone()) return;
  const size_t piece_limit = static_cast<size_t>(buffer->capacity);
  while (length > 0) {
    size_t piece = std::min(length, piece_limit);
    if (RingBuffer_write(buffer, bytes, static_cast<int32_t>(piece)) < 0) {
      // The reader has gone: nothing more is fetched for nobody.
      platform::SystemLog("Download stopped: its reader takes no more bytes (%s)",
                          answered_by_.c_str());
      failure = "the download was stopped";
      RingBuffer_close(buffer);
      returnCode = 1;
      if (connection) connection->cancel();
      return;
    }
    bytes += piece;
    length -= piece;
  }
}

void Downloader::didFinishLoading(platform::URLConnection* /*connection*/) {
  if (isDone()) return;
  if (buffer) RingBuffer_close(buffer);
  if (!IsSuccess(status_)) {
    platform::SystemLog("Download failed! Error - HTTP status %ld (%s)", status_,
                        answered_by_.c_str());
    failure = "the server answered with status " + std::to_string(status_);
    returnCode = 1;
    return;
  }
  returnCode = 0;
}

void Downloader::didFailWithError(platform::URLConnection* /*connection*/,
                                  const platform::URLError& error) {
  if (isDone()) return;
  platform::SystemLog("Download failed! Error - %s (%s)", error.localizedDescription.c_str(),
                      error.failingURLString.c_str());
  failure = error.localizedDescription;
  if (buffer) RingBuffer_close(buffer);
  returnCode = 1;
}

void Downloader::startDownloadingURL(const std::string& fromURL) {
  platform::SystemLog("Starting download from = %s\n", fromURL.c_str());
  returnCode = -1;
  platform::URLRequest request;
  request.url = fromURL;
  request.cachePolicy = platform::kURLRequestUseProtocolCachePolicy;
  request.timeoutInterval = limits.idle_seconds;
  request.resourceTimeoutInterval = limits.total_seconds;
  request.minimumBytesPerSecond = limits.least_bytes_per_second;
  request.minimumRateWindow = limits.rate_window_seconds;
  connection_ = platform::URLConnection::start(request, this);
  if (!connection_) {
    if (buffer) RingBuffer_close(buffer);
    returnCode = 1;
  }
}

int DownloadIntoRingBuffer(const char* url, RingBuffer* buffer, const DownloadLimits& limits,
                           std::string* failure) {
  Downloader downloader;
  downloader.setBuffer(buffer);
  downloader.limits = limits;
  std::string text = url ? url : "";
  platform::SystemLog("Converted URL: %s\n", text.c_str());
  downloader.startDownloadingURL(text);
  while (!downloader.isDone()) {
    platform::RunLoop::current().runUntil(platform::DateFromNow(kDownloadSliceSeconds));
  }
  if (downloader.returnCode != 0 && failure) {
    *failure = downloader.failure.empty() ? "the download failed" : downloader.failure;
  }
  return downloader.returnCode == 0 ? 0 : -1;
}
