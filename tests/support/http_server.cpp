#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

std::string FindProgram(const std::string& name, std::vector<std::string> candidates) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty()) candidates.push_back(dir + "/" + name);
  }
  for (const auto& candidate : candidates) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(name + " not found; scripts/install-deps installs it");
}

// A port on 127.0.0.1 that was free a moment ago. Servers that take it may still lose a race
// with another test, which is why their start is retried.
int PickFreePort() {
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Starts argv with standard input from /dev/null, standard error into log, and standard output
// into log too or, when stdout_fd is given, onto that descriptor.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, int stdout_fd = -1) {
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& arg : args) cargv.push_back(arg.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  // The server must not inherit a blocked SIGTERM from a test thread.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, cargv[0], &actions, &attributes, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  return pid;
}

bool HasExited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (HasExited(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string LoopbackURL(const char* scheme, int port, const std::string& path) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

std::string NginxConfig(const HttpServerOptions& options, const std::string& dir, int port,
                        const std::string& certificate, const std::string& key) {
  std::ostringstream conf;
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
       << "events { worker_connections 128; }\n"
       << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
       << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
       << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
       << "  scgi_temp_path " << dir << "/scgi;\n"
       << "  server {\n    listen 127.0.0.1:" << port << (options.https ? " ssl" : "") << ";\n"
       << "    root " << options.root << ";\n";
  if (options.https) {
    conf << "    ssl_certificate " << certificate << ";\n    ssl_certificate_key " << key << ";\n";
  }
  if (!options.not_found_page.empty()) {
    conf << "    error_page 404 " << options.not_found_page << ";\n";
  }
  for (const auto& redirect : options.redirects) {
    conf << "    location = " << redirect.from << " { return " << redirect.status << " "
         << redirect.to << "; }\n";
  }
  conf << "  }\n}\n";
  return conf.str();
}

}  // namespace

HttpServer::HttpServer(HttpServerOptions options) : options_(std::move(options)) {
  const std::string nginx = FindProgram("nginx", {"/usr/sbin/nginx"});
  const std::string dir = dir_.path();
  std::string key;
  if (options_.https) {
    certificate_ = dir + "/cert.pem";
    key = dir + "/key.pem";
    ProcessResult made = RunProcess(
        {FindProgram("openssl", {"/usr/bin/openssl"}), "req", "-x509", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", certificate_, "-days",
         "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (made.exit_code != 0) throw std::runtime_error("openssl req failed: " + made.err);
  }
  std::string last_error;
  for (int attempt = 0; attempt < 8; ++attempt) {
    port_ = PickFreePort();
    const std::string conf = dir + "/nginx.conf";
    WriteFile(conf, NginxConfig(options_, dir, port_, certificate_, key));
    unlink((dir + "/nginx.pid").c_str());
    pid_ = Spawn({nginx, "-p", dir, "-c", conf, "-e", dir + "/error.log"}, dir + "/server.log");
    auto deadline = Clock::now() + std::chrono::seconds(10);
    bool exited = false;
    while (!exited && Clock::now() < deadline) {
      exited = HasExited(pid_);
      // nginx writes its pid file only once its listening socket is bound.
      if (!exited && PathExists(dir + "/nginx.pid") && Accepts(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!exited) Stop(pid_);
    pid_ = -1;
    last_error = ReadFile(dir + "/error.log") + ReadFile(dir + "/server.log");
    // Another process took the port between our probe and nginx's bind: try another one.
    if (last_error.find("Address already in use") == std::string::npos) break;
  }
  throw std::runtime_error("nginx did not start: " + last_error);
}

HttpServer::~HttpServer() {
  Stop(pid_);
}

std::string HttpServer::url(const std::string& path) const {
  return LoopbackURL(options_.https ? "https" : "http", port_, path);
}

namespace {

const char kStallingScript[] = R"(import socket, sys, time
announced = int(sys.argv[1])
trickle = float(sys.argv[3])
with open(sys.argv[2], 'rb') as f:
    body = f.read()
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(('127.0.0.1', 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
held = []
while True:
    client, _ = server.accept()
    client.settimeout(5)
    request = b''
    try:
        while b'\r\n\r\n' not in request:
            chunk = client.recv(4096)
            if not chunk:
                break
            request += chunk
        client.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n'
                       b'Content-Length: %d\r\n\r\n' % announced)
        if trickle > 0:
            step = (len(body) + 9) // 10
            for i in range(0, len(body), step):
                client.sendall(body[i:i + step])
                time.sleep(trickle / 10)
        else:
            client.sendall(body)
    except OSError:
        pass
    held.append(client)  # open and silent until the server is stopped
)";

}  // namespace

StallingServer::StallingServer(size_t announced_length, std::string body_start,
                               double trickle_seconds) {
  const std::string dir = dir_.path();
  WriteFile(dir + "/stall.py", kStallingScript);
  WriteFile(dir + "/body", body_start);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  try {
    pid_ = Spawn({FindProgram("python3", {"/usr/bin/python3"}), dir + "/stall.py",
                  std::to_string(announced_length), dir + "/body", std::to_string(trickle_seconds)},
                 dir + "/server.log", out[1]);
  } catch (...) {
    close(out[0]);
    close(out[1]);
    throw;
  }
  close(out[1]);
  std::string line;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[64];
    ssize_t got = read(out[0], chunk, sizeof chunk);
    if (got <= 0) break;
    line.append(chunk, static_cast<size_t>(got));
  }
  close(out[0]);
  port_ = atoi(line.c_str());
  if (port_ <= 0) {
    Stop(pid_);
    pid_ = -1;
    throw std::runtime_error("stalling server did not start: " + ReadFile(dir + "/server.log"));
  }
}

StallingServer::~StallingServer() {
  Stop(pid_);
}

std::string StallingServer::url(const std::string& path) const {
  return LoopbackURL("http", port_, path);
}

RefusingPort::RefusingPort() {
  // Bound but never listening: the kernel answers every connection with a reset, and no other
  // process can take the port while it is held.
  socket_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

std::string RefusingPort::url(const std::string& path) const {
  return LoopbackURL("http", port_, path);
}

}  // namespace testsupport
