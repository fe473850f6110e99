// The start-code stream: units 00 00 01 xx with a short little-endian header giving the
// payload length. Also the provisional form, while only audio units have been seen.
#pragma once

#include "player/stream/FrameSplitter.h"

class StartCodeSplitter : public FrameSplitter {
 public:
  StartCodeSplitter(uint8_t* area, uint32_t area_size) : FrameSplitter(area, area_size) {}

  static bool IsUnitCode(uint32_t window) {
    if ((window >> 8) != 0x000001) return false;
    switch (window & 0xFF) {
      case 0xFD: case 0xFC: case 0xFB: case 0xFA: case 0xF0: case 0xF1: case 0xFE:
        return true;
      default:
        return false;
    }
  }

  bool IsFrameStart(uint32_t window) const override { return IsUnitCode(window); }
  HeaderResult ParseHeader() override;
  bool CheckFrameEnd() override;

 private:
  uint32_t last_counter_ = 0;
};
