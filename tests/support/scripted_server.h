// A misbehaving HTTP server on 127.0.0.1, for the ways a real one can hurt a download: each path
// is answered by a script (status, declared length, body pieces with pauses between them, and a
// piece sent again and again until the client goes), so a test can hold back the last bytes of
// an archive, trickle a byte every few seconds, answer 503, or never stop sending. The server
// runs on threads of the test process and counts what it sent, so a test can tell how much a
// client took before it gave up. Nothing here listens on or connects to another address.
//
//   testsupport::ScriptedServer server({{"/a.p2.l2", testsupport::HoldBack(archive, 24, 5)}});
//   DownloadAndUnpack(server.url("/a.p2.l2"), target, context);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace testsupport {

struct ScriptedPiece {
  std::string bytes;
  int delay_ms = 0;  // pause before the piece
};

struct ScriptedAnswer {
  int status = 200;
  // Sent as Content-Length; nullopt: none, the body ends when the connection closes.
  std::optional<uint64_t> content_length;
  std::vector<ScriptedPiece> pieces;
  // After the pieces: sent again and again, each time after repeat_delay_ms, until the client
  // closes the connection or the server stops. Empty: the connection closes after the pieces.
  std::string repeat;
  int repeat_delay_ms = 0;
  // Further header lines, without their line end ("Content-Encoding: gzip", "Location: ...").
  std::vector<std::string> headers;
};

// The whole body at once, with its length.
ScriptedAnswer WholeBody(const std::string& body, int status = 200);
// The body with its length, all but its last held_bytes at once and those after held_ms.
ScriptedAnswer HoldBack(const std::string& body, size_t held_bytes, int held_ms);
// start, then piece again and again every delay_ms, for ever; no length is declared.
ScriptedAnswer Endless(const std::string& start, const std::string& piece, int delay_ms);

class ScriptedServer {
 public:
  // Answers a request for a path of answers (the query ignored) with its script, anything else
  // with 404. Throws std::runtime_error when no port can be had.
  explicit ScriptedServer(std::map<std::string, ScriptedAnswer> answers);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string url(const std::string& path) const;
  // Body bytes sent for path so far, over every request, and the requests for it.
  uint64_t BytesSent(const std::string& path) const;
  int Requests(const std::string& path) const;
  // Waits until every answer for path begun so far has ended: its script ran out, or the client
  // went (an endless answer ends only so). False when limit passed first.
  bool AnswersEnded(const std::string& path, std::chrono::milliseconds limit) const;
  // The head (request line and header lines) of the latest request for path; empty before one.
  std::string LastRequestHead(const std::string& path) const;

 private:
  struct Counters {
    std::atomic<uint64_t> bytes{0};
    std::atomic<int> requests{0};
    std::atomic<int> ended{0};     // answers that ended, however
    mutable std::mutex head_lock;  // guards head
    std::string head;
  };
  void Accept();
  void Serve(platform::UniqueFd client);
  // Sends all of bytes unless the client has gone or the server stops; false then.
  bool Send(int fd, const std::string& bytes);
  // Waits ms unless the server stops; false then.
  bool Pause(int ms);

  std::map<std::string, ScriptedAnswer> answers_;
  std::map<std::string, std::unique_ptr<Counters>> counters_;
  platform::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex lock_;  // guards clients_
  std::vector<std::thread> clients_;
};

}  // namespace testsupport
