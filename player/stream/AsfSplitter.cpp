/*
 * Cuts a byte stream into fixed-size packets, unwraps their payloads and hands out the frames
 * found inside. The base splitter queues whole packets; NextFrame pulls them through Collect and
 * Deliver into collected_ and passes that batch to inner_, whose frames the caller receives.
 * ReadAsfHeader has to succeed first, since its packet size and video stream number steer all
 * later steps. Video and sound share collected_, with video_open_ and held_sound_ keeping sound
 * out of an unfinished video unit.
 */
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

}  // namespace

bool ReadAsfHeader(const uint8_t* p, uint32_t n, AsfDescription* out) {
  if (n < kHeaderObjectBytes || !Same(p, kHeaderObject)) return false;
  const uint64_t header_size = ReadLe32(p + 16) | (uint64_t(ReadLe32(p + 20)) << 32);
  // A header longer than the bytes at hand is read as far as it goes.
  const uint32_t end = uint32_t(std::min<uint64_t>(n, header_size));
  uint32_t packet_size = 0;
  int video = -1;
  int audio = -1;
  for (uint32_t off = kHeaderObjectBytes; off + kObjectHeaderBytes <= end;) {
    const uint8_t* o = p + off;
    const uint64_t size = ReadLe32(o + 16) | (uint64_t(ReadLe32(o + 20)) << 32);
    // A smaller size cannot cover the object's own header, and a size of 0 would keep the loop at
    // the same offset forever.
    if (size < kObjectHeaderBytes) break;
    if (Same(o, kFilePropertiesObject) && off + 100 <= end) {
      packet_size = ReadLe32(o + 92);
    } else if (Same(o, kStreamPropertiesObject) && off + 74 <= end) {
      const int number = ReadLe16(o + 72) & 0x7F;
      if (video < 0 && Same(o + 24, kVideoMedia)) video = number;
      if (audio < 0 && Same(o + 24, kAudioMedia)) audio = number;
    }
    // Compared in 64 bits before narrowing, so off cannot wrap or pass end. An object cut off by
    // the buffer has already been read above where its fields were present.
    if (size > end - off) break;
    off += uint32_t(size);
  }
  if (packet_size < kAsfMinPacketBytes || packet_size > kAsfMaxPacketBytes) return false;
  out->packet_size = packet_size;
  // With sound but no video, a number different from the audio stream's is chosen, so that Deliver
  // does not take the sound for video: audio 1 gives 2, audio 3 gives 1.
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

// Accepts a packet when the bytes after it begin like another one: 82 00, 11 5D or 10 5D. Running
// out of bytes counts as agreement. Bytes shifted in here stay in the window, where the scan goes
// on matching them.
bool AsfSplitter::CheckFrameEnd() {
  if (left_ == 0) return true;
  Shift();
  const uint8_t first = window_ & 0xFF;
  if (first != 0x82 && first != 0x11 && first != 0x10) return false;
  if (left_ == 0) return true;
  Shift();
  return (window_ & 0xFF) == (first == 0x82 ? 0x00 : 0x5D);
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

// Video bytes go straight to collected_. Sound arriving while a video object is unfinished waits
// in held_sound_ and is appended once the object's last payload is in.
void AsfSplitter::Deliver(uint32_t stream, const uint8_t* data, uint32_t length, bool end_of_object) {
  if (stream == desc_.video_stream) {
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
  uint32_t i = 0;
  bool ok = true;
  // Reads a field whose width is chosen by two bits (0, 1, 2 or 4 bytes) and advances i, so even
  // unused fields must be read, in order. Past the packet's end it clears ok and returns 0.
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
  // The low four bits count the error-correction bytes: 0x82 gives i = 3, just past 82 00 00.
  if (packet[0] & 0x80) i = 1 + (packet[0] & 0x0F);
  if (i + 2 > size) return;
  // With 11 5D, the flags announce several payloads, a two-byte padding length and no packet
  // length or sequence; each payload then has a one-byte object number, a four-byte offset and a
  // one-byte replicated length.
  const uint8_t length_flags = packet[i];
  const uint8_t property_flags = packet[i + 1];
  i += 2;
  const uint32_t packet_length = field(length_flags >> 5);
  field(length_flags >> 1);  // sequence
  const uint32_t padding = field(length_flags >> 3);
  i += 6;  // send time and duration
  uint32_t end = size;
  if (packet_length && packet_length < end) end = packet_length;
  // i is compared with end first, because the unsigned subtraction would wrap otherwise.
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
    const uint32_t stream = packet[i++] & 0x7F;
    field(property_flags >> 4);  // media object number
    const uint32_t offset = field(property_flags >> 2);  // into the media object
    const uint32_t replicated = field(property_flags);
    // field() checks against the full packet, so i may lie beyond the shortened end; min keeps the
    // difference from wrapping.
    if (!ok || replicated > end - std::min(i, end)) return;
    // Replicated data begins with the media object's size.
    const uint64_t object_size = replicated >= 8 ? ReadLe32(packet + i) : 0;
    i += replicated;
    uint32_t length = multiple ? field(length_type) : end - i;
    if (!ok || i > end) return;
    length = std::min(length, end - i);
    const uint8_t* data = packet + i;
    i += length;
    if (replicated == 1) {
      // Compressed payload: sub-payloads, each after a one-byte length.
      for (uint32_t j = 0; j < length;) {
        const uint32_t sub = std::min<uint32_t>(data[j], length - j - 1);
        Deliver(stream, data + j + 1, sub, true);
        j += 1 + sub;
      }
    } else {
      // An object of 3000 bytes ends with the payload at offset 2000 of length 1000. The sum is
      // 64-bit so that a large offset cannot wrap.
      Deliver(stream, data, length, !object_size || uint64_t(offset) + length >= object_size);
    }
  }
}

const FrameInfo* AsfSplitter::NextFrame() {
  for (;;) {
    // Frames from inner_ can point into collected_, so they are all handed out before it is
    // refilled.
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
    while (FrameInfo* p = pool_.PeekReady()) {
      // Held sound is counted because a payload that ends the video unit brings it into collected_
      // as well.
      if (collected_len_ + desc_.packet_size + 64 * 8 + held_sound_len_ > collected_size_) break;
      pool_.PopReady();
      pool_.Give(p);
      // Length 0 marks a damaged packet. Packets gathered before it still go to inner_; the reset
      // waits for a later turn of the loop.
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
  }
  FrameSplitter::Reset(mode);
  inner_.Reset(mode);
}
