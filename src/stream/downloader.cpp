#include "stream/downloader.h"

#include <algorithm>

#include "platform/system_log.h"

namespace {

bool IsSuccess(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

void Downloader::Fail(platform::URLConnection* connection, const std::string& why) {
  platform::SystemLog("Download failed! Error - %s (%s)", why.c_str(), answered_by_.c_str());
  failure = why;
  if (buffer) RingBuffer_close(buffer);
  returnCode = 1;
  if (connection) connection->cancel();
}

void Downloader::didReceiveResponse(platform::URLConnection* connection,
                                    const platform::URLResponse& response) {
  if (isDone()) return;
  status_ = response.statusCode;
  answered_by_ = response.url;
  received_ = 0;
  if (IsSuccess(status_) && limits.max_bytes > 0 && response.expectedContentLength >= 0 &&
      static_cast<uint64_t>(response.expectedContentLength) > limits.max_bytes) {
    Fail(connection, "the server announces " + std::to_string(response.expectedContentLength) +
                         " bytes, more than the " + std::to_string(limits.max_bytes) + " allowed");
    return;
  }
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
  if (limits.max_bytes > 0 && received_ + length > limits.max_bytes) {
    Fail(connection,
         "the server sends more than the " + std::to_string(limits.max_bytes) + " bytes allowed");
    return;
  }
  received_ += length;
  const size_t piece_limit = static_cast<size_t>(buffer->capacity);
  while (length > 0) {
    size_t piece = std::min(length, piece_limit);
    if (RingBuffer_write(buffer, bytes, static_cast<int32_t>(piece)) < 0) {
      // The reader has gone: nothing more is fetched for nobody.
      platform::SystemLog("Download stopped: its reader takes no more bytes (%s)",
                          answered_by_.c_str());
      failure = "the download was stopped";
      reader_stopped = true;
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
  if (!IsSuccess(status_)) {
    platform::SystemLog("Download failed! Error - HTTP status %ld (%s)", status_,
                        answered_by_.c_str());
    failure = "the server answered with status " + std::to_string(status_);
    if (buffer) RingBuffer_close(buffer);
    returnCode = 1;
    return;
  }
  if (buffer) RingBuffer_close(buffer);
  returnCode = 0;
}

void Downloader::didFailWithError(platform::URLConnection* /*connection*/,
                                  const platform::URLError& error) {
  if (isDone()) return;
  answered_by_ = error.failingURLString;
  Fail(nullptr, error.localizedDescription);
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
    failure = "the text does not form a URL";
    if (buffer) RingBuffer_close(buffer);
    returnCode = 1;
  }
}

int DownloadIntoRingBuffer(const char* url, RingBuffer* buffer, const DownloadLimits& limits,
                           std::string* failure, bool* reader_stopped, long* status) {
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
  if (reader_stopped) *reader_stopped = downloader.reader_stopped;
  if (status) *status = downloader.status();
  return downloader.returnCode == 0 ? 0 : -1;
}
