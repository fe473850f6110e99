// The recorder's side of the wire protocol: cutting client packets, reading the requests,
// building the replies. Pure functions, no sockets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

constexpr size_t kHeaderSize = 32;
constexpr uint32_t kMaxBody = 34816;

enum Command : uint8_t {
  kCmdChannelRequest = 0x11,
  kCmdPtz = 0x12,
  kCmdLogin = 0xA0,
  kCmdKeepAlive = 0xA1,
  kCmdLoginReply = 0xB0,
  kCmdAck = 0xB1,
  kCmdMedia = 0xBC,
  kCmdBind = 0xF1,
};

inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

struct Packet {
  std::array<uint8_t, kHeaderSize> header{};
  std::vector<uint8_t> body;
  uint8_t command() const { return header[0]; }
  uint32_t body_length() const { return GetLe32(&header[4]); }
};

// Collects a client's byte stream and hands out whole packets. A header announcing a body
// above kMaxBody (or negative) cannot be resynchronised, so the reader stays failed.
class PacketReader {
 public:
  void Feed(const uint8_t* data, size_t count);
  // True when a whole packet was taken out.
  bool Next(Packet* out);
  bool failed() const { return failed_; }
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

struct Credentials {
  std::string user;
  std::string password;
};

struct LoginRequest {
  bool long_form = false;
  // The long form joins name and password with "&&", which may also occur inside either,
  // so every possible split is a candidate. The short form has exactly one.
  std::vector<Credentials> candidates;
};

// False (with a reason) when the packet is not a readable login request.
bool ParseLoginRequest(const Packet& packet, LoginRequest* out, std::string* error);

struct ChannelRequest {
  bool text_form = false;
  // Table form: wanted state and stream type of channels 0..15.
  std::array<uint8_t, 16> want{};
  std::array<uint8_t, 16> stream_type{};
  // Text form: one channel.
  int channel = -1;
  int stream = 1;
  int operate = 0;
  std::string text;
};

bool ParseChannelRequest(const Packet& packet, ChannelRequest* out, std::string* error);

struct BindRequest {
  uint32_t login_id = 0;
  int channel = -1;  // 0-based; the wire carries channel + 1
  uint8_t kind = 0;
};

bool ParseBindRequest(const Packet& packet, BindRequest* out, std::string* error);

struct PtzRequest {
  bool stop = false;
  int channel = 0;
  int code = 0;
  int param1 = 0;
  int param2 = 0;
  int param3 = 0;
};

PtzRequest ParsePtzRequest(const Packet& packet);

struct LoginReply {
  bool accepted = true;
  uint8_t reason = 0;
  uint8_t channels = 4;
  uint8_t type_code = 0;
  uint32_t login_id = 0;
  // Bytes a client reads as device properties and attributes.
  uint8_t byte1 = 0;
  uint8_t byte3 = 0;
  uint8_t byte11 = 0;
  uint8_t byte28 = 0;
  uint8_t byte31 = 0;
  std::string family_name;  // body, sent for type code 255
};

std::vector<uint8_t> BuildLoginReply(const LoginReply& reply);
std::vector<uint8_t> BuildBindReply(uint32_t login_id, int channel);
std::vector<uint8_t> BuildAck();
// The header of one media packet; its body follows on the wire.
std::array<uint8_t, kHeaderSize> BuildMediaHeader(int channel, uint32_t body_length);

// Lower-case hex of the bytes, for the log.
std::string Hex(const uint8_t* data, size_t count);

}  // namespace devsim
