// The HTTP downloader: fetches one URL and streams the response body into a RingBuffer while it
// arrives. A Downloader is the delegate of one URL connection; the stage thread that starts it
// runs its own run loop in 0.1 s slices, and the connection's callbacks arrive between slices.
// A full ring buffer blocks the callback that writes into it and so holds back the transfer.
//
// Every new response, each hop of a redirect included, starts the buffer afresh, so only the
// final body remains, and announces on the buffer the length its Content-Length declares
// (RingBuffer_announce), so the reader can hold the stream to it. Only a 2xx answer is content:
// the body of any other is dropped, and a transfer whose final answer is not 2xx has failed (an
// error page never passes for a version file or an archive). No data for 10 seconds, a transfer
// beyond its limits (DownloadLimits), a refused connection, an untrusted certificate or a URL
// that does not parse end the transfer as failed, and so does a reader that stops taking the
// bytes: nothing is fetched for nobody. The lines of this module go to the system log only,
// never to the run's log file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/url_connection.h"
#include "stream/ring_buffer.h"

// Seconds without a received byte after which a transfer fails.
constexpr double kDownloadTimeoutSeconds = 10.0;
// Length of one run-loop slice while a transfer runs.
constexpr double kDownloadSliceSeconds = 0.1;

// How long a transfer may take, besides the idle time-out: a time for the whole transfer, and a
// least average rate over a window of time (so a slow link still works, but a server that
// trickles a byte every few seconds does not hold a run for ever); and how much it may bring. Zero:
// no such rule.
struct DownloadLimits {
  double idle_seconds = kDownloadTimeoutSeconds;
  double total_seconds = 0;
  double least_bytes_per_second = 0;
  double rate_window_seconds = 0;
  // The most body bytes: a response that announces more fails at once, and so does a body that
  // brings more.
  uint64_t max_bytes = 0;
};

// The most an archive download ever brings when nothing signed says how long it is, and the most
// its archive stream may then decode to (beside the rule of stream/limits.h, which bounds it by
// what arrived): what an unverified download may cost the disk.
constexpr uint64_t kMaxUnverifiedDownloadBytes = 1ull << 30;
constexpr uint64_t kMaxUnverifiedArchiveStreamBytes = 2ull << 30;

// Small files (the JRE version file): 30 s in all.
constexpr DownloadLimits kVersionFileDownloadLimits{kDownloadTimeoutSeconds, 30, 0, 0, 0};
// Archives: at least 4 KiB a second on average over any 60 s, and kMaxUnverifiedDownloadBytes.
constexpr DownloadLimits kArchiveDownloadLimits{kDownloadTimeoutSeconds, 0, 4096, 60,
                                                kMaxUnverifiedDownloadBytes};

// One transfer's delegate. It belongs to the thread that starts it; every member function runs
// there. The buffer is not owned: it must outlive the transfer.
class Downloader : public platform::URLConnectionDelegate {
 public:
  // -1 while a transfer runs (and before one starts), 0 once it finished, 1 once it failed.
  int32_t returnCode = -1;
  // Receives the response body; closed when the transfer ends either way.
  RingBuffer* buffer = nullptr;
  // Why the transfer failed, in words a person can read ("Couldn't connect to server", "the
  // server answered with status 404", a broken limit); empty while it has not.
  std::string failure;
  // The transfer failed because its reader stopped taking the bytes, not by the server's doing.
  bool reader_stopped = false;
  // The limits of the next transfer.
  DownloadLimits limits;

  // A response begins: whatever the buffer still holds from an earlier one is discarded, and
  // the body's declared length is announced on the buffer (nothing for an answer other than
  // 2xx, whose body is dropped). A 2xx answer that announces more than limits.max_bytes fails
  // the transfer at once.
  void didReceiveResponse(platform::URLConnection* connection,
                          const platform::URLResponse& response) override;

  void setBuffer(RingBuffer* ring_buffer);

  // Writes the bytes of a 2xx answer in pieces of at most the buffer's capacity, each waiting
  // for room. Once the reading side has closed the buffer, the transfer has failed ("Download
  // stopped ..." in the system log, buffer closed, returnCode 1, reader_stopped) and the rest is
  // dropped; so has a body that brings more than limits.max_bytes (nothing past it is written).
  void didReceiveData(platform::URLConnection* connection, const unsigned char* bytes,
                      size_t length) override;

  // Closes the buffer; returnCode 0 when the final answer was 2xx, else 1 (logged as a failed
  // download with its status).
  void didFinishLoading(platform::URLConnection* connection) override;

  // Logs "Download failed! Error - <description> (<failing URL>)", closes the buffer;
  // returnCode 1.
  void didFailWithError(platform::URLConnection* connection,
                        const platform::URLError& error) override;

  bool isDone() const { return returnCode != -1; }

  // The HTTP status of the latest response; 0 while none has come (a server that could not be
  // reached never gives one).
  long status() const { return status_; }

  // Starts the transfer of fromURL on the calling thread's run loop (used unchanged; within
  // limits). When the text does not form a URL or no connection can be made, the buffer is
  // closed and returnCode is 1 at once.
  void startDownloadingURL(const std::string& fromURL);

 private:
  // Ends the transfer as failed: the system log's line, the buffer closed, the connection
  // stopped (when given).
  void Fail(platform::URLConnection* connection, const std::string& why);

  std::unique_ptr<platform::URLConnection> connection_;
  long status_ = 0;  // of the latest response
  std::string answered_by_;
  uint64_t received_ = 0;  // body bytes of the latest 2xx response
};

// Downloads url into buffer within limits and blocks until the transfer has ended: 0 when it
// finished with a 2xx answer, -1 when it failed (*failure, when given, says why, and
// *reader_stopped whether it was because the reader stopped taking the bytes). *status, when
// given, gets the final answer's HTTP status (0 when no server answered). The buffer is closed in
// both cases. Runs the calling thread's run loop, so call it from a thread of its own
// (a pipeline stage thread), never from one whose run loop serves something else.
[[nodiscard]] int DownloadIntoRingBuffer(const char* url, RingBuffer* buffer,
                                         const DownloadLimits& limits = DownloadLimits(),
                                         std::string* failure = nullptr,
                                         bool* reader_stopped = nullptr, long* status = nullptr);
