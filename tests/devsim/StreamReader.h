// An independent reader of the two stream formats, strict about every length and
// checksum, and a libavcodec decode of what it finds. Used to check what the simulator sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim_test {

struct ReadUnit {
  enum Kind { kKey, kPredicted, kAudio, kOther } kind = kOther;
  uint32_t sequence = 0;  // ZKAV sequence number, or the start-code counter of video
  uint32_t date_time = 0;
  int width = 0, height = 0, fps = 0;
  int codec = 0;  // ZKAV codec byte (1 MPEG-4, 2 H.264), start-code: 1 MPEG-4, 4 H.264
  int audio_codec = 0, rate_code = 0, channels = 0;
  std::vector<uint8_t> payload;
};

// Reads whole units from the front of `bytes`; stops at a partial unit at the end
// (*consumed tells where). False with a message at the first unit that breaks the format.
bool ReadZkav(const std::vector<uint8_t>& bytes, std::vector<ReadUnit>* units, size_t* consumed,
              std::string* error);
bool ReadStartCode(const std::vector<uint8_t>& bytes, std::vector<ReadUnit>* units,
                   size_t* consumed, std::string* error);

struct DecodeResult {
  int pictures = 0;
  int width = 0, height = 0;
  int distinct = 0;  // pictures whose luma differs from the one before
  std::vector<int> darkest;  // per picture, its lowest luma value
  std::string error;
};

// Decodes the video units in order with libavcodec (h264 or mpeg4).
// h265 takes precedence over h264.
DecodeResult DecodeVideo(const std::vector<ReadUnit>& units, bool h264, bool h265 = false);

}  // namespace devsim_test
