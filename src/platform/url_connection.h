// URL connections and the per-thread run loop that drives them: the system's URL loading as the
// downloader uses it, here on libcurl.
//
// A connection is started on one thread and belongs to it. Its delegate callbacks are delivered
// on that thread only, and only while the thread runs its RunLoop (runUntil): the thread starts
// the connection and then runs its loop in short slices until the delegate has seen the end.
// Callbacks arrive in this order: didReceiveResponse once for every response, each hop of a
// redirect included, each followed by that response's body in didReceiveData pieces; then
// exactly one of didFinishLoading or didFailWithError. After that nothing more arrives.
//
// Transfers follow redirects (http and https only, at most kURLMaxRedirects hops, and from an
// https request only to https), accept any HTTP status as a normal response (the delegate judges
// it), verify HTTPS servers against the system's trust store, ask for the identity encoding and
// refuse a body that arrives encoded all the same (its size would say nothing of what it decodes
// to), and fail when no byte arrives for the request's timeoutInterval, when
// the whole transfer outlasts its resourceTimeoutInterval, or when fewer bytes than
// minimumBytesPerSecond times minimumRateWindow arrived in the last minimumRateWindow seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// Cache policy 0: the protocol's own rules. No responses are cached here, so any policy behaves
// like this one; the field keeps requests the same shape on every platform.
constexpr int kURLRequestUseProtocolCachePolicy = 0;

constexpr long kURLMaxRedirects = 5;

struct URLRequest {
  std::string url;  // used as given: nothing is escaped
  int cachePolicy = kURLRequestUseProtocolCachePolicy;
  double timeoutInterval = 60.0;  // seconds without any received byte before the transfer fails
  // Seconds the whole transfer may take, redirects included; 0: no limit.
  double resourceTimeoutInterval = 0;
  // The least average rate, over the last minimumRateWindow seconds, once the transfer has run
  // that long; 0 for either: no such rule. Time the delegate spends in a callback (waiting for
  // room in a buffer, say) is the reader's, not the server's, and is not counted.
  double minimumBytesPerSecond = 0;
  double minimumRateWindow = 0;
};

struct URLResponse {
  long statusCode = 0;  // the HTTP status, error statuses included
  std::string url;      // the URL that answered (the current hop of a redirect chain)
  // The body's length as the response declares it (Content-Length); -1 when it declares none.
  // A body is never encoded: a response that says it is fails the transfer.
  long long expectedContentLength = -1;
};

enum class URLErrorCode {
  kTimedOut,                    // no byte for timeoutInterval seconds, longer than the
                                // resourceTimeoutInterval, or slower than the least rate
  kCannotConnect,               // refused or unreachable
  kCannotFindHost,              // the host name does not resolve
  kServerCertificateUntrusted,  // HTTPS server not trusted by the system's store
  kSecureConnectionFailed,      // any other TLS failure
  kUnsupportedURL,              // a scheme other than http or https
  kTooManyRedirects,
  kNetworkConnectionLost,  // the connection ended before the response was complete
  kRefusedResponse,        // a body that arrives encoded, or a redirect from https to http
  kOther,
};

struct URLError {
  URLErrorCode code = URLErrorCode::kOther;
  std::string localizedDescription;  // one human-readable sentence
  std::string failingURLString;      // the URL of the hop that failed
};

class URLConnection;

// Implemented by whoever starts a connection. Every method runs on the starting thread, inside
// RunLoop::runUntil. A callback may block (the transfer waits meanwhile) but must neither run
// the run loop nor destroy the connection. The connection pointer is the one that calls.
class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  virtual void didReceiveResponse(URLConnection* connection, const URLResponse& response) = 0;
  virtual void didReceiveData(URLConnection* connection, const unsigned char* bytes,
                              size_t length) = 0;
  virtual void didFinishLoading(URLConnection* connection) = 0;
  virtual void didFailWithError(URLConnection* connection, const URLError& error) = 0;
};

// True when the text forms a URL: only characters a URL may carry (no blanks, quotes, angle
// brackets, braces, backslashes, controls or non-ASCII bytes), well-formed percent escapes, and
// a form the URL parser accepts, scheme included. Nothing is escaped or repaired. A URL of a
// scheme other than http or https is a URL all the same; its transfer fails (kUnsupportedURL).
// libcurl, which parses it, is loaded on first use; when it cannot be, the system log says so
// once and nothing counts as a URL.
bool IsValidURLString(const std::string& text);

class URLConnection {
 public:
  // Starts the transfer on the calling thread's run loop; the first bytes move on its next
  // runUntil. Returns null when the request's URL does not form a URL (IsValidURLString) or no
  // transfer can be set up; the delegate is then never called. The delegate is not owned and
  // must outlive the connection.
  [[nodiscard]] static std::unique_ptr<URLConnection> start(const URLRequest& request,
                                                            URLConnectionDelegate* delegate);

  // Stops a transfer that is still running; no callback follows. Starting thread only; called
  // from inside one of the delegate's callbacks, the transfer stops as that callback returns.
  ~URLConnection();
  void cancel();

  // True until the final callback has been delivered or the connection was cancelled.
  bool isRunning() const;

  struct Impl;
  URLConnection(const URLConnection&) = delete;
  URLConnection& operator=(const URLConnection&) = delete;

 private:
  explicit URLConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One per thread, made on first use and ended with the thread; a connection must not outlive
// the run loop of its thread. Not thread-safe: each thread uses only its own.
class RunLoop {
 public:
  static RunLoop& current();

  // Moves the data of this thread's running connections and delivers their callbacks until
  // the deadline, then returns. With no running connection it simply waits for the deadline.
  // Must not be called from inside a delegate callback.
  void runUntil(std::chrono::steady_clock::time_point deadline);

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  struct State;

 private:
  RunLoop();
  std::unique_ptr<State> state_;
  friend class URLConnection;
};

// The deadline of one run-loop slice that lasts the given number of seconds from now.
std::chrono::steady_clock::time_point DateFromNow(double seconds);

}  // namespace platform
