// A bare client for the simulator's tests: blocking socket to 127.0.0.1, hand-built
// packets, packets read back with a time-out. Knows nothing of the simulator's code.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devsim_test {

struct WirePacket {
  std::array<uint8_t, 32> header{};
  std::vector<uint8_t> body;
  uint8_t cmd() const { return header[0]; }
};

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class WireClient {
 public:
  WireClient() = default;
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  bool Connect(uint16_t port);
  bool Send(const std::vector<uint8_t>& bytes);
  // False on time-out or a closed connection.
  bool Read(WirePacket* out, int timeout_ms);
  // Reads up to `count` raw bytes; returns how many arrived before the time-out.
  size_t ReadRaw(uint8_t* out, size_t count, int timeout_ms);
  // True when the peer closed the connection within the time-out.
  bool WaitClosed(int timeout_ms);
  void Close();

 private:
  int fd_ = -1;
};

// Packets built from the tables, byte by byte.
std::vector<uint8_t> LoginShort(const std::string& user, const std::string& password);
std::vector<uint8_t> LoginLong(const std::string& user, const std::string& password);
std::vector<uint8_t> KeepAlive();
std::vector<uint8_t> Bind(uint32_t login_id, int channel);
std::vector<uint8_t> ChannelTable(const std::vector<int>& open_channels, int stream_type = 1);
std::vector<uint8_t> ChannelText(int channel, int stream, int operate);
std::vector<uint8_t> Ptz(int channel, int code, int p1, int p2, int p3, bool stop);

// Logs in on a new connection; returns the login id, 0 on failure.
uint32_t LoginAs(WireClient& control, uint16_t port, const std::string& user = "admin",
                 const std::string& password = "pelvo");

}  // namespace devsim_test
