/*
 * Cuts a client's byte stream into packets, reads requests out of them and lays out replies as
 * 32-byte headers with an optional body. Bytes enter through Feed and leave through Next as whole
 * packets, so the parsers can index the header without a length check and test the body size only
 * where a form depends on it. The builders start from zeroed bytes, so an offset they do not set
 * goes out as 0.
 */
#include "tools/devsim/Protocol.h"

#include <cstring>

namespace devsim {

// Bytes already handed out are dropped here, not in Next, which only moves start_ forward.
void PacketReader::Feed(const uint8_t* data, size_t count) {
  if (failed_ || count == 0) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    // Erasing moves the whole unread tail, so it waits until more than 65536 consumed bytes have
    // piled up instead of running for each packet.
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + count);
}

bool PacketReader::Next(Packet* out) {
  if (failed_) return false;
  size_t have = buffer_.size() - start_;
  if (have < kHeaderSize) return false;
  const uint8_t* head = buffer_.data() + start_;
  uint32_t length = GetLe32(head + 4);
  // The limit is tested before waiting for the body, so a length of 34817 fails as soon as the 32
  // header bytes are in.
  if (length > kMaxBody) {
    failed_ = true;
    return false;
  }
  if (have < kHeaderSize + length) return false;
  std::memcpy(out->header.data(), head, kHeaderSize);
  out->body.assign(head + kHeaderSize, head + kHeaderSize + length);
  start_ += kHeaderSize + length;
  return true;
}

// A field that fills all max bytes has no terminator, so the length bound ends it.
static std::string ZeroEnded(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool ParseLoginRequest(const Packet& packet, LoginRequest* out, std::string* error) {
  *out = LoginRequest{};
  if (packet.command() != kCmdLogin) {
    *error = "not a login request";
    return false;
  }
  // An empty body means the short form, with name and password in two 8-byte header fields.
  if (packet.body.empty()) {
    out->candidates.push_back({ZeroEnded(&packet.header[8], 8), ZeroEnded(&packet.header[16], 8)});
    return true;
  }
  out->long_form = true;
  const std::string text(packet.body.begin(), packet.body.end());
  // The search moves on by one character, not two, so overlapping separators count: "a&&&b" gives
  // "a" with "&b" and then "a&" with "b".
  for (size_t at = text.find("&&"); at != std::string::npos; at = text.find("&&", at + 1))
    out->candidates.push_back({text.substr(0, at), text.substr(at + 2)});
  if (out->candidates.empty()) {
    *error = "long login form without separator";
    return false;
  }
  return true;
}

static bool ParseInt(const std::string& s, int* out) {
  // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
  // Signs and spaces are refused.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

static bool ParseChannelText(const std::string& text, ChannelRequest* out, std::string* error) {
  bool have_channel = false, have_operate = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // After a last line without a line end this passes the end of the text, which simply stops the
    // loop.
    pos = end + 2;
    if (line.empty()) break;  // blank line ends the request
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      *error = "text request line without colon";
      return false;
    }
    std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    int* target = nullptr;
    if (key == "ChannelName") {
      target = &out->channel;
      have_channel = true;
    } else if (key == "Stream") {
      target = &out->stream;
    } else if (key == "Operate") {
      target = &out->operate;
      have_operate = true;
    } else {
      continue;  // Protocol and anything newer
    }
    if (!ParseInt(value, target)) {
      *error = "text request value not a number: " + key;
      return false;
    }
  }
  if (!have_channel || !have_operate) {
    *error = "text request without ChannelName or Operate";
    return false;
  }
  return true;
}

bool ParseChannelRequest(const Packet& packet, ChannelRequest* out, std::string* error) {
  *out = ChannelRequest{};
  if (packet.command() != kCmdChannelRequest) {
    *error = "not a channel request";
    return false;
  }
  if (packet.header[26] == 8) {
    out->text_form = true;
    // The text is stored before it is parsed, so the caller can log it even when parsing fails.
    out->text.assign(packet.body.begin(), packet.body.end());
    return ParseChannelText(out->text, out, error);
  }
  if (packet.body.size() != 16) {
    *error = "table request body is not 16 bytes";
    return false;
  }
  for (size_t i = 0; i < 16; ++i) {
    out->want[i] = packet.header[8 + i];
    out->stream_type[i] = packet.body[i];
  }
  return true;
}

bool ParseBindRequest(const Packet& packet, BindRequest* out, std::string* error) {
  *out = BindRequest{};
  if (packet.command() != kCmdBind) {
    *error = "not a binding";
    return false;
  }
  out->login_id = GetLe32(&packet.header[8]);
  out->kind = packet.header[12];
  // The wire counts channels from 1, so 0 names none and 1 becomes channel 0.
  if (packet.header[13] == 0) {
    *error = "binding without channel";
    return false;
  }
  out->channel = packet.header[13] - 1;
  return true;
}

PtzRequest ParsePtzRequest(const Packet& packet) {
  PtzRequest r;
  r.stop = packet.header[8] == 1;
  r.channel = packet.header[9];
  r.code = packet.header[10];
  r.param1 = packet.header[11];
  r.param2 = packet.header[12];
  r.param3 = packet.header[16];
  return r;
}

std::vector<uint8_t> BuildLoginReply(const LoginReply& reply) {
  // Without a name the length field at offset 4 stays 0 and the reply is just the header.
  const bool with_name = reply.type_code == 255 && !reply.family_name.empty();
  std::vector<uint8_t> p(kHeaderSize + (with_name ? reply.family_name.size() : 0), 0);
  p[0] = kCmdLoginReply;
  p[1] = reply.byte1;
  p[3] = reply.byte3;
  if (with_name) {
    PutLe32(&p[4], uint32_t(reply.family_name.size()));
    std::memcpy(&p[kHeaderSize], reply.family_name.data(), reply.family_name.size());
  }
  p[8] = reply.accepted ? 0 : 1;
  p[9] = reply.accepted ? 0 : reply.reason;
  p[10] = reply.channels;
  p[11] = reply.byte11;
  p[12] = reply.type_code;
  PutLe32(&p[16], reply.accepted ? reply.login_id : 0);
  p[28] = reply.byte28;
  p[31] = reply.byte31;
  return p;
}

std::vector<uint8_t> BuildBindReply(uint32_t login_id, int channel) {
  std::vector<uint8_t> p(kHeaderSize, 0);
  p[0] = kCmdBind;
  PutLe32(&p[8], login_id);
  p[12] = 1;
  p[13] = uint8_t(channel + 1);
  return p;
}

std::vector<uint8_t> BuildAck() {
  std::vector<uint8_t> p(kHeaderSize, 0);
  p[0] = kCmdAck;
  return p;
}

std::array<uint8_t, kHeaderSize> BuildMediaHeader(int channel, uint32_t body_length) {
  std::array<uint8_t, kHeaderSize> h{};
  h[0] = kCmdMedia;
  PutLe32(&h[4], body_length);
  h[8] = uint8_t(channel);
  return h;
}

std::string Hex(const uint8_t* data, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string s(count * 2, '0');
  for (size_t i = 0; i < count; ++i) {
    s[2 * i] = digits[data[i] >> 4];
    s[2 * i + 1] = digits[data[i] & 15];
  }
  return s;
}

}  // namespace devsim
