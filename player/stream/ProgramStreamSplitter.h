// MPEG-2 program streams: pack headers and PES packets with MPEG-4 video and audio.
// Pictures larger than one packet arrive as a run of continuation packets and are
// joined in an assembly buffer.
#pragma once

#include "player/stream/FrameSplitter.h"

class ProgramStreamSplitter : public FrameSplitter {
 public:
  static constexpr uint32_t kAssemblyBytes = 614400;

  ProgramStreamSplitter(uint8_t* area, uint32_t area_size);

  bool IsFrameStart(uint32_t window) const override {
    return window == 0x000001BA || window == 0x000001E0 || window == 0x000001C0;
  }
  HeaderResult ParseHeader() override;
  bool CheckFrameEnd() override;
  const FrameInfo* NextFrame() override;
  void Reset(int mode) override;

 private:
  HeaderResult ParsePacket(const uint8_t* frame, uint32_t offset, bool key);
  void FinishPicture(FrameInfo* f);

  uint8_t* assembly_;
  uint32_t assembled_ = 0;
  bool assembling_ = false;
  bool assembly_key_ = false;
  uint32_t width_ = 352;
  uint32_t height_ = 288;
  uint32_t frame_rate_ = 25;
};
