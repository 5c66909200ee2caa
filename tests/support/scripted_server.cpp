#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace testsupport {
namespace {

// How often a pause or a wait for a request looks whether the server is stopping.
constexpr int kSliceMs = 20;

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Whatever";
  }
}

// The request's path without its query, from "GET /path?query HTTP/1.1".
std::string RequestPath(const std::string& request) {
  size_t start = request.find(' ');
  if (start == std::string::npos) return "";
  size_t end = request.find_first_of(" ?", start + 1);
  return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

ScriptedAnswer WholeBody(const std::string& body, int status) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.content_length = body.size();
  answer.pieces = {{body, 0}};
  return answer;
}

ScriptedAnswer HoldBack(const std::string& body, size_t held_bytes, int held_ms) {
  ScriptedAnswer answer;
  answer.content_length = body.size();
  size_t cut = body.size() > held_bytes ? body.size() - held_bytes : 0;
  answer.pieces = {{body.substr(0, cut), 0}, {body.substr(cut), held_ms}};
  return answer;
}

ScriptedAnswer Endless(const std::string& start, const std::string& piece, int delay_ms) {
  ScriptedAnswer answer;
  answer.pieces = {{start, 0}};
  answer.repeat = piece;
  answer.repeat_delay_ms = delay_ms;
  return answer;
}

ScriptedServer::ScriptedServer(std::map<std::string, ScriptedAnswer> answers)
    : answers_(std::move(answers)) {
  for (const auto& [path, answer] : answers_) counters_[path] = std::make_unique<Counters>();
  listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_.get(), 16) != 0 ||
      getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  acceptor_.join();
  std::lock_guard<std::mutex> guard(lock_);
  for (std::thread& client : clients_) client.join();
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

uint64_t ScriptedServer::BytesSent(const std::string& path) const {
  auto it = counters_.find(path);
  return it == counters_.end() ? 0 : it->second->bytes.load();
}

int ScriptedServer::Requests(const std::string& path) const {
  auto it = counters_.find(path);
  return it == counters_.end() ? 0 : it->second->requests.load();
}

bool ScriptedServer::AnswersEnded(const std::string& path, std::chrono::milliseconds limit) const {
  auto it = counters_.find(path);
  if (it == counters_.end()) return true;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (it->second->ended < it->second->requests) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string ScriptedServer::LastRequestHead(const std::string& path) const {
  auto it = counters_.find(path);
  if (it == counters_.end()) return "";
  std::lock_guard<std::mutex> hold(it->second->head_lock);
  return it->second->head;
}

void ScriptedServer::Accept() {
  while (!stopping_) {
    pollfd ready{listener_.get(), POLLIN, 0};
    if (poll(&ready, 1, kSliceMs) <= 0) continue;
    platform::UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    std::lock_guard<std::mutex> guard(lock_);
    clients_.emplace_back([this, fd = client.release()] { Serve(platform::UniqueFd(fd)); });
  }
}

bool ScriptedServer::Pause(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, kSliceMs)));
  }
  return false;
}

bool ScriptedServer::Send(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size() && !stopping_) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, kSliceMs) <= 0) continue;
    if (ready.revents & (POLLERR | POLLHUP)) return false;
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return sent == bytes.size();
}

void ScriptedServer::Serve(platform::UniqueFd client) {
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd ready{client.get(), POLLIN, 0};
    if (poll(&ready, 1, kSliceMs) <= 0) continue;
    char chunk[4096];
    ssize_t n = recv(client.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return;
    request.append(chunk, static_cast<size_t>(n));
  }
  const std::string path = RequestPath(request);
  auto it = answers_.find(path);
  ScriptedAnswer missing = WholeBody("<html>No such file</html>\n", 404);
  const ScriptedAnswer& answer = it == answers_.end() ? missing : it->second;
  Counters* counters = it == answers_.end() ? nullptr : counters_.at(path).get();
  struct EndOfAnswer {
    Counters* counters;
    ~EndOfAnswer() {
      if (counters) ++counters->ended;
    }
  } end_of_answer{counters};
  if (counters) {
    ++counters->requests;
    std::lock_guard<std::mutex> hold(counters->head_lock);
    counters->head = request.substr(0, request.find("\r\n\r\n"));
  }

  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                     "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
  if (answer.content_length)
    head += "Content-Length: " + std::to_string(*answer.content_length) + "\r\n";
  for (const std::string& line : answer.headers) head += line + "\r\n";
  head += "\r\n";
  if (!Send(client.get(), head)) return;
  auto body = [&](const std::string& bytes) {
    if (!Send(client.get(), bytes)) return false;
    if (counters) counters->bytes += bytes.size();
    return true;
  };
  for (const ScriptedPiece& piece : answer.pieces) {
    if (!Pause(piece.delay_ms) || !body(piece.bytes)) return;
  }
  while (!answer.repeat.empty()) {
    if (!Pause(answer.repeat_delay_ms) || !body(answer.repeat)) return;
  }
  shutdown(client.get(), SHUT_WR);
}

}  // namespace testsupport
