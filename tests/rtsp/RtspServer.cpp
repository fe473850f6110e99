/*
 * Runs the servers that RTSP tests connect to: a GStreamer server in a child Python process, and
 * an in-process TCP listener that either stays silent or answers with junk. Start launches the
 * script and reads the URL it prints from a pipe; Kill and Freeze then act on that process through
 * the stored pid. The listener accepts on its own thread until its destructor raises the stop
 * flag. A helper makes self-signed certificates with the openssl program.
 */
#include "RtspServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rtsptest {

namespace {
const char kPython[] = "/usr/bin/python3";
std::string Script() { return std::string(TARVO_SOURCE_DIR) + "/tests/rtsp/rtsp_server.py"; }
}  // namespace

bool ServerAvailable(std::string* why) {
  const std::string cmd = std::string(kPython) +
                          " -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\"); "
                          "from gi.repository import GstRtspServer' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    *why = "GStreamer's RTSP server for Python is missing (scripts/setup installs it)";
    return false;
  }
  return true;
}

bool RtspServer::Start(const std::vector<std::string>& options, int port) {
  // A second Start replaces the running server, so a test can restart it on the same port.
  Kill();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> args = {kPython, Script(), "--port", std::to_string(port)};
  args.insert(args.end(), options.begin(), options.end());
  pid_ = fork();
  if (pid_ == 0) {
    // The copy on descriptor 1 lacks close-on-exec, so it survives execv while both original pipe
    // ends close.
    dup2(out[1], 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kPython, argv.data());
    // Skips the exit handlers and stdio buffers inherited from the test process.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early gives end of file instead of a 30
  // s wait.
  close(out[1]);
  std::string line;
  // GStreamer's start reads its plugin registry; on a loaded machine with cold caches
  // that takes seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  const size_t colon = line.rfind(':');
  if (line.find("://127.0.0.1:") == std::string::npos || colon == std::string::npos) {
    error_ = "the RTSP server did not start: " + line;
    Kill();
    return false;
  }
  url_ = line.substr(0, line.find('\n'));
  port_ = std::atoi(url_.c_str() + colon + 1);
  return true;
}

void RtspServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Reaps the child so no zombie stays; SIGKILL also ends a process stopped by Freeze.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void RtspServer::Freeze(bool frozen) {
  if (pid_ > 0) kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

RawServer::RawServer(bool garbage) : garbage_(garbage) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is still zero here, so the kernel picks a free one, which getsockname reads back.
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd_, 8);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

RawServer::~RawServer() {
  stop_ = true;
  // Loop uses the client list and the listening socket, so both are closed only after the join.
  thread_.join();
  for (int c : clients_) close(c);
  close(fd_);
}

void RawServer::Loop() {
  uint32_t x = 12345;
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        clients_.push_back(c);
        ++accepted_;
      }
      // In silent mode the connection stays open, unread and unanswered, until the destructor.
      if (c < 0 || !garbage_) continue;
      // What a web server (or anything else that is not a camera) answers: the request read,
      // a reply of another protocol and bytes of every value, then the connection closed.
      pollfd r{c, POLLIN, 0};
      char junk[2048];
      if (poll(&r, 1, 2000) > 0) recv(c, junk, sizeof junk, 0);
      for (char& b : junk) {
        // The fixed seed gives the same junk sequence on each run.
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
      }
      const char head[] = "HTTP/1.1 400 Bad Request\r\nServer: web\r\n\r\n";
      std::memcpy(junk, head, sizeof head - 1);
      // If the peer has already gone, send fails instead of raising SIGPIPE.
      send(c, junk, sizeof junk, MSG_NOSIGNAL);
      shutdown(c, SHUT_RDWR);
    }
  }
}

bool MakeCertificate(const std::string& dir, std::string* server_pem, std::string* client_pem,
                     const std::string& name) {
  const std::string key = dir + "/key.pem", crt = dir + "/crt.pem";
  *client_pem = crt;
  *server_pem = dir + "/server.pem";
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + crt +
                          "' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=" + name + " "
                          ">/dev/null 2>&1 && cat '" + crt + "' '" + key + "' > '" + *server_pem + "'";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace rtsptest
