#include "platform/url_connection.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/lazy_library.h"
#include "platform/system_log.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The part of libcurl that transfers use. libcurl and its many dependencies are opened on the
// first transfer or URL check rather than at process start: most runs download nothing.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The loaded and initialised library, or null when it cannot be loaded (logged once); then no
// transfer can be set up and no text counts as a URL. Any thread.
const Curl* LoadCurl() {
  static Curl curl;
  static bool usable = false;
  static std::once_flag once;
  std::call_once(once, [] {
    LazyLibrary library("libcurl.so.4");
    library.bind(&curl.global_init, "curl_global_init");
    library.bind(&curl.easy_init, "curl_easy_init");
    library.bind(&curl.easy_setopt, "curl_easy_setopt");
    library.bind(&curl.easy_getinfo, "curl_easy_getinfo");
    library.bind(&curl.easy_strerror, "curl_easy_strerror");
    library.bind(&curl.easy_cleanup, "curl_easy_cleanup");
    library.bind(&curl.multi_init, "curl_multi_init");
    library.bind(&curl.multi_add_handle, "curl_multi_add_handle");
    library.bind(&curl.multi_remove_handle, "curl_multi_remove_handle");
    library.bind(&curl.multi_perform, "curl_multi_perform");
    library.bind(&curl.multi_info_read, "curl_multi_info_read");
    library.bind(&curl.multi_poll, "curl_multi_poll");
    library.bind(&curl.multi_cleanup, "curl_multi_cleanup");
    library.bind(&curl.url, "curl_url");
    library.bind(&curl.url_set, "curl_url_set");
    library.bind(&curl.url_cleanup, "curl_url_cleanup");
    library.bind(&curl.slist_append, "curl_slist_append");
    library.bind(&curl.slist_free_all, "curl_slist_free_all");
    if (!library.finish("nothing can be downloaded")) return;
    // Global set-up is not thread-safe in every libcurl; call_once makes it so here.
    CURLcode result = curl.global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
      SystemLog("Cannot initialise libcurl: %s; nothing can be downloaded",
                curl.easy_strerror(result));
      return;
    }
    usable = true;
  });
  return usable ? &curl : nullptr;
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsURLCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr;
}

URLErrorCode ErrorCodeFor(CURLcode result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return URLErrorCode::kTimedOut;
    case CURLE_COULDNT_CONNECT:
      return URLErrorCode::kCannotConnect;
    case CURLE_COULDNT_RESOLVE_HOST:
      return URLErrorCode::kCannotFindHost;
    case CURLE_PEER_FAILED_VERIFICATION:
      return URLErrorCode::kServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
      return URLErrorCode::kSecureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return URLErrorCode::kUnsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS:
      return URLErrorCode::kTooManyRedirects;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return URLErrorCode::kNetworkConnectionLost;
    default:
      return URLErrorCode::kOther;
  }
}

// Whether the header line "Name: value\r\n" is name's (in any case), with its value.
[[nodiscard]] bool HeaderValue(const std::string& line, const char* name, std::string* value) {
  size_t n = strlen(name);
  if (line.size() <= n || line[n] != ':' || strncasecmp(line.c_str(), name, n) != 0) return false;
  size_t from = line.find_first_not_of(" \t", n + 1);
  size_t to = line.find_last_not_of(" \t\r\n");
  *value = from == std::string::npos || to < from ? "" : line.substr(from, to - from + 1);
  return true;
}

struct EasyCleanup {
  const Curl* curl;
  void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};

struct SlistCleanup {
  const Curl* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// A coding other than the identity (a chunked transfer is the identity of its content).
bool IsEncoding(const std::string& value, bool transfer) {
  std::string rest = value;
  size_t at = 0;
  while ((at = rest.find_first_not_of(" \t,")) != std::string::npos) {
    size_t end = rest.find_first_of(" \t,", at);
    std::string coding = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (strcasecmp(coding.c_str(), "identity") != 0 &&
        !(transfer && strcasecmp(coding.c_str(), "chunked") == 0)) {
      return true;
    }
    if (end == std::string::npos) break;
    rest = rest.substr(end);
  }
  return false;
}

}  // namespace

struct RunLoop::State {
  const Curl* curl = nullptr;  // null when libcurl cannot be loaded; multi is null then too
  CURLM* multi = nullptr;
  std::vector<URLConnection::Impl*> running;
};

struct URLConnection::Impl {
  URLConnection* outer = nullptr;
  URLConnectionDelegate* delegate = nullptr;
  RunLoop::State* loop = nullptr;
  const Curl* curl = nullptr;
  std::unique_ptr<CURL, EasyCleanup> easy{nullptr, EasyCleanup{nullptr}};
  std::unique_ptr<curl_slist, SlistCleanup> headers{nullptr, SlistCleanup{nullptr}};
  bool secure = false;  // the request is https: every hop must be
  char error[CURL_ERROR_SIZE] = {};
  std::chrono::duration<double> idle_limit{60.0};
  std::chrono::duration<double> total_limit{0};  // zero: none
  double least_rate = 0;                         // bytes a second; zero: no rate rule
  std::chrono::duration<double> rate_window{0};
  Clock::time_point started;
  Clock::time_point last_activity;
  // Time spent inside the delegate's body callbacks: the reader's, not the server's.
  Clock::duration in_delegate{0};
  uint64_t received = 0;
  // (transfer time, bytes received) a few times a second, reaching back one rate window.
  std::deque<std::pair<Clock::duration, uint64_t>> samples;
  bool running = false;
  bool in_callback = false;
  bool cancel_requested = false;  // by the delegate, inside a callback
  // Header lines arrive one by one; a response is announced once its header block is complete,
  // so that its status is known and 1xx interim answers can be passed over.
  bool in_header_block = false;
  long pending_status = 0;
  long long pending_length = -1;
  std::string pending_encoding;  // a Content-Encoding or Transfer-Encoding that is not identity
  std::string pending_location;
  // Why the transfer was refused from inside a header callback (an encoded body, a redirect to
  // plain HTTP); it fails with this description once libcurl has stopped.
  std::string refused;

  // The transfer's own time: since it started, less what the delegate took.
  Clock::duration TransferTime(Clock::time_point now) const { return now - started - in_delegate; }

  void Sample(Clock::time_point now) {
    Clock::duration t = TransferTime(now);
    if (samples.empty() || t - samples.back().first >= std::chrono::milliseconds(250)) {
      samples.emplace_back(t, received);
    }
    auto window = std::chrono::duration_cast<Clock::duration>(rate_window);
    // Keep one sample at or before the start of the window.
    while (samples.size() > 1 && samples[1].first <= t - window) samples.pop_front();
  }

  // Why the transfer must stop now (a rule broken), or the empty text.
  std::string BrokenLimit(Clock::time_point now) {
    char text[160] = "";
    if (total_limit.count() > 0 && now - started >= total_limit) {
      snprintf(text, sizeof text, "The download stopped: it took longer than %g s",
               total_limit.count());
    } else if (least_rate > 0 && rate_window.count() > 0) {
      Sample(now);
      Clock::duration t = TransferTime(now);
      auto window = std::chrono::duration_cast<Clock::duration>(rate_window);
      if (t >= window && samples.front().first <= t - window) {
        uint64_t in_window = received - samples.front().second;
        if (static_cast<double>(in_window) < least_rate * rate_window.count()) {
          snprintf(text, sizeof text,
                   "The download stopped: %llu bytes in the last %g s, fewer than %g a second",
                   static_cast<unsigned long long>(in_window), rate_window.count(), least_rate);
        }
      }
    }
    return text;
  }

  std::string CurrentURL() {
    char* url = nullptr;
    curl->easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : "";
  }

  // Takes the transfer off the run loop; no callback can follow.
  void Detach() {
    if (!running) return;
    running = false;
    curl->multi_remove_handle(loop->multi, easy.get());
    auto& list = loop->running;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }

  void Fail(URLErrorCode code, std::string description) {
    if (cancel_requested) {
      Detach();
      return;
    }
    URLError failure;
    failure.code = code;
    failure.localizedDescription = std::move(description);
    failure.failingURLString = CurrentURL();
    Detach();
    delegate->didFailWithError(outer, failure);
  }

  void Finish(CURLcode result) {
    if (cancel_requested) {
      Detach();
      return;
    }
    if (!refused.empty()) {
      Fail(URLErrorCode::kRefusedResponse, refused);
      return;
    }
    if (result == CURLE_OK) {
      Detach();
      delegate->didFinishLoading(outer);
      return;
    }
    std::string description = error[0] ? error : curl->easy_strerror(result);
    Fail(ErrorCodeFor(result), description);
  }

  // Judges a complete header block: only the identity of a body is taken (a body that arrives
  // encoded would decode to any size, unseen by every bound), and an https request never
  // follows a redirect to plain HTTP. Empty when the response may go on.
  std::string Refusal() const {
    if (!pending_encoding.empty() && pending_status >= 200 && pending_status <= 299) {
      return "The server sends the body encoded (" + pending_encoding +
             "); only the identity encoding is accepted";
    }
    if (secure && pending_status >= 300 && pending_status <= 399 &&
        StartsWithNoCase(pending_location, "http:")) {
      return "The server redirects from https to plain http (" + pending_location + "); refused";
    }
    return "";
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t length = size * count;
    std::string line(data, length);
    std::string value;
    if (line.compare(0, 5, "HTTP/") == 0) {
      size_t space = line.find(' ');
      self->pending_status =
          space == std::string::npos ? 0 : std::strtol(&line[space + 1], nullptr, 10);
      self->pending_length = -1;
      self->pending_encoding.clear();
      self->pending_location.clear();
      self->in_header_block = true;
    } else if (self->in_header_block && (line == "\r\n" || line == "\n")) {
      self->in_header_block = false;
      self->refused = self->Refusal();
      if (!self->refused.empty()) return 0;  // libcurl stops; Finish reports why
      if (self->pending_status >= 200 || self->pending_status < 100) {
        URLResponse response;
        response.statusCode = self->pending_status;
        response.url = self->CurrentURL();
        response.expectedContentLength = self->pending_length;
        self->in_callback = true;
        self->delegate->didReceiveResponse(self->outer, response);
        self->in_callback = false;
      }
    } else if (self->in_header_block && HeaderValue(line, "Content-Length", &value)) {
      char* end = nullptr;
      long long length = std::strtoll(value.c_str(), &end, 10);
      self->pending_length = end && *end == '\0' && !value.empty() && length >= 0 ? length : -1;
    } else if (self->in_header_block && (HeaderValue(line, "Content-Encoding", &value) ||
                                         HeaderValue(line, "Transfer-Encoding", &value))) {
      if (IsEncoding(value, StartsWithNoCase(line, "Transfer-Encoding"))) {
        self->pending_encoding = value;
      }
    } else if (self->in_header_block && HeaderValue(line, "Location", &value)) {
      self->pending_location = value;
    }
    self->last_activity = Clock::now();
    // A count other than the length given aborts the transfer.
    return self->cancel_requested ? 0 : length;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t length = size * count;
    Clock::time_point before = Clock::now();
    self->received += length;
    self->in_callback = true;
    self->delegate->didReceiveData(self->outer, reinterpret_cast<const unsigned char*>(data),
                                   length);
    self->in_callback = false;
    // The time the delegate spent waiting for room is ours, not the server's silence.
    self->last_activity = Clock::now();
    self->in_delegate += self->last_activity - before;
    return self->cancel_requested ? 0 : length;
  }
};

bool IsValidURLString(const std::string& text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      if (!IsHexDigit(static_cast<unsigned char>(text[i + 1])) ||
          !IsHexDigit(static_cast<unsigned char>(text[i + 2])))
        return false;
      i += 2;
    } else if (!IsURLCharacter(c)) {
      return false;
    }
  }
  const Curl* curl = LoadCurl();
  if (!curl) return false;
  CURLU* parsed = curl->url();
  if (!parsed) return false;
  CURLUcode rc = curl->url_set(parsed, CURLUPART_URL, text.c_str(), 0);
  curl->url_cleanup(parsed);
  return rc == CURLUE_OK;
}

URLConnection::URLConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->outer = this;
}

URLConnection::~URLConnection() {
  cancel();
}

void URLConnection::cancel() {
  // libcurl must not lose a transfer from inside its own callback: it is stopped by the
  // callback's return value instead, and taken off the loop when libcurl reports its end.
  if (impl_->in_callback) {
    impl_->cancel_requested = true;
    return;
  }
  impl_->Detach();
}

bool URLConnection::isRunning() const {
  return impl_->running;
}

std::unique_ptr<URLConnection> URLConnection::start(const URLRequest& request,
                                                    URLConnectionDelegate* delegate) {
  if (!delegate || !IsValidURLString(request.url)) return nullptr;
  RunLoop::State* loop = RunLoop::current().state_.get();
  if (!loop->multi) return nullptr;

  const Curl& curl = *loop->curl;
  auto impl = std::make_unique<Impl>();
  impl->delegate = delegate;
  impl->loop = loop;
  impl->curl = &curl;
  impl->easy = std::unique_ptr<CURL, EasyCleanup>(curl.easy_init(), EasyCleanup{&curl});
  if (!impl->easy) return nullptr;
  impl->idle_limit = std::chrono::duration<double>(request.timeoutInterval);
  impl->total_limit = std::chrono::duration<double>(std::max(request.resourceTimeoutInterval, 0.0));
  if (request.minimumBytesPerSecond > 0 && request.minimumRateWindow > 0) {
    impl->least_rate = request.minimumBytesPerSecond;
    impl->rate_window = std::chrono::duration<double>(request.minimumRateWindow);
  }

  CURL* easy = impl->easy.get();
  impl->secure = StartsWithNoCase(request.url, "https:");
  // The body's bytes are the content as the server holds it: asked for in the identity encoding
  // and never decoded on the way in, so what the bounds count is what is written.
  impl->headers = std::unique_ptr<curl_slist, SlistCleanup>(
      curl.slist_append(nullptr, "Accept-Encoding: identity"), SlistCleanup{&curl});
  bool ok = static_cast<bool>(impl->headers);
  ok = ok && curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  // Only web URLs: a redirect must never turn a download into a read of a local file, nor an
  // https request into one anybody on the way may answer.
  ok = ok && curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                              impl->secure ? "https" : "http,https") == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_MAXREDIRS, kURLMaxRedirects) == CURLE_OK;
  // Stage threads run with signals blocked; libcurl must not rely on SIGALRM or SIGPIPE.
  ok = ok && curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_HTTPHEADER, impl->headers.get()) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_HTTP_TRANSFER_DECODING, 1L) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_USERAGENT, "Quillon") == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, impl->error) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_HEADERDATA, impl.get()) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_WRITEDATA, impl.get()) == CURLE_OK;
  ok = ok && curl.easy_setopt(easy, CURLOPT_PRIVATE, impl.get()) == CURLE_OK;
  if (!ok) return nullptr;
  if (curl.multi_add_handle(loop->multi, easy) != CURLM_OK) return nullptr;

  impl->running = true;
  impl->started = impl->last_activity = Clock::now();
  impl->samples.emplace_back(Clock::duration::zero(), 0);
  loop->running.push_back(impl.get());
  return std::unique_ptr<URLConnection>(new URLConnection(std::move(impl)));
}

RunLoop::RunLoop() : state_(std::make_unique<State>()) {
  state_->curl = LoadCurl();
  if (state_->curl) state_->multi = state_->curl->multi_init();
}

RunLoop::~RunLoop() {
  if (state_->multi) state_->curl->multi_cleanup(state_->multi);
}

RunLoop& RunLoop::current() {
  thread_local RunLoop loop;
  return loop;
}

void RunLoop::runUntil(Clock::time_point deadline) {
  State& state = *state_;
  const Curl* curl = state.curl;
  for (;;) {
    if (state.running.empty()) {
      std::this_thread::sleep_until(deadline);
      return;
    }
    int still_running = 0;
    curl->multi_perform(state.multi, &still_running);

    std::vector<std::pair<URLConnection::Impl*, CURLcode>> ended;
    int queued = 0;
    while (CURLMsg* message = curl->multi_info_read(state.multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* owner = nullptr;
      curl->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      ended.emplace_back(reinterpret_cast<URLConnection::Impl*>(owner), message->data.result);
    }
    for (auto& [impl, result] : ended) impl->Finish(result);

    Clock::time_point now = Clock::now();
    Clock::time_point wake = deadline;
    std::vector<std::pair<URLConnection::Impl*, std::string>> stopped;
    for (URLConnection::Impl* impl : state.running) {
      auto limit =
          impl->last_activity + std::chrono::duration_cast<Clock::duration>(impl->idle_limit);
      std::string broken = impl->BrokenLimit(now);
      if (now >= limit) {
        char description[128];
        snprintf(description, sizeof description, "The request timed out: no data for %g seconds",
                 impl->idle_limit.count());
        stopped.emplace_back(impl, description);
      } else if (!broken.empty()) {
        stopped.emplace_back(impl, broken);
      } else {
        wake = std::min(wake, limit);
        // The other rules are looked at again within a quarter of a second.
        if (impl->total_limit.count() > 0 || impl->least_rate > 0) {
          wake = std::min(wake, now + std::chrono::milliseconds(250));
        }
      }
    }
    for (auto& [impl, description] : stopped) impl->Fail(URLErrorCode::kTimedOut, description);

    now = Clock::now();
    if (now >= deadline) return;
    if (state.running.empty()) continue;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    curl->multi_poll(state.multi, nullptr, 0, static_cast<int>(std::max<long long>(wait, 0)),
                     nullptr);
  }
}

}  // namespace platform
