#include "player/stream/AsfSplitter.h"

#include <algorithm>
#include <cstring>

namespace {

const uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kStreamPropertiesObject[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                             0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kVideoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

constexpr uint32_t kHeaderObjectBytes = 30;
constexpr uint32_t kObjectHeaderBytes = 24;

// Sound from the other streams is taken for G.711 A-law at 8000 samples per second.
const uint8_t kAudioUnit[6] = {0x00, 0x00, 0x01, 0xF0, kAudioG711ALaw, 0x02};

bool Same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

// Four-character codes of MPEG-4 Part 2 in a video stream's bitmap header, upper case.
bool IsMpeg4FourCc(const uint8_t* c) {
  char u[4];
  for (int i = 0; i < 4; ++i) u[i] = static_cast<char>(c[i] >= 'a' && c[i] <= 'z' ? c[i] - 32 : c[i]);
  static const char* const kCodes[] = {"M4S2", "MP4S", "MP4V", "FMP4", "XVID", "DIVX", "DX50"};
  for (const char* code : kCodes)
    if (std::memcmp(u, code, 4) == 0) return true;
  return false;
}

// A video stream properties object's type-specific data: encoded width and height (4 + 4),
// a flags byte, the format data size (2), then a bitmap header of 40 bytes whose
// compression code is at 16, and the codec's configuration after it.
void ReadVideoFormat(const uint8_t* ts, uint32_t n, AsfDescription* out) {
  constexpr uint32_t kBitmap = 11, kBitmapBytes = 40;
  if (n < kBitmap + kBitmapBytes) return;
  const uint32_t format_size = std::min<uint32_t>(ReadLe16(ts + 9), n - kBitmap);
  if (format_size < kBitmapBytes || !IsMpeg4FourCc(ts + kBitmap + 16)) return;
  const uint32_t width = ReadLe32(ts + kBitmap + 4);
  const int32_t height = static_cast<int32_t>(ReadLe32(ts + kBitmap + 8));
  out->plain_mpeg4 = true;
  out->width = width;
  out->height = static_cast<uint32_t>(height < 0 ? -int64_t(height) : height);
  const uint32_t config = format_size - kBitmapBytes;
  if (config <= kAsfMaxConfigBytes)
    out->config.assign(ts + kBitmap + kBitmapBytes, ts + kBitmap + kBitmapBytes + config);
}

}  // namespace

bool ReadAsfHeader(const uint8_t* p, uint32_t n, AsfDescription* out) {
  if (n < kHeaderObjectBytes || !Same(p, kHeaderObject)) return false;
  const uint64_t header_size = ReadLe32(p + 16) | (uint64_t(ReadLe32(p + 20)) << 32);
  const uint32_t end = uint32_t(std::min<uint64_t>(n, header_size));
  uint32_t packet_size = 0;
  int video = -1;
  int audio = -1;
  for (uint32_t off = kHeaderObjectBytes; off + kObjectHeaderBytes <= end;) {
    const uint8_t* o = p + off;
    const uint64_t size = ReadLe32(o + 16) | (uint64_t(ReadLe32(o + 20)) << 32);
    if (size < kObjectHeaderBytes) break;
    if (Same(o, kFilePropertiesObject) && off + 100 <= end) {
      packet_size = ReadLe32(o + 92);
    } else if (Same(o, kStreamPropertiesObject) && off + 74 <= end) {
      const int number = ReadLe16(o + 72) & 0x7F;
      if (video < 0 && Same(o + 24, kVideoMedia)) {
        video = number;
        // The type-specific data follows the fixed fields, within the object and the bytes.
        const uint64_t object_end = std::min<uint64_t>(uint64_t(off) + size, end);
        const uint32_t specific = ReadLe32(o + 64);
        if (off + 78 <= object_end)
          ReadVideoFormat(o + 78, uint32_t(std::min<uint64_t>(specific, object_end - off - 78)), out);
      }
      if (audio < 0 && Same(o + 24, kAudioMedia)) audio = number;
    }
    if (size > end - off) break;
    off += uint32_t(size);
  }
  if (packet_size < kAsfMinPacketBytes || packet_size > kAsfMaxPacketBytes) return false;
  out->packet_size = packet_size;
  if (video >= 0)
    out->video_stream = uint32_t(video);
  else if (audio >= 0)
    out->video_stream = audio == 1 ? 2 : 1;
  else
    out->video_stream = 1;
  return true;
}

// The area is split in three: packets for the base splitter, the collected payloads, and the inner
// splitter, which also gets the remainder. An area of 100 bytes gives 33, 33 and 34.
AsfSplitter::AsfSplitter(uint8_t* area, uint32_t area_size, const AsfDescription& desc)
    : FrameSplitter(area, area_size / 3),
      desc_(desc),
      inner_(area + 2 * (area_size / 3), area_size - 2 * (area_size / 3)),
      collected_(area + area_size / 3),
      collected_size_(area_size / 3),
      held_sound_(kHeldSoundBytes) {}

// There is no length to parse, as every packet has the size from the file header. The record
// covers the whole packet, including the four start bytes already in the window, so only
// packet_size - 4 bytes are still needed.
HeaderResult AsfSplitter::ParseHeader() {
  FrameInfo* f = TakeRecord();
  f->frame_type = kFrameOther;
  f->frame_start = scan_ - 4;
  f->payload = scan_ - 4;
  f->payload_length = desc_.packet_size;
  f->total_length = desc_.packet_size;
  needed_ = desc_.packet_size - 4;
  return HeaderResult::kParsed;
}

bool AsfSplitter::CheckFrameEnd() {
  if (left_ == 0) return true;
  Shift();
  const uint8_t first = window_ & 0xFF;
  // The next packet, or the index object that muxers write after the last one (simple
  // index 90 08 00 33..., index D3 29 E2 D6...).
  if (first != 0x82 && first != 0x11 && first != 0x10 && first != 0x90 && first != 0xD3) return false;
  if (left_ == 0) return true;
  Shift();
  const uint8_t second = window_ & 0xFF;
  switch (first) {
    case 0x82:
      return second == 0x00;
    case 0x90:
      return second == 0x08;
    case 0xD3:
      return second == 0x29;
    default:
      return second == 0x5D;
  }
}

// Each sound payload becomes start-code audio units with their real lengths; what does not
// fit in room is dropped.
void AsfSplitter::AppendSound(uint8_t* to, uint32_t* to_len, uint32_t room, const uint8_t* data,
                              uint32_t length) {
  // The unit's length field has 16 bits, so 70000 bytes become two units, of 65535 and 4465 bytes.
  while (length) {
    const uint32_t piece = std::min<uint32_t>(length, 0xFFFF);
    if (*to_len + 8 + piece > room) return;
    uint8_t* u = to + *to_len;
    std::memcpy(u, kAudioUnit, sizeof kAudioUnit);
    u[6] = uint8_t(piece);
    u[7] = uint8_t(piece >> 8);
    std::memcpy(u + 8, data, piece);
    *to_len += 8 + piece;
    data += piece;
    length -= piece;
  }
}

// An MPEG-4 picture whose first picture header says intra coding (vop_coding_type 0).
static bool IntraPicture(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i + 4 < length; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
      return (data[i + 4] >> 6) == 0;
  return false;
}

void AsfSplitter::StartPicture(const Payload& payload, const uint8_t* data, uint32_t first,
                               uint32_t length) {
  // Muxers mark key pictures; the picture header tells where one does not.
  const bool key = payload.key || IntraPicture(data, first);
  if (payload.timed) {
    const uint32_t gap = payload.time_ms - last_time_ms_;
    if (have_time_ && gap > 0 && gap < 1000) frame_rate_ = std::clamp<uint32_t>((1000 + gap / 2) / gap, 1, 31);
    have_time_ = true;
    last_time_ms_ = payload.time_ms;
  }
  const uint32_t config = key ? static_cast<uint32_t>(desc_.config.size()) : 0;
  // Room for a packet's unit headers and one configuration is set aside when packets are
  // gathered, so a second key picture in the same packet goes without it.
  const bool with_config = config && config_room_;
  if (with_config) config_room_ = false;
  const uint32_t total = length + (with_config ? config : 0);
  uint8_t* u = collected_ + collected_len_;
  u[0] = 0;
  u[1] = 0;
  u[2] = 1;
  uint32_t n;
  if (key) {
    u[3] = 0xFB;
    u[4] = 0x11;
    u[5] = uint8_t(frame_rate_ | 0x20);
    u[6] = uint8_t(std::min<uint32_t>(desc_.width / 8, 255));
    u[7] = uint8_t(std::min<uint32_t>(desc_.height / 8, 255));
    std::memset(u + 8, 0, 4);  // no wall-clock time
    u[12] = uint8_t(total);
    u[13] = uint8_t(total >> 8);
    u[14] = uint8_t(total >> 16);
    u[15] = ++unit_counter_;
    n = 16;
  } else {
    u[3] = 0xFA;
    u[4] = uint8_t(total);
    u[5] = uint8_t(total >> 8);
    u[6] = uint8_t(total >> 16);
    u[7] = ++unit_counter_;
    n = 8;
  }
  collected_len_ += n;
  if (with_config) {
    std::memcpy(collected_ + collected_len_, desc_.config.data(), config);
    collected_len_ += config;
  }
}

void AsfSplitter::Deliver(uint32_t stream, const uint8_t* data, uint32_t length, bool end_of_object,
                          const Payload& payload) {
  if (stream == desc_.video_stream) {
    if (desc_.plain_mpeg4 && payload.offset == 0) {
      const uint64_t size = payload.object_size ? payload.object_size : length;
      if (size >= kMaxFrameBytes) {
        discard_ = true;
        ++too_large_;
        return;
      }
      StartPicture(payload, data, length, static_cast<uint32_t>(size));
    }
    std::memcpy(collected_ + collected_len_, data, length);
    collected_len_ += length;
    video_open_ = !end_of_object;
    if (!video_open_ && held_sound_len_) {
      std::memcpy(collected_ + collected_len_, held_sound_.data(), held_sound_len_);
      collected_len_ += held_sound_len_;
      held_sound_len_ = 0;
    }
    return;
  }
  if (video_open_)
    AppendSound(held_sound_.data(), &held_sound_len_, kHeldSoundBytes, data, length);
  else
    AppendSound(collected_, &collected_len_, collected_size_, data, length);
}

// Unwraps one data packet: its header, then one payload or several. Every length is
// checked against the packet.
void AsfSplitter::Collect(const uint8_t* packet, uint32_t size) {
  config_room_ = true;
  uint32_t i = 0;
  bool ok = true;
  auto field = [&](uint32_t type) -> uint32_t {
    static const uint32_t kWidths[4] = {0, 1, 2, 4};
    const uint32_t w = kWidths[type & 3];
    if (i + w > size) {
      ok = false;
      return 0;
    }
    uint32_t v = w == 1 ? packet[i] : w == 2 ? ReadLe16(packet + i) : w == 4 ? ReadLe32(packet + i) : 0;
    i += w;
    return v;
  };
  if (packet[0] & 0x80) i = 1 + (packet[0] & 0x0F);
  if (i + 2 > size) return;
  const uint8_t length_flags = packet[i];
  const uint8_t property_flags = packet[i + 1];
  i += 2;
  const uint32_t packet_length = field(length_flags >> 5);
  field(length_flags >> 1);  // sequence
  const uint32_t padding = field(length_flags >> 3);
  i += 6;  // send time and duration
  uint32_t end = size;
  if (packet_length && packet_length < end) end = packet_length;
  if (!ok || i > end || padding > end - i) return;
  end -= padding;
  const bool multiple = length_flags & 1;
  uint32_t count = 1;
  uint32_t length_type = 0;
  if (multiple) {
    if (i >= end) return;
    count = packet[i] & 0x3F;
    length_type = packet[i] >> 6;
    ++i;
  }
  for (uint32_t k = 0; k < count; ++k) {
    if (i >= end) return;
    Payload payload;
    payload.key = packet[i] & 0x80;
    const uint32_t stream = packet[i++] & 0x7F;
    field(property_flags >> 4);  // media object number
    const uint32_t offset = field(property_flags >> 2);  // into the media object
    const uint32_t replicated = field(property_flags);
    if (!ok || replicated > end - std::min(i, end)) return;
    // Replicated data begins with the media object's size and presentation time.
    const uint64_t object_size = replicated >= 8 ? ReadLe32(packet + i) : 0;
    payload.offset = offset;
    payload.object_size = object_size;
    payload.timed = replicated >= 8;
    if (payload.timed) payload.time_ms = ReadLe32(packet + i + 4);
    i += replicated;
    uint32_t length = multiple ? field(length_type) : end - i;
    if (!ok || i > end) return;
    length = std::min(length, end - i);
    const uint8_t* data = packet + i;
    i += length;
    if (replicated == 1) {
      // Compressed payload: sub-payloads, each after a one-byte length.
      // Each sub-payload is a whole media object.
      payload.offset = 0;
      payload.object_size = 0;
      for (uint32_t j = 0; j < length;) {
        const uint32_t sub = std::min<uint32_t>(data[j], length - j - 1);
        Deliver(stream, data + j + 1, sub, true, payload);
        j += 1 + sub;
      }
    } else {
      Deliver(stream, data, length, !object_size || uint64_t(offset) + length >= object_size, payload);
    }
  }
}

const FrameInfo* AsfSplitter::NextFrame() {
  for (;;) {
    if (const FrameInfo* f = inner_.NextFrame()) return f;
    if (!pool_.PeekReady()) return nullptr;
    // Gather as many packets as fit, then cut them all at once. A packet adds at most its
    // size plus eight bytes for each of its payloads.
    if (discard_) {
      // A broken packet went by: the unit it carried a piece of is lost.
      inner_.Reset(0);
      discard_ = false;
      video_open_ = false;
    }
    collected_len_ = 0;
    // Plain MPEG-4 also needs a unit header per payload and one configuration.
    const uint32_t headers = desc_.plain_mpeg4 ? 64 * 16 + uint32_t(desc_.config.size()) : 0;
    while (FrameInfo* p = pool_.PeekReady()) {
      if (collected_len_ + desc_.packet_size + 64 * 8 + headers + held_sound_len_ > collected_size_) break;
      pool_.PopReady();
      pool_.Give(p);
      if (p->payload_length == 0) {
        discard_ = true;
        break;
      }
      Collect(p->payload, p->payload_length);
    }
    if (collected_len_) inner_.Input(collected_, collected_len_);
  }
}

void AsfSplitter::Reset(int mode) {
  if (mode != 2) {
    discard_ = false;
    video_open_ = false;
    held_sound_len_ = 0;
    have_time_ = false;
  }
  FrameSplitter::Reset(mode);
  inner_.Reset(mode);
}
