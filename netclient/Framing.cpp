/*
 * Turns received bytes of the device protocol into sink calls and lays out the packets to send.
 * Feed alternates between gathering a 32-byte header and counting down the body it announces;
 * DispatchHeader leaves behind the command and channel that DispatchBody needs for the pieces that
 * follow. Everything is carried across calls, so blocks may be cut anywhere but must arrive in
 * order. The builders keep no state and return an empty Packet when memory or the device family
 * rules one out.
 */
#include "netclient/Framing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

// The last_ fields can stay stale: a body is dispatched only after a new header has overwritten
// them.
void PacketFraming::Reset() {
  current_command_ = -1;
  body_left_ = 0;
  header_gathered_ = 0;
  login_kept_ = 0;
}

void PacketFraming::Feed(const uint8_t* bytes, int32_t count) {
  int32_t p = 0;
  int32_t r = count;
  while (r > 0) {
    if (body_left_ > 0) {
      int32_t n = std::min(r, body_left_);
      body_left_ -= n;
      DispatchBody(bytes + p, n, body_left_ == 0);
      p += n;
      r -= n;
      continue;
    }
    int32_t g = header_gathered_;
    const uint8_t* header;
    // A header may be split over blocks: after 10 bytes, a block of 40 gives 22 to the header and
    // leaves 18 for the body.
    if (g + r < kPacketHeaderSize) {
      std::memcpy(header_ + g, bytes + p, static_cast<size_t>(r));
      header_gathered_ = g + r;
      return;
    }
    int32_t take = kPacketHeaderSize - g;
    if (g > 0) {
      std::memcpy(header_ + g, bytes + p, static_cast<size_t>(take));
      header_gathered_ = 0;
      header = header_;
    } else {
      header = bytes + p;
    }
    p += take;
    r -= take;
    uint32_t length = ReadLE32(header + 4);
    current_command_ = header[0];
    DispatchHeader(header);
    if (length > static_cast<uint32_t>(kMaxBodyLength)) {
      // Out of step: drop the rest of this block and read the next as a header.
      body_left_ = 0;
      return;
    }
    body_left_ = static_cast<int32_t>(length);
  }
}

void PacketFraming::DispatchHeader(const uint8_t* header) {
  last_command_ = header[0];
  last_length_ = ReadLE32(header + 4);
  switch (header[0]) {
    case kCmdLoginReply:
      // With no body to be read, DispatchBody would not run for this reply, so it is handed on at
      // once.
      if (last_length_ == 0 || last_length_ > static_cast<uint32_t>(kMaxBodyLength)) {
        sink_->OnLoginReply(header, kPacketHeaderSize);
      } else {
        std::memcpy(login_reply_, header, kPacketHeaderSize);
        login_kept_ = kPacketHeaderSize;
      }
      break;
    case kCmdAck:
      sink_->OnAliveReply(header, kPacketHeaderSize);
      break;
    case kCmdMediaData:
      // Kept because body pieces carry no channel of their own.
      last_channel_ = header[8];
      break;
    case kCmdBind:
      sink_->OnBindReply(header, kPacketHeaderSize);
      break;
    default:
      break;
  }
}

void PacketFraming::DispatchBody(const uint8_t* bytes, int32_t count, bool last) {
  if (last_command_ == kCmdMediaData) {
    sink_->OnMediaData(bytes, count, last_channel_, 0);
  } else if (last_command_ == kCmdLoginReply && login_kept_ > 0) {
    // Body bytes beyond the 64-byte store are counted by Feed but not kept. Pieces of 20 and 80
    // bytes take login_kept_ from 32 to 52, then to 64.
    int32_t n = std::min(count, kReplyStoreSize - login_kept_);
    std::memcpy(login_reply_ + login_kept_, bytes, static_cast<size_t>(n));
    login_kept_ += n;
    if (last) {
      int32_t kept = login_kept_;
      login_kept_ = 0;
      sink_->OnLoginReply(login_reply_, kept);
    }
  }
}

bool FamilyTakesRequests(int32_t type_index) {
  return (type_index >= 6 && type_index <= 12) || (type_index >= 15 && type_index <= 25);
}

namespace {

Packet Allocate(size_t size) {
  Packet packet;
  // The trailing () zeroes the buffer; builders rely on it for each byte they leave unset.
  packet.data.reset(new (std::nothrow) uint8_t[size]());
  return packet;
}

Packet Header32(uint8_t command) {
  Packet packet = Allocate(kPacketHeaderSize);
  if (packet) {
    packet.data[0] = command;
    packet.length = kPacketHeaderSize;
  }
  return packet;
}

}  // namespace

Packet BuildLoginRequest(const char* user, const char* password) {
  size_t lu = 0, lw = 0;
  bool both = user && password;
  bool long_form = false;
  size_t size = kPacketHeaderSize;
  if (both) {
    lu = std::strlen(user);
    lw = std::strlen(password);
    // The short form has 8 bytes for each string inside the header. One longer string moves both
    // into the body: lengths 5 and 9 give a size of 48, separators at 37 and 38, the password at
    // 39 and a body length of 16.
    long_form = lu > 8 || lw > 8;
    if (long_form) size = lu + lw + 34;
  }
  if (size > 0x7FFFFFF0u) return {};
  Packet packet = Allocate(size + 1);
  if (!packet) return packet;
  uint8_t* b = packet.data.get();
  b[0] = kCmdLoginRequest;
  b[3] = 0x50;
  b[24] = 4;
  b[25] = 1;
  b[26] = 0;
  if (both) {
    if (!long_form) {
      std::memcpy(b + 8, user, lu);
      std::memcpy(b + 16, password, lw);
    } else {
      std::memcpy(b + 32, user, lu);
      b[32 + lu] = '&';
      b[33 + lu] = '&';
      std::memcpy(b + 34 + lu, password, lw);
      WriteLE32(b + 4, static_cast<uint32_t>(lu + lw + 2));
    }
  }
  b[30] = 0xA1;
  b[31] = 0xAA;
  packet.length = static_cast<int32_t>(size);
  return packet;
}

Packet BuildKeepAlive() { return Header32(kCmdKeepAlive); }

Packet BuildChannelRequest(IPacketDevice& device, int32_t channel, int32_t stream_type,
                           int32_t operate) {
  if (!FamilyTakesRequests(device.TypeIndex())) return {};
  constexpr size_t kSize = 112;
  Packet packet = Allocate(kSize);
  if (!packet) return packet;
  uint8_t* b = packet.data.get();
  b[0] = kCmdChannelRequest;
  int32_t body;
  // The header has one byte per channel for 0 to 15 only, so higher channels are named in text.
  // Channel 20, stream 1, operate 1 makes 53 characters, a packet of 85 bytes; the terminator is
  // not counted.
  if (channel > 15) {
    b[26] = 8;
    char* text = reinterpret_cast<char*>(b + kPacketHeaderSize);
    const size_t room = kSize - kPacketHeaderSize;
    int n = std::snprintf(text, room, "ChannelName:%d\r\nStream:%d\r\nOperate:%d\r\nProtocol:tcp\r\n\r\n",
                          channel, stream_type, operate);
    // A text that does not fit is not worth sending cut short.
    if (n < 0 || static_cast<size_t>(n) >= room) return {};
    body = n;
  } else {
    // The table restates all channels, so streams already open must be filled in again or they
    // would go out as 0.
    int32_t n = std::min(device.ChannelCount(), 16);
    for (int32_t i = 0; i < n; ++i) {
      int32_t type = 0;
      bool open = device.OpenStream(i, &type);
      b[8 + i] = open ? 1 : 0;
      if (open) b[32 + i] = static_cast<uint8_t>(type);
      // Applied after the open state, so operate wins for the requested channel. A stream_type of
      // 0 keeps the type of a stream already open.
      if (i == channel) {
        if (stream_type != 0) b[32 + i] = static_cast<uint8_t>(stream_type);
        b[8 + i] = static_cast<uint8_t>(operate);
      }
    }
    body = 16;
  }
  WriteLE32(b + 4, static_cast<uint32_t>(body));
  packet.length = body + kPacketHeaderSize;
  return packet;
}

Packet BuildPtzControl(IPacketDevice& device, int32_t channel, int32_t command, int32_t param1,
                       int32_t param2, int32_t param3) {
  if (!FamilyTakesRequests(device.TypeIndex())) return {};
  Packet packet = Header32(kCmdPtz);
  if (!packet) return packet;
  uint8_t* b = packet.data.get();
  b[9] = static_cast<uint8_t>(channel);
  b[10] = static_cast<uint8_t>(command);
  b[11] = static_cast<uint8_t>(param1);
  b[12] = static_cast<uint8_t>(param2);
  b[16] = static_cast<uint8_t>(param3);
  return packet;
}

// Differs from a control packet by the 1 in byte 8, and needs no device because the family is not
// checked here.
Packet BuildPtzStop(int32_t channel, int32_t command) {
  Packet packet = Header32(kCmdPtz);
  if (!packet) return packet;
  uint8_t* b = packet.data.get();
  b[8] = 1;
  b[9] = static_cast<uint8_t>(channel);
  b[10] = static_cast<uint8_t>(command);
  return packet;
}

Packet BuildBinding(uint32_t login_id, int32_t channel) {
  Packet packet = Header32(kCmdBind);
  if (!packet) return packet;
  uint8_t* b = packet.data.get();
  WriteLE32(b + 8, login_id);
  b[12] = 1;
  // Channels count from 1 here: channel 0 is sent as 1.
  b[13] = static_cast<uint8_t>(channel + 1);
  return packet;
}
