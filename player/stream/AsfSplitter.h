// ASF: fixed-size data packets whose payloads, once unwrapped, form a start-code stream.
// Payloads of the video stream are taken as they are; every other stream is sound and is
// wrapped into start-code audio units. Video that is plain MPEG-4 (as ffmpeg and other
// muxers write it) is wrapped as well: each picture becomes a start-code video unit, the
// layer headers the header carries going in front of every key picture.
#pragma once

#include <vector>

#include "player/stream/FrameSplitter.h"
#include "player/stream/StartCodeSplitter.h"

struct AsfDescription {
  uint32_t packet_size = 0;
  uint32_t video_stream = 1;
  // The video stream's format names MPEG-4 Part 2: its pictures come bare.
  bool plain_mpeg4 = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> config;  // the decoder configuration (layer headers), may be empty
};

// Decoder configuration longer than this is ignored.
constexpr uint32_t kAsfMaxConfigBytes = 1024;

// Packet sizes outside these bounds are refused when the header is read.
constexpr uint32_t kAsfMinPacketBytes = 32;
constexpr uint32_t kAsfMaxPacketBytes = 65536;

// The first four bytes of the header object's identifier, as a window.
constexpr uint32_t kAsfHeaderWindow = 0x3026B275;

// Reads the ASF header object at p from the n bytes at hand: the data packet size and
// the video stream number. False when it is not one or names no usable packet size.
bool ReadAsfHeader(const uint8_t* p, uint32_t n, AsfDescription* out);

class AsfSplitter : public FrameSplitter {
 public:
  AsfSplitter(uint8_t* area, uint32_t area_size, const AsfDescription& desc);

  // A packet starts with error-correction bytes 82 00 00 (then its length flags, whatever
  // fields they announce: ffmpeg's packets often have none) or directly with its flags.
  bool IsFrameStart(uint32_t window) const override {
    return (window >> 8) == 0x820000 || (window >> 16) == 0x115D || (window >> 16) == 0x105D;
  }
  HeaderResult ParseHeader() override;
  bool CheckFrameEnd() override;
  const FrameInfo* NextFrame() override;
  void Reset(int mode) override;

  // Sound held back while a video unit is open, at most.
  static constexpr uint32_t kHeldSoundBytes = 32768;

 private:
  // What a payload's header says of it.
  struct Payload {
    bool key = false;         // a key frame's
    uint32_t offset = 0;      // into its media object
    uint64_t object_size = 0;  // 0: not told
    bool timed = false;
    uint32_t time_ms = 0;     // presentation time, when timed
  };
  void Collect(const uint8_t* packet, uint32_t size);
  // end_of_object: the payload ends its media object (or the object's size is unknown).
  void Deliver(uint32_t stream, const uint8_t* data, uint32_t length, bool end_of_object,
               const Payload& payload);
  // Plain MPEG-4: the start-code unit header (and for a key picture the configuration)
  // of a picture of `length` bytes, at the start of its first payload (`first` bytes).
  void StartPicture(const Payload& payload, const uint8_t* data, uint32_t first, uint32_t length);
  void AppendSound(uint8_t* to, uint32_t* to_len, uint32_t room, const uint8_t* data, uint32_t length);

  AsfDescription desc_;
  StartCodeSplitter inner_;
  uint8_t* collected_;
  uint32_t collected_size_;
  uint32_t collected_len_ = 0;
  bool discard_ = false;
  // Sound that came inside a video unit goes in after the unit, never amid its bytes.
  bool video_open_ = false;
  std::vector<uint8_t> held_sound_;
  uint32_t held_sound_len_ = 0;
  // Plain MPEG-4: the rate from the pictures' presentation times (until known, 25), the
  // last picture's time and the units' counter.
  uint32_t frame_rate_ = 25;
  bool have_time_ = false;
  uint32_t last_time_ms_ = 0;
  uint8_t unit_counter_ = 0;
  bool config_room_ = false;  // the packet being collected has room for a configuration
};
