// Writers of the two stream formats a recorder sends: ZKAV frames and the start-code
// stream. Little-endian throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "tools/devsim/Options.h"

namespace devsim {

// Second, minute, hour, day, month and year - 2000 packed into 6/6/5/5/4/6 bits.
uint32_t PackDateTime(const std::tm& t);

// Audio codec numbers as the stream carries them.
uint8_t AudioCodecNumber(AudioCodec codec);
constexpr uint8_t kRate8000 = 2;  // sample-rate code

struct VideoUnit {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool key = false;
  VideoCodec codec = VideoCodec::kH264;
  int width = 0;
  int height = 0;
  int fps = 0;
};

// ZKAV: 24-byte header with checksum, extension items, payload, 8-byte trailer.
void WriteZkavVideo(std::vector<uint8_t>* out, const VideoUnit& unit, uint32_t sequence,
                    uint32_t date_time);
void WriteZkavAudio(std::vector<uint8_t>* out, const uint8_t* data, size_t size,
                    uint8_t codec_number, uint32_t sequence, uint32_t date_time);

// Start-code units: 00 00 01 xx, a short header, the payload.
void WriteStartCodeVideo(std::vector<uint8_t>* out, const VideoUnit& unit, uint8_t counter,
                         uint32_t date_time);
void WriteStartCodeAudio(std::vector<uint8_t>* out, const uint8_t* data, size_t size,
                         uint8_t codec_number);

}  // namespace devsim
