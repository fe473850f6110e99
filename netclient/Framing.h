// Packet framing of the device protocol: a 32-byte header, then a body whose length the
// header gives. Feed cuts a received byte stream into packets and hands each to an
// IReplySink; the builders make the packets the client sends.
#pragma once

#include <cstdint>
#include <memory>

constexpr int32_t kPacketHeaderSize = 32;
constexpr int32_t kMaxBodyLength = 34816;
// A login reply may carry a family name in its body; this much of the packet is kept.
constexpr int32_t kReplyStoreSize = 64;

enum PacketCommand : uint8_t {
  kCmdLoginRequest = 0xA0,
  kCmdKeepAlive = 0xA1,
  kCmdChannelRequest = 0x11,
  kCmdPtz = 0x12,
  kCmdBind = 0xF1,
  kCmdLoginReply = 0xB0,
  kCmdAck = 0xB1,
  kCmdMediaData = 0xBC,
};

class IReplySink {
 public:
  virtual ~IReplySink() = default;
  // The 32 header bytes, followed by at most 32 bytes of the reply's body when it has one.
  virtual void OnLoginReply(const uint8_t* bytes, int32_t count) = 0;
  // One piece of a 0xBC body, in place; valid only during the call.
  virtual void OnMediaData(const uint8_t* bytes, int32_t count, uint8_t channel,
                           int32_t reserved) = 0;
  virtual void OnBindReply(const uint8_t* bytes, int32_t count) = 0;
  virtual void OnAliveReply(const uint8_t* bytes, int32_t count) = 0;
};

// Framing state of one connection.
class PacketFraming {
 public:
  explicit PacketFraming(IReplySink* sink) : sink_(sink) {}
  void Feed(const uint8_t* bytes, int32_t count);
  void Reset();

  bool HeaderDue() const { return body_left_ == 0 && header_gathered_ == 0; }

 private:
  void DispatchHeader(const uint8_t* header);
  void DispatchBody(const uint8_t* bytes, int32_t count, bool last);

  IReplySink* sink_;
  int32_t current_command_ = -1;
  int32_t body_left_ = 0;
  int32_t header_gathered_ = 0;
  uint8_t header_[kPacketHeaderSize] = {};
  uint8_t last_command_ = 0;
  uint32_t last_length_ = 0;
  uint8_t last_channel_ = 0;
  // A login reply with a body is handed on once the body has ended.
  uint8_t login_reply_[kReplyStoreSize] = {};
  int32_t login_kept_ = 0;
};

// A packet ready to send; the connection owns it until the transport has written it.
struct Packet {
  std::unique_ptr<uint8_t[]> data;
  int32_t length = 0;
  explicit operator bool() const { return data != nullptr; }
};

// What the channel request and pan/tilt/zoom builders read from a device.
class IPacketDevice {
 public:
  virtual ~IPacketDevice() = default;
  virtual int32_t TypeIndex() = 0;
  virtual int32_t ChannelCount() = 0;
  // True with the stream type when a live stream is open on the channel.
  virtual bool OpenStream(int32_t channel, int32_t* stream_type) = 0;
};

// Only some device families take channel requests and pan/tilt/zoom packets.
bool FamilyTakesRequests(int32_t type_index);

// user and password may be null; they are sent as given.
Packet BuildLoginRequest(const char* user, const char* password);
Packet BuildKeepAlive();
// Empty when the device family takes no request.
Packet BuildChannelRequest(IPacketDevice& device, int32_t channel, int32_t stream_type,
                           int32_t operate);
Packet BuildPtzControl(IPacketDevice& device, int32_t channel, int32_t command, int32_t param1,
                       int32_t param2, int32_t param3);
Packet BuildPtzStop(int32_t channel, int32_t command);
Packet BuildBinding(uint32_t login_id, int32_t channel);

inline uint32_t ReadLE32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
