// Servers for the camera tests, all on 127.0.0.1: GStreamer's RTSP server run from
// rtsp_server.py, one that takes the connection and never answers, and one that answers
// with bytes that are not RTSP.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace rtsptest {

class RtspServer {
 public:
  ~RtspServer() { Kill(); }
  // Starts the server with the script's options (port 0: a free one) and waits until it
  // listens. False when it could not (message in Error()).
  bool Start(const std::vector<std::string>& options, int port = 0);
  void Kill();
  // SIGSTOP and SIGCONT: a camera that hangs with its connections open, and comes back.
  void Freeze(bool frozen);
  bool Running() const { return pid_ > 0; }
  // "rtsp://127.0.0.1:PORT" (rtsps:// with a certificate).
  const std::string& Url() const { return url_; }
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string url_, error_;
};

// Whether this machine has what the server needs; the reason when not.
bool ServerAvailable(std::string* why);

// A listening socket that accepts and then either says nothing or sends garbage.
class RawServer {
 public:
  explicit RawServer(bool garbage);
  ~RawServer();
  int Port() const { return port_; }
  // Connections taken so far.
  int Accepted() const { return accepted_; }

 private:
  void Loop();
  const bool garbage_;
  std::atomic<int> accepted_{0};
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> clients_;
};

// A self-signed certificate for 127.0.0.1 made with openssl, with its key: the PEM file
// the server reads (certificate and key) and the one a client trusts (certificate only).
// name: the certificate's subjectAltName.
bool MakeCertificate(const std::string& dir, std::string* server_pem, std::string* client_pem,
                     const std::string& name = "IP:127.0.0.1");

}  // namespace rtsptest
