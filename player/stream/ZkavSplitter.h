// ZKAV frames: a 24-byte header with checksum, an extension, the payload, an 8-byte trailer.
#pragma once

#include "player/stream/FrameSplitter.h"

class ZkavSplitter : public FrameSplitter {
 public:
  ZkavSplitter(uint8_t* area, uint32_t area_size) : FrameSplitter(area, area_size) {}

  static constexpr uint32_t kMagic = 0x5A4B4156;  // "ZKAV"
  static bool HeaderChecksumOk(const uint8_t* frame);

  bool IsFrameStart(uint32_t window) const override { return window == kMagic; }
  HeaderResult ParseHeader() override;
  bool CheckFrameEnd() override;

 private:
  bool ReadPicture(const uint8_t* ext, uint32_t ext_len, uint8_t type, FrameInfo* f);
  HeaderResult ParseAuxiliary(const uint8_t* frame, uint32_t total, FrameInfo* f);

  uint32_t last_sequence_ = 0;
  uint32_t extension_length_ = 0;
  uint32_t last_key_codec_ = kCodecMpeg4;
};
