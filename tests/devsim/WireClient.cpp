/*
 * Talks to the simulator over one blocking TCP socket and builds the request packets by hand. A
 * packet is a 32-byte header plus an optional body, whose length stands little-endian at header
 * offset 4. The builders only return bytes; Send pushes them out whole, and Read takes a header
 * and then the body it announces, both under one deadline. LoginAs joins these steps and yields
 * the login id that Bind puts into the first packet of a media connection.
 */
#include "tests/devsim/WireClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace devsim_test {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

WireClient::~WireClient() { Close(); }

void WireClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WireClient::Connect(uint16_t port) {
  // Drops any earlier socket first, so connecting twice on one object does not leak a descriptor.
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return false;
  }
  return true;
}

bool WireClient::Send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take only part of the buffer, so the loop resumes at done. MSG_NOSIGNAL turns
    // a write to a closed peer into an error return; without it SIGPIPE would end the test
    // process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

size_t WireClient::ReadRaw(uint8_t* out, size_t count, int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  size_t got = 0;
  while (got < count && fd_ >= 0) {
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the top, where the fixed deadline
    // decides, so retries do not lengthen the wait.
    if (::poll(&p, 1, int(left)) <= 0) continue;
    ssize_t n = ::recv(fd_, out + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return got;
}

bool WireClient::Read(WirePacket* out, int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  if (ReadRaw(out->header.data(), 32, timeout_ms) != 32) return false;
  uint32_t len = Le32(&out->header[4]);
  // Bounds the length before the allocation: 1048576 bytes pass, one more fails.
  if (len > (1u << 20)) return false;
  out->body.resize(len);
  // The body gets what the header left over: with 10000 ms and a header after 4000, 6000 remain.
  int left = int(deadline - NowMs());
  return len == 0 || ReadRaw(out->body.data(), len, left > 0 ? left : 0) == len;
}

bool WireClient::WaitClosed(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  uint8_t buf[4096];
  while (fd_ >= 0) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Pending data is read and dropped until the end of the stream shows up; a reset counts as
    // closed too.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return true;
}

std::vector<uint8_t> LoginShort(const std::string& user, const std::string& password) {
  std::vector<uint8_t> p(32, 0);
  p[0] = 0xA0;
  p[3] = 0x50;
  // Longer names are cut to the 8-byte field, and one of exactly 8 has no terminating zero.
  std::memcpy(&p[8], user.data(), user.size() < 8 ? user.size() : 8);
  std::memcpy(&p[16], password.data(), password.size() < 8 ? password.size() : 8);
  p[24] = 4;
  p[25] = 1;
  p[30] = 0xA1;
  p[31] = 0xAA;
  return p;
}

std::vector<uint8_t> LoginLong(const std::string& user, const std::string& password) {
  // For "admin" and "pelvo" the body is 5 + 2 + 5 = 12 bytes, the length stored at offset 4.
  std::string text = user + "&&" + password;
  std::vector<uint8_t> p(32, 0);
  p[0] = 0xA0;
  p[3] = 0x50;
  Put32(&p[4], uint32_t(text.size()));
  p[24] = 4;
  p[25] = 1;
  p[30] = 0xA1;
  p[31] = 0xAA;
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

std::vector<uint8_t> KeepAlive() {
  std::vector<uint8_t> p(32, 0);
  p[0] = 0xA1;
  return p;
}

std::vector<uint8_t> Bind(uint32_t login_id, int channel) {
  std::vector<uint8_t> p(32, 0);
  p[0] = 0xF1;
  Put32(&p[8], login_id);
  p[12] = 1;
  p[13] = uint8_t(channel + 1);
  return p;
}

// Channels must lie in 0 to 15, as nothing checks them: channel 2 sets header byte 10 and body
// byte 34, while 16 would write past the 48 bytes.
std::vector<uint8_t> ChannelTable(const std::vector<int>& open_channels, int stream_type) {
  std::vector<uint8_t> p(48, 0);
  p[0] = 0x11;
  p[4] = 16;
  for (int c : open_channels) {
    p[size_t(8 + c)] = 1;
    p[size_t(32 + c)] = uint8_t(stream_type);
  }
  return p;
}

std::vector<uint8_t> ChannelText(int channel, int stream, int operate) {
  std::string text = "ChannelName:" + std::to_string(channel) +
                     "\r\nStream:" + std::to_string(stream) +
                     "\r\nOperate:" + std::to_string(operate) + "\r\nProtocol:tcp\r\n\r\n";
  std::vector<uint8_t> p(32, 0);
  p[0] = 0x11;
  Put32(&p[4], uint32_t(text.size()));
  p[26] = 8;
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

std::vector<uint8_t> Ptz(int channel, int code, int p1, int p2, int p3, bool stop) {
  std::vector<uint8_t> p(32, 0);
  p[0] = 0x12;
  p[8] = stop ? 1 : 0;
  p[9] = uint8_t(channel);
  p[10] = uint8_t(code);
  if (!stop) {
    p[11] = uint8_t(p1);
    p[12] = uint8_t(p2);
    p[16] = uint8_t(p3);
  }
  return p;
}

uint32_t LoginAs(WireClient& control, uint16_t port, const std::string& user,
                 const std::string& password) {
  if (!control.Connect(port)) return 0;
  // One name or password over 8 bytes is enough to need the long form, since the short one would
  // cut it.
  bool fits = user.size() <= 8 && password.size() <= 8;
  if (!control.Send(fits ? LoginShort(user, password) : LoginLong(user, password))) return 0;
  WirePacket reply;
  if (!control.Read(&reply, 10000) || reply.cmd() != 0xB0 || reply.header[8] != 0) return 0;
  return Le32(&reply.header[16]);
}

}  // namespace devsim_test
