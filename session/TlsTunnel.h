// The protected connection of an rtsps camera: TLS to the camera through GnuTLS, with the
// certificate checked against the system's store (or one file the user trusts) and the
// camera's name, and a plain end on 127.0.0.1 that libavformat's RTSP speaks to. Only
// bytes pass; the RTSP inside is libavformat's, so its request lines name this end
// (rtsp://127.0.0.1:PORT/path), not the camera. They are left so: libavformat has no
// option to name another address, and rewriting them here would mean framing RTSP both
// ways and redoing Digest answers, whose hash covers the request's address.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace session {

// A TCP connection to host:port, waiting at most until give_up says so (asked every 100 ms):
// the socket (non-blocking), or -1 with *refused set when the host said no.
int ConnectTcp(const std::string& host, int port, const std::function<bool()>& give_up, bool* refused);

class TlsTunnel {
 public:
  enum class Result { kOk, kRefused, kCertificate, kFailed };

  TlsTunnel() = default;
  ~TlsTunnel() { Stop(); }
  TlsTunnel(const TlsTunnel&) = delete;
  TlsTunnel& operator=(const TlsTunnel&) = delete;

  // Blocking until the camera's certificate has been checked; `give_up` is asked every
  // 100 ms at most. Then one local connection is taken and its bytes pass both ways on a
  // thread of the tunnel's own. *why says what failed.
  Result Start(const std::string& host, int port, const std::string& ca_file,
               std::function<bool()> give_up, std::string* why);
  int LocalPort() const { return local_port_; }
  // The pump failed after the start (the camera's end closed or broke): what happened.
  bool Failed(std::string* why) const;
  void Interrupt() { stop_ = true; }
  void Stop();

 private:
  void Pump();
  void Release();

  std::atomic<bool> stop_{false};
  int camera_fd_ = -1;
  int listen_fd_ = -1;
  int local_port_ = 0;
  void* session_ = nullptr;      // gnutls_session_t
  void* credentials_ = nullptr;  // gnutls_certificate_credentials_t
  std::thread pump_;
  std::atomic<bool> failed_{false};
};

}  // namespace session
