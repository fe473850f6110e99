// ASF: fixed-size data packets whose payloads, once unwrapped, form a start-code stream.
// Payloads of the video stream are taken as they are; every other stream is sound and is
// wrapped into start-code audio units.
#pragma once

#include <vector>

#include "player/stream/FrameSplitter.h"
#include "player/stream/StartCodeSplitter.h"

struct AsfDescription {
  uint32_t packet_size = 0;
  uint32_t video_stream = 1;
};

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

  // A packet starts with error-correction bytes 82 00 00 or directly with its flags.
  bool IsFrameStart(uint32_t window) const override {
    return window == 0x82000011 || window == 0x82000010 || (window >> 16) == 0x115D ||
           (window >> 16) == 0x105D;
  }
  HeaderResult ParseHeader() override;
  bool CheckFrameEnd() override;
  const FrameInfo* NextFrame() override;
  void Reset(int mode) override;

  // Sound held back while a video unit is open, at most.
  static constexpr uint32_t kHeldSoundBytes = 32768;

 private:
  void Collect(const uint8_t* packet, uint32_t size);
  // end_of_object: the payload ends its media object (or the object's size is unknown).
  void Deliver(uint32_t stream, const uint8_t* data, uint32_t length, bool end_of_object);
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
};
