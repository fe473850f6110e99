#include "tools/devsim/Container.h"

#include <cstring>

#include "tools/devsim/Protocol.h"

namespace devsim {

uint32_t PackDateTime(const std::tm& t) {
  // Years before 2000 pack as 0, and six bits hold up to 2063. For example, 2024-03-05 10:20:30
  // becomes 0x60CAA51E.
  uint32_t year = t.tm_year + 1900 >= 2000 ? uint32_t(t.tm_year + 1900 - 2000) : 0;
  return uint32_t(t.tm_sec & 63) | uint32_t(t.tm_min & 63) << 6 | uint32_t(t.tm_hour & 31) << 12 |
         uint32_t(t.tm_mday & 31) << 17 | uint32_t((t.tm_mon + 1) & 15) << 22 | (year & 63) << 26;
}

uint8_t AudioCodecNumber(AudioCodec codec) {
  switch (codec) {
    case AudioCodec::kAlaw:
      return 14;
    case AudioCodec::kUlaw:
      return 22;
    case AudioCodec::kPcm8:
      return 7;
    case AudioCodec::kNone:
      break;
  }
  return 0;
}

namespace {

constexpr size_t kZkavHeader = 24;
constexpr size_t kZkavTrailer = 8;

void Append(std::vector<uint8_t>* out, const uint8_t* data, size_t size) {
  if (size) out->insert(out->end(), data, data + size);
}

// Header, extension, payload and trailer in one go; the caller fills type and extension.
void WriteZkav(std::vector<uint8_t>* out, uint8_t type, const uint8_t* ext, size_t ext_size,
               const uint8_t* data, size_t size, uint32_t sequence, uint32_t date_time) {
  // The length covers the whole frame: a 1000-byte payload with 8 extension bytes gives 24 + 8 +
  // 1000 + 8 = 1040.
  const uint32_t total = uint32_t(kZkavHeader + ext_size + size + kZkavTrailer);
  uint8_t h[kZkavHeader] = {'Z', 'K', 'A', 'V'};
  h[4] = type;
  PutLe32(h + 8, sequence);
  PutLe32(h + 12, total);
  PutLe32(h + 16, date_time);
  // One byte holds the extension length; the callers here pass at most 12.
  h[22] = uint8_t(ext_size);
  uint8_t sum = 0;
  // The sum covers bytes 0 to 22 modulo 256, so any new header field must be set before this loop.
  for (size_t i = 0; i < 23; ++i) sum = uint8_t(sum + h[i]);
  h[23] = sum;
  out->reserve(out->size() + total);
  Append(out, h, sizeof h);
  Append(out, ext, ext_size);
  Append(out, data, size);
  // The trailer is not read by clients; it repeats the length so hex dumps line up.
  uint8_t trailer[kZkavTrailer] = {};
  PutLe32(trailer + 4, total);
  Append(out, trailer, sizeof trailer);
}

}  // namespace

void WriteZkavVideo(std::vector<uint8_t>* out, const VideoUnit& unit, uint32_t sequence,
                    uint32_t date_time) {
  uint8_t ext[12] = {};
  size_t ext_size = 0;
  if (unit.key) {
    // Sizes in eighths fit the 4-byte item; anything else needs the 8-byte one.
    if (unit.width % 8 == 0 && unit.height % 8 == 0 && unit.width / 8 < 256 &&
        unit.height / 8 < 256) {
      ext[0] = 0x80;
      ext[2] = uint8_t(unit.width / 8);
      ext[3] = uint8_t(unit.height / 8);
      ext_size = 4;
    } else {
      ext[0] = 0x82;
      ext[4] = uint8_t(unit.width);
      ext[5] = uint8_t(unit.width >> 8);
      ext[6] = uint8_t(unit.height);
      ext[7] = uint8_t(unit.height >> 8);
      ext_size = 8;
    }
    ext[ext_size] = 0x81;
    ext[ext_size + 2] = unit.codec == VideoCodec::kH264 ? 2 : unit.codec == VideoCodec::kH265 ? 5 : 1;
    ext[ext_size + 3] = uint8_t(unit.fps);
    ext_size += 4;
  }
  WriteZkav(out, unit.key ? 0xFD : 0xFC, ext, ext_size, unit.data, unit.size, sequence, date_time);
}

void WriteZkavAudio(std::vector<uint8_t>* out, const uint8_t* data, size_t size,
                    uint8_t codec_number, uint32_t sequence, uint32_t date_time) {
  const uint8_t ext[4] = {0x83, 1, codec_number, kRate8000};
  WriteZkav(out, 0xF0, ext, sizeof ext, data, size, sequence, date_time);
}

void WriteStartCodeVideo(std::vector<uint8_t>* out, const VideoUnit& unit, uint8_t counter,
                         uint32_t date_time) {
  const bool h264 = unit.codec == VideoCodec::kH264;
  const uint32_t len = uint32_t(unit.size);
  if (unit.key) {
    uint8_t h[16] = {0, 0, 1, uint8_t(h264 ? 0xFD : 0xFB)};
    // The rate has five bits here and the sizes one byte in eighths, so 352x288 is stored as 44
    // and 36. CheckChannel in the option parser refuses settings that do not fit.
    h[5] = uint8_t(unit.fps & 0x1F);
    h[6] = uint8_t(unit.width / 8);
    h[7] = uint8_t(unit.height / 8);
    PutLe32(h + 8, date_time);
    // The payload length has 24 bits, so a frame must stay below 16 MiB.
    h[12] = uint8_t(len);
    h[13] = uint8_t(len >> 8);
    h[14] = uint8_t(len >> 16);
    h[15] = counter;
    Append(out, h, sizeof h);
  } else {
    const uint8_t h[8] = {0,
                          0,
                          1,
                          uint8_t(h264 ? 0xFC : 0xFA),
                          uint8_t(len),
                          uint8_t(len >> 8),
                          uint8_t(len >> 16),
                          counter};
    Append(out, h, sizeof h);
  }
  Append(out, unit.data, unit.size);
}

void WriteStartCodeAudio(std::vector<uint8_t>* out, const uint8_t* data, size_t size,
                         uint8_t codec_number) {
  // The length field has 16 bits; a block of 320 bytes is stored as 0x40 0x01.
  const uint8_t h[8] = {0, 0, 1, 0xF0, codec_number, kRate8000, uint8_t(size), uint8_t(size >> 8)};
  Append(out, h, sizeof h);
  Append(out, data, size);
}

}  // namespace devsim
