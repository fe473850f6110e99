/*
 * Opens a TCP connection that can be given up, runs a TLS client handshake over it with the
 * certificate checked, and then relays bytes between that session and one plain connection on a
 * loopback port. Start does the blocking work on the caller's thread and launches Pump only once
 * everything has succeeded. From then on the session and both sockets are Pump's until Stop has
 * joined it, and only then are they released. The two threads share stop_ and failed_, and the
 * poll calls wait 100 ms at most so that a stop is soon seen.
 */
#include "session/TlsTunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace session {

namespace {
// The longest a poll waits before stop_ or give_up is asked again.
constexpr int kSliceMs = 100;

// The header keeps the session as void*, so its users need no GnuTLS header.
gnutls_session_t S(void* p) { return static_cast<gnutls_session_t>(p); }

// True for a literal IPv4 or IPv6 address. inet_pton takes no brackets, so an IPv6 host must come
// without them.
bool IsAddress(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// Tries the resolved addresses in their order until one connects. *refused is set but never
// cleared here, so the caller starts it at false and reads it only when -1 comes back.
int ConnectTcp(const std::string& host, int port, const std::function<bool()>& give_up, bool* refused) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = list; a && fd < 0 && !give_up(); a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    bool ok = false;
    if (errno == EINPROGRESS) {
      // A non-blocking connect goes on in the background; the socket turns writable when the
      // attempt has ended, well or badly.
      pollfd p{fd, POLLOUT, 0};
      while (!give_up()) {
        const int n = poll(&p, 1, kSliceMs);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) {
          int err = 0;
          socklen_t len = sizeof err;
          // Writable alone does not mean connected: SO_ERROR holds the outcome, 0 for a connection
          // made.
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          ok = err == 0;
          if (err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH) *refused = true;
          break;
        }
      }
    } else if (errno == ECONNREFUSED) {
      *refused = true;
    }
    // Also reached when give_up ended the wait. Setting fd back to -1 is what lets the loop go on
    // to the next address.
    if (!ok) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  return fd;
}

namespace {

// Writes all of it to a non-blocking socket, asking stop between waits.
bool WriteAll(int fd, const uint8_t* data, size_t n, const std::atomic<bool>& stop) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here; without it SIGPIPE could end the whole
    // process. A send may take only part: of 16384 bytes with 6000 taken, the next round offers
    // the remaining 10384.
    const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w > 0) {
      data += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (stop) return false;
    poll(&p, 1, kSliceMs);
  }
  return true;
}
}  // namespace

// Each failure after the connection is made goes through Release, so a failed Start leaves no
// socket or session behind. stop_ is never cleared, so a tunnel once stopped cannot be started
// again.
TlsTunnel::Result TlsTunnel::Start(const std::string& host, int port, const std::string& ca_file,
                                   std::function<bool()> give_up, std::string* why) {
  static std::once_flag once;
  std::call_once(once, [] { gnutls_global_init(); });
  auto quit = [&] { return stop_ || give_up(); };
  bool refused = false;
  camera_fd_ = ConnectTcp(host, port, quit, &refused);
  if (camera_fd_ < 0) {
    *why = refused ? "connection refused" : "no connection";
    return refused ? Result::kRefused : Result::kFailed;
  }
  const int one = 1;
  // RTSP requests are small; without this they could be held back to be joined with later bytes.
  setsockopt(camera_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_certificate_allocate_credentials(&cred);
  credentials_ = cred;
  if (!ca_file.empty()) {
    // The call returns the number of certificates read, so 0 is a failure too: with none, no
    // camera could pass the check.
    if (gnutls_certificate_set_x509_trust_file(cred, ca_file.c_str(), GNUTLS_X509_FMT_PEM) <= 0) {
      *why = "the certificate file " + ca_file + " holds no certificate that can be read";
      Release();
      return Result::kCertificate;
    }
  } else if (gnutls_certificate_set_x509_system_trust(cred) < 0) {
    *why = "the system's certificate store cannot be read";
    Release();
    return Result::kCertificate;
  }
  gnutls_session_t s = nullptr;
  gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
  session_ = s;
  gnutls_set_default_priority(s);
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
  // The name in the address is the one the certificate must carry (an IP address too).
  if (!IsAddress(host)) gnutls_server_name_set(s, GNUTLS_NAME_DNS, host.data(), host.size());
  // The check runs inside the handshake, which then fails with
  // GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR, so no application data has been sent to a camera that
  // does not pass.
  gnutls_session_set_verify_cert(s, host.c_str(), 0);
  gnutls_transport_set_int(s, camera_fd_);
  int r;
  do {
    r = gnutls_handshake(s);
    if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
      if (quit()) {
        *why = "no TLS answer";
        Release();
        return Result::kFailed;
      }
      // The handshake may be blocked on either direction; waiting for the wrong one would sleep
      // the full slice each time.
      pollfd p{camera_fd_, static_cast<short>(gnutls_record_get_direction(s) ? POLLOUT : POLLIN), 0};
      poll(&p, 1, kSliceMs);
    }
  } while (r < 0 && !gnutls_error_is_fatal(r));
  if (r < 0) {
    if (r == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      gnutls_datum_t text{};
      const unsigned status = gnutls_session_get_verify_cert_status(s);
      gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0);
      // GnuTLS begins with "The certificate is NOT trusted." and ends with a space; the
      // caller says the first in its own words.
      std::string t = text.data ? reinterpret_cast<const char*>(text.data) : "";
      gnutls_free(text.data);
      const std::string lead = "The certificate is NOT trusted. ";
      // For example "The certificate is NOT trusted. The certificate issuer is unknown. " becomes
      // "The certificate issuer is unknown."
      if (t.compare(0, lead.size(), lead) == 0) t.erase(0, lead.size());
      while (!t.empty() && t.back() == ' ') t.pop_back();
      *why = t.empty() ? "It is not trusted." : t;
      Release();
      return Result::kCertificate;
    }
    *why = gnutls_strerror(r);
    Release();
    return Result::kFailed;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The port stays 0, so the system picks a free one and getsockname reads it back into a. Bound
  // to loopback, it cannot be reached from other machines.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 1) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    *why = std::strerror(errno);
    Release();
    return Result::kFailed;
  }
  local_port_ = ntohs(a.sin_port);
  // The socket is listening already, so a client may connect to LocalPort() before the thread gets
  // to accept.
  pump_ = std::thread([this] { Pump(); });
  return Result::kOk;
}

// Runs on pump_ and is the only user of the session until it returns. One thread serves both
// directions, so the session needs no lock.
void TlsTunnel::Pump() {
  // One local connection: libavformat's, which comes at once.
  int local = -1;
  while (!stop_ && local < 0) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kSliceMs) > 0) local = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  }
  gnutls_session_t s = S(session_);
  uint8_t buf[16384];
  // Bytes from libavformat not yet taken by a TLS record that would have blocked.
  while (!stop_ && local >= 0) {
    pollfd p[2] = {{local, POLLIN, 0}, {camera_fd_, POLLIN, 0}};
    // GnuTLS may hold decrypted bytes from a record read earlier, which poll cannot see. They are
    // read without waiting; p[0].revents is then still 0, so the local side waits for a later
    // round.
    const bool pending = gnutls_record_check_pending(s) > 0;
    if (!pending && poll(p, 2, kSliceMs) < 0 && errno != EINTR) break;
    if (pending || (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = gnutls_record_recv(s, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0 && n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) break;
      if (n > 0 && !WriteAll(local, buf, static_cast<size_t>(n), stop_)) break;
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(local, buf, sizeof buf, 0);
      if (n == 0) break;
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      // A call that would have blocked is repeated with the same pointer and length, as GnuTLS
      // demands. buf is not refilled until all n bytes have gone.
      for (ssize_t at = 0; n > 0 && at < n && !stop_;) {
        const ssize_t w = gnutls_record_send(s, buf + at, static_cast<size_t>(n - at));
        if (w > 0) {
          at += w;
        } else if (w == GNUTLS_E_AGAIN || w == GNUTLS_E_INTERRUPTED) {
          pollfd o{camera_fd_, POLLOUT, 0};
          poll(&o, 1, kSliceMs);
        } else {
          failed_ = true;
          break;
        }
      }
      if (failed_) break;
    }
  }
  // Leaving the loops without a stop means that one end closed or an error came up.
  if (!stop_) failed_ = true;
  if (local >= 0) close(local);
}

bool TlsTunnel::Failed(std::string* why) const {
  if (!failed_) return false;
  *why = "the protected connection to the camera broke";
  return true;
}

// Must not run while Pump does. The session goes before the credentials it refers to, and each
// handle is reset, so a second call does nothing.
void TlsTunnel::Release() {
  if (session_) gnutls_deinit(S(session_));
  session_ = nullptr;
  if (credentials_) gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(credentials_));
  credentials_ = nullptr;
  if (camera_fd_ >= 0) close(camera_fd_);
  camera_fd_ = -1;
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

// The order matters: the flag ends Pump's loops, the join waits for that, and only then are the
// session and sockets freed. The destructor calls it again without harm, and it also works when
// Start never launched the thread.
void TlsTunnel::Stop() {
  stop_ = true;
  if (pump_.joinable()) pump_.join();
  Release();
}

}  // namespace session
