// ctest-labels: tsan
// The downloader against real servers on 127.0.0.1 (nginx, HTTP and HTTPS), and its delegate
// callbacks driven directly where a server cannot force the case (one huge callback, a reader
// that has gone away). In the thread-sanitizer run: each transfer runs on a stage thread while
// another thread drains its ring buffer.
#include "stream/downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/url_connection.h"
#include "stream/pipeline.h"
#include "support/archive_fixtures.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/scripted_server.h"

namespace {

using testsupport::Drain;
using testsupport::HttpServer;
using testsupport::HttpServerOptions;
using testsupport::RandomBytes;
using testsupport::TempDir;
using testsupport::WriteFile;

struct Fetched {
  int result = 99;
  std::string body;
  std::string system_log;
  double seconds = 0;
};

// DownloadIntoRingBuffer on a stage thread of its own, drained by another, the way a pipeline
// uses it. A transfer stuck for 30 s is a failure; the buffer is then closed to end it.
Fetched Fetch(const std::string& url, int32_t capacity = 102400) {
  RingBufferPtr buffer(RingBuffer_create(7, capacity));
  Fetched fetched;
  testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  std::promise<void> ended;
  StageThread stage;
  EXPECT_TRUE(stage.start([&] {
    fetched.result = DownloadIntoRingBuffer(url.c_str(), buffer.get());
    ended.set_value();
  }));
  auto body = std::async(std::launch::async, [&] { return Drain(buffer.get(), 4096); });
  if (ended.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the download of " << url << " is stuck";
    RingBuffer_close(buffer.get());
  }
  stage.join();
  fetched.body = body.get();
  fetched.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fetched.system_log = testing::internal::GetCapturedStderr();
  return fetched;
}

class DownloaderServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    www_ = new TempDir("qwww");
    WriteFile(*www_ / "small.txt", "version=17\n");
    WriteFile(*www_ / "final.bin", RandomBytes(300000, 1));
    WriteFile(*www_ / "404.html", "<html><body>No such build here</body></html>\n");
    HttpServerOptions options;
    options.root = www_->path();
    options.not_found_page = "/404.html";
    options.redirects = {{"/moved", "/moved-again", 301}, {"/moved-again", "/final.bin", 302}};
    http_ = new HttpServer(options);
    options.https = true;
    options.redirects.clear();
    https_ = new HttpServer(options);
  }
  static void TearDownTestSuite() {
    delete https_;
    delete http_;
    delete www_;
  }
  static TempDir* www_;
  static HttpServer* http_;
  static HttpServer* https_;
};
TempDir* DownloaderServer::www_ = nullptr;
HttpServer* DownloaderServer::http_ = nullptr;
HttpServer* DownloaderServer::https_ = nullptr;

// Bodies of 2xx answers arrive as content, through any chain of redirects.
TEST_F(DownloaderServer, BodiesArriveWhole) {
  struct Case {
    const char* name;
    std::string path;
    std::string file;  // what the body must equal
    int32_t capacity;
  } cases[] = {
      {"small file", "/small.txt", "small.txt", 102400},
      {"body many times the buffer", "/final.bin", "final.bin", 4096},
      {"redirect chain leaves only the final body", "/moved", "final.bin", 102400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fetched fetched = Fetch(http_->url(c.path), c.capacity);
    EXPECT_EQ(fetched.result, 0);
    std::string expected = testsupport::ReadFile(*www_ / c.file);
    ASSERT_EQ(fetched.body.size(), expected.size());
    EXPECT_TRUE(fetched.body == expected);
    EXPECT_NE(fetched.system_log.find("Converted URL: " + http_->url(c.path) + "\n"),
              std::string::npos)
        << fetched.system_log;
    EXPECT_NE(fetched.system_log.find("Starting download from = " + http_->url(c.path) + "\n"),
              std::string::npos)
        << fetched.system_log;
    EXPECT_EQ(fetched.system_log.find("Download failed!"), std::string::npos);
  }
}

// Every failure: -1, the reader sees the end of data, and (for a started transfer) the failure
// line with the failing URL. An answer other than 2xx is a failure, and its page never reaches
// the reader.
TEST_F(DownloaderServer, FailuresCloseTheBufferAndReturnMinusOne) {
  testsupport::RefusingPort refusing;
  testsupport::ScriptedServer scripted({{"/busy", testsupport::WholeBody("Unavailable", 503)},
                                        {"/error", testsupport::WholeBody("oops", 500)}});
  struct Case {
    const char* name;
    std::string url;
    bool logs_failure;
  } cases[] = {
      {"404 page", http_->url("/no-such-file"), true},
      {"503 Unavailable", scripted.url("/busy"), true},
      {"500 with a body", scripted.url("/error"), true},
      {"connection refused", refusing.url("/small.txt"), true},
      {"self-signed certificate", https_->url("/small.txt"), true},
      {"blank in the URL", http_->url("/small file.txt"), false},
      {"not a URL at all", "version file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fetched fetched = Fetch(c.url);
    EXPECT_EQ(fetched.result, -1);
    EXPECT_EQ(fetched.body, "");
    EXPECT_LT(fetched.seconds, 5.0);
    std::string line = "Download failed! Error - ";
    size_t at = fetched.system_log.find(line);
    if (c.logs_failure) {
      ASSERT_NE(at, std::string::npos) << fetched.system_log;
      EXPECT_NE(fetched.system_log.find(" (" + c.url + ")", at), std::string::npos)
          << fetched.system_log;
    } else {
      EXPECT_EQ(at, std::string::npos) << fetched.system_log;
    }
  }
}

// Records what a connection delivers, and on which thread.
class Recorder : public platform::URLConnectionDelegate {
 public:
  struct Event {
    std::string what;
    std::thread::id thread;
  };
  std::vector<Event> events;
  std::vector<long> statuses;
  std::vector<long long> lengths;
  std::string body;
  platform::URLError error;
  bool ended = false;
  int first_sleep_ms = 0;  // in the first data callback: a reader held up

  void didReceiveResponse(platform::URLConnection*, const platform::URLResponse& r) override {
    Note("response");
    statuses.push_back(r.statusCode);
    lengths.push_back(r.expectedContentLength);
    body.clear();
  }
  void didReceiveData(platform::URLConnection*, const unsigned char* bytes, size_t n) override {
    Note("data");
    body.append(reinterpret_cast<const char*>(bytes), n);
    if (first_sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(first_sleep_ms));
    first_sleep_ms = 0;
  }
  void didFinishLoading(platform::URLConnection*) override {
    Note("finish");
    ended = true;
  }
  void didFailWithError(platform::URLConnection*, const platform::URLError& e) override {
    Note("fail");
    error = e;
    ended = true;
  }

 private:
  void Note(const char* what) { events.push_back({what, std::this_thread::get_id()}); }
};

// Runs one connection to its end on a fresh thread; returns that thread's id.
std::thread::id RunConnection(const std::string& url, Recorder* recorder,
                              platform::URLRequest request = {}) {
  std::thread::id runner;
  if (request.timeoutInterval == platform::URLRequest().timeoutInterval) {
    request.timeoutInterval = 10;
  }
  request.url = url;
  std::thread thread([&] {
    runner = std::this_thread::get_id();
    auto connection = platform::URLConnection::start(request, recorder);
    ASSERT_NE(connection, nullptr);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!recorder->ended && std::chrono::steady_clock::now() < give_up) {
      platform::RunLoop::current().runUntil(platform::DateFromNow(0.1));
    }
    EXPECT_FALSE(connection->isRunning());
  });
  thread.join();
  return runner;
}

TEST_F(DownloaderServer, ConnectionAnnouncesEveryHopOnTheStartingThread) {
  Recorder recorder;
  std::thread::id runner = RunConnection(http_->url("/moved"), &recorder);
  EXPECT_EQ(recorder.statuses, (std::vector<long>{301, 302, 200}));
  ASSERT_EQ(recorder.lengths.size(), 3u);
  EXPECT_EQ(recorder.lengths.back(), 300000) << "the final answer's Content-Length";
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back().what, "finish");
  for (const auto& event : recorder.events) EXPECT_EQ(event.thread, runner) << event.what;
  EXPECT_TRUE(recorder.body == testsupport::ReadFile(*www_ / "final.bin"));
}

TEST_F(DownloaderServer, ConnectionFailureNamesItsCause) {
  testsupport::RefusingPort refusing;
  struct Case {
    const char* name;
    std::string url;
    platform::URLErrorCode code;
  } cases[] = {
      {"refused", refusing.url("/x"), platform::URLErrorCode::kCannotConnect},
      {"untrusted certificate", https_->url("/small.txt"),
       platform::URLErrorCode::kServerCertificateUntrusted},
      {"local file", "file:///etc/hostname", platform::URLErrorCode::kUnsupportedURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    RunConnection(c.url, &recorder);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().what, "fail");
    EXPECT_EQ(static_cast<int>(recorder.error.code), static_cast<int>(c.code))
        << recorder.error.localizedDescription;
    EXPECT_EQ(recorder.error.failingURLString, c.url);
    EXPECT_FALSE(recorder.error.localizedDescription.empty());
    EXPECT_EQ(recorder.body, "");
  }
}

// A redirect chain is followed for kURLMaxRedirects hops and no further.
TEST(URLConnectionRedirects, AtMostFiveHops) {
  TempDir www("qwww");
  WriteFile(www / "end.txt", "the end");
  HttpServerOptions options;
  options.root = www.path();
  for (int hop = 1; hop <= 6; ++hop) {
    options.redirects.push_back(
        {"/r" + std::to_string(hop), hop < 6 ? "/r" + std::to_string(hop + 1) : "/end.txt", 302});
  }
  HttpServer server(options);
  struct Case {
    const char* path;
    bool follows;
  } cases[] = {{"/r2", true}, {"/r1", false}};
  static_assert(platform::kURLMaxRedirects == 5, "the chains above are made for five hops");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Recorder recorder;
    RunConnection(server.url(c.path), &recorder);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().what, c.follows ? "finish" : "fail");
    if (c.follows) {
      EXPECT_EQ(recorder.body, "the end");
    } else {
      EXPECT_EQ(static_cast<int>(recorder.error.code),
                static_cast<int>(platform::URLErrorCode::kTooManyRedirects));
    }
  }
}

// The limits of a transfer besides the idle time-out, on a scale of seconds (the wrapper's are
// 30 s for a version file and 4 KiB/s over 60 s for an archive): a transfer that outlasts its
// time fails, and so does one slower than the least rate over the window, while a server that
// keeps within the idle time-out by a trickle is caught by the other two. Time the reader
// spends in its callbacks is not the server's.
TEST(URLConnectionLimits, DeadlineAndLeastRateEndTransfersThatIdlingCannot) {
  const std::string kilobyte(1024, 'k');
  testsupport::ScriptedAnswer paced;  // 40 KiB, a piece each 50 ms: about 20 KB/s for 2 s
  paced.content_length = 40 * kilobyte.size();
  for (int i = 0; i < 40; ++i) paced.pieces.push_back({kilobyte, 50});
  testsupport::ScriptedServer server({
      {"/trickle", testsupport::Endless("t", "t", 300)},          // 3 bytes a second, for ever
      {"/fast-endless", testsupport::Endless("f", kilobyte, 5)},  // about 200 KB/s, for ever
      {"/paced", paced},
  });
  struct Case {
    const char* name;
    std::string path;
    double total, rate, window;
    int first_sleep_ms;
    bool fails;
    const char* cause;         // in the failure's description
    double at_least, at_most;  // seconds to the end
  } cases[] = {
      {"trickle within the idle time-out, deadline", "/trickle", 1.5, 0, 0, 0, true,
       "The download stopped: it took longer than 1.5 s", 1.4, 3.5},
      {"trickle, least rate", "/trickle", 0, 100, 1.0, 0, true,
       "bytes in the last 1 s, fewer than 100 a second", 0.9, 3.0},
      {"fast for ever, deadline and not the rate", "/fast-endless", 1.0, 100, 0.5, 0, true,
       "The download stopped: it took longer than 1 s", 0.9, 3.0},
      // Held up for longer than the window by its own reader, the transfer is not too slow.
      {"server on time, reader held up", "/paced", 0, 4096, 0.5, 1200, false, "", 1.9, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.first_sleep_ms = c.first_sleep_ms;
    platform::URLRequest request;
    request.timeoutInterval = 0.8;  // every trickle above comes sooner
    request.resourceTimeoutInterval = c.total;
    request.minimumBytesPerSecond = c.rate;
    request.minimumRateWindow = c.window;
    auto started = std::chrono::steady_clock::now();
    RunConnection(server.url(c.path), &recorder, request);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().what, c.fails ? "fail" : "finish");
    EXPECT_GE(seconds, c.at_least);
    EXPECT_LE(seconds, c.at_most);
    if (c.fails) {
      EXPECT_EQ(static_cast<int>(recorder.error.code),
                static_cast<int>(platform::URLErrorCode::kTimedOut));
      EXPECT_NE(recorder.error.localizedDescription.find(c.cause), std::string::npos)
          << recorder.error.localizedDescription;
    } else {
      EXPECT_EQ(recorder.body.size(), 40 * kilobyte.size());
    }
  }
}

TEST(URLString, OnlyWellFormedTextIsAURL) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"http://127.0.0.1:8080/jre/version.txt", true},
      {"https://updates.example.test/a%20b?x=1&y=2#top", true},
      {"http://[::1]:80/", true},
      {"http://127.0.0.1/a b", false},
      {"http://127.0.0.1/a\tb", false},
      {"http://127.0.0.1/\"quoted\"", false},
      {"http://127.0.0.1/<tag>", false},
      {"http://127.0.0.1/%zz", false},
      {"http://127.0.0.1/%4", false},
      {"http://127.0.0.1/caf\xc3\xa9", false},
      {"127.0.0.1/no-scheme", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsValidURLString(c.text), c.valid) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// The delegate on its own: a reader thread drains while the callbacks are called directly.

// Calls body on another thread and fails (instead of hanging) when it has not returned within
// the limit; the buffer is then closed so that a blocked write comes back.
void ReturnsWithin(double seconds, RingBuffer* buffer, std::function<void()> body) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << "the callback did not return";
    RingBuffer_close(buffer);
  }
  done.wait();
}

TEST(DownloaderDelegate, BodyLargerThanTheBufferIsWrittenPieceByPiece) {
  const std::string body = RandomBytes(10000, 2);
  struct Case {
    const char* name;
    size_t call_size;
  } cases[] = {{"whole body in one call", body.size()}, {"one byte per call", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RingBufferPtr buffer(RingBuffer_create(1, 64));
    Downloader downloader;
    downloader.setBuffer(buffer.get());
    std::string received;
    std::thread reader([&] { received = Drain(buffer.get(), 4096); });
    ReturnsWithin(10, buffer.get(), [&] {
      downloader.didReceiveResponse(nullptr, {200, "http://127.0.0.1/x", -1});
      for (size_t at = 0; at < body.size(); at += c.call_size) {
        downloader.didReceiveData(nullptr, reinterpret_cast<const unsigned char*>(body.data()) + at,
                                  std::min(c.call_size, body.size() - at));
      }
      downloader.didFinishLoading(nullptr);
    });
    reader.join();
    EXPECT_EQ(downloader.returnCode, 0);
    EXPECT_TRUE(downloader.isDone());
    EXPECT_TRUE(received == body);
  }
}

TEST(DownloaderDelegate, NewResponseDiscardsTheEarlierOnesUnreadBytes) {
  RingBufferPtr buffer(RingBuffer_create(1, 1024));
  Downloader downloader;
  downloader.setBuffer(buffer.get());
  auto data = [&](const std::string& text) {
    downloader.didReceiveData(nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                              text.size());
  };
  downloader.didReceiveResponse(nullptr, {302, "http://127.0.0.1/old"});
  data("<html>Moved</html>");
  downloader.didReceiveResponse(nullptr, {200, "http://127.0.0.1/new"});
  data("final ");
  data("body");
  downloader.didFinishLoading(nullptr);
  EXPECT_EQ(Drain(buffer.get(), 4096), "final body");
}

// A reader that has gone ends the transfer: nothing more is fetched for nobody, and a later end
// of the transfer changes nothing.
TEST(DownloaderDelegate, ReaderThatHasGoneEndsTheTransfer) {
  RingBufferPtr buffer(RingBuffer_create(1, 16));
  Downloader downloader;
  downloader.setBuffer(buffer.get());
  downloader.didReceiveResponse(nullptr, {200, "http://127.0.0.1/x", -1});
  const std::string chunk(16, 'x');
  downloader.didReceiveData(nullptr, reinterpret_cast<const unsigned char*>(chunk.data()), 16);
  RingBuffer_close(buffer.get());  // the reading stage gave up with the buffer full
  const std::string rest = RandomBytes(1000, 3);
  testing::internal::CaptureStderr();
  ReturnsWithin(5, buffer.get(), [&] {
    downloader.didReceiveData(nullptr, reinterpret_cast<const unsigned char*>(rest.data()),
                              rest.size());
    EXPECT_TRUE(downloader.isDone()) << "the transfer goes on for a reader that has gone";
    downloader.didReceiveData(nullptr, reinterpret_cast<const unsigned char*>(rest.data()),
                              rest.size());
    downloader.didFinishLoading(nullptr);
  });
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(downloader.returnCode, 1);
  EXPECT_NE(log.find("Download stopped: its reader takes no more bytes (http://127.0.0.1/x)"),
            std::string::npos)
      << log;
  EXPECT_EQ(Drain(buffer.get(), 4096), chunk);
}

// Each answer announces on the buffer what its body may still bring; only a 2xx body is
// content, and the transfer fails unless its final answer is 2xx.
TEST(DownloaderDelegate, OnlyA2xxAnswerIsContentAndItsLengthIsAnnounced) {
  struct Case {
    const char* name;
    std::vector<platform::URLResponse> answers;  // each followed by the body "page"
    int64_t announced;                           // on the buffer after the last answer
    std::string received;
    int32_t code;
  } cases[] = {
      {"200 with its length", {{200, "u", 4}}, 4, "page", 0},
      {"200 of unknown length", {{200, "u", -1}}, -1, "page", 0},
      {"503", {{503, "u", 4}}, 0, "", 1},
      {"404", {{404, "u", 4}}, 0, "", 1},
      {"redirect, then 200", {{302, "u", 4}, {200, "v", 4}}, 4, "page", 0},
      {"200 hop, then 500", {{200, "u", 4}, {500, "v", 4}}, 0, "", 1},
      {"204", {{204, "u", 0}}, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingBufferPtr buffer(RingBuffer_create(1, 1024));
    Downloader downloader;
    downloader.setBuffer(buffer.get());
    const std::string page = "page";
    testing::internal::CaptureStderr();
    for (const platform::URLResponse& answer : c.answers) {
      downloader.didReceiveResponse(nullptr, answer);
      if (answer.statusCode != 204) {
        downloader.didReceiveData(nullptr, reinterpret_cast<const unsigned char*>(page.data()),
                                  page.size());
      }
    }
    int64_t announced = RingBuffer_readLimit(buffer.get());
    downloader.didFinishLoading(nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(Drain(buffer.get(), 4096), c.received);
    EXPECT_EQ(downloader.returnCode, c.code);
    long last = c.answers.back().statusCode;
    EXPECT_EQ(log.find("Download failed! Error - HTTP status " + std::to_string(last)) !=
                  std::string::npos,
              c.code != 0)
        << log;
  }
}

TEST(DownloaderDelegate, TheFirstEndOfTheTransferCounts) {
  struct Case {
    const char* name;
    bool fail_first;
    int32_t code;
  } cases[] = {{"finished, then failed", false, 0}, {"failed, then finished", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RingBufferPtr buffer(RingBuffer_create(1, 16));
    Downloader downloader;
    downloader.setBuffer(buffer.get());
    platform::URLError error;
    error.localizedDescription = "Could not connect";
    error.failingURLString = "http://127.0.0.1:9/x";
    downloader.didReceiveResponse(nullptr, {200, "http://127.0.0.1:9/x", -1});
    testing::internal::CaptureStderr();
    if (c.fail_first) {
      downloader.didFailWithError(nullptr, error);
      downloader.didFinishLoading(nullptr);
    } else {
      downloader.didFinishLoading(nullptr);
      downloader.didFailWithError(nullptr, error);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(downloader.returnCode, c.code);
    char byte;
    EXPECT_EQ(RingBuffer_read(buffer.get(), &byte, 1), -1);
    EXPECT_EQ(log.find("Download failed!") != std::string::npos, c.fail_first) << log;
    if (c.fail_first) {
      EXPECT_NE(log.find("Download failed! Error - Could not connect (http://127.0.0.1:9/x)\n"),
                std::string::npos)
          << log;
    }
  }
}

TEST(DownloaderDelegate, UnparsableURLFailsAtOnceWithTheBufferClosed) {
  RingBufferPtr buffer(RingBuffer_create(1, 16));
  Downloader downloader;
  downloader.setBuffer(buffer.get());
  testing::internal::CaptureStderr();
  downloader.startDownloadingURL("http://127.0.0.1/with space");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(downloader.isDone());
  EXPECT_EQ(downloader.returnCode, 1);
  char byte;
  EXPECT_EQ(RingBuffer_read(buffer.get(), &byte, 1), -1);
  EXPECT_NE(log.find("Starting download from = http://127.0.0.1/with space\n"), std::string::npos)
      << log;
}

}  // namespace
