// Real HTTP servers on 127.0.0.1 for tests, each on a free port of its own and stopped when the
// object goes out of scope. Nothing here ever listens on or connects to another address.
//
//   HttpServer      nginx serving a folder, with optional redirects, an optional page for 404
//                   answers, and optionally HTTPS with a fresh self-signed certificate.
//   StallingServer  python3: answers every request with a status line, headers and the start
//                   of a body, then keeps the connection open without sending another byte.
//   RefusingPort    a loopback port that is held but not listened on: connections are refused.
//
// Each constructor throws std::runtime_error (with the server's own error output) when the
// server cannot be started, so a test fails loudly instead of timing out against nothing.
//
//   testsupport::TempDir www;
//   testsupport::WriteFile(www / "file.bin", data);
//   testsupport::HttpServer server(www.path());
//   DownloadToFile(server.url("/file.bin"), target);
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/paths.h"

namespace testsupport {

struct HttpRedirect {
  std::string from;  // request path matched exactly, e.g. "/old"
  std::string to;    // Location: a path on the same server ("/new") or a full URL
  int status = 302;  // 301, 302, 303, 307 or 308
};

struct HttpServerOptions {
  std::string root;                     // folder served at "/" (must exist)
  std::vector<HttpRedirect> redirects;  // answered before any file lookup
  std::string not_found_page;           // e.g. "/404.html" under root, sent with status 404 for
                                        // missing files; empty: nginx's own 404 page
  bool https = false;                   // TLS only, with a self-signed certificate for 127.0.0.1
};

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options);
  // Plain HTTP serving root, nothing else.
  explicit HttpServer(const std::string& root) : HttpServer(PlainOptions(root)) {}
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by path, which should start with "/".
  std::string url(const std::string& path) const;
  // The PEM certificate the HTTPS server presents (CN and IP SAN 127.0.0.1); empty for HTTP.
  const std::string& certificate_path() const { return certificate_; }

 private:
  static HttpServerOptions PlainOptions(const std::string& root) {
    HttpServerOptions options;
    options.root = root;
    return options;
  }
  HttpServerOptions options_;
  TempDir dir_{"qhttp"};
  std::string certificate_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class StallingServer {
 public:
  // Every request gets "HTTP/1.1 200 OK" with Content-Length announced_length and then the
  // bytes of body_start (fewer than announced), after which the server goes silent. With
  // trickle_seconds > 0 body_start goes out in ten equal pieces spread over that time.
  StallingServer(size_t announced_length, std::string body_start, double trickle_seconds = 0);
  ~StallingServer();
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  TempDir dir_{"qstall"};
  int port_ = 0;
  pid_t pid_ = -1;
};

class RefusingPort {
 public:
  RefusingPort();

  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  platform::UniqueFd socket_;  // held until the object goes
  int port_ = 0;
};

}  // namespace testsupport
