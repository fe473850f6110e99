// The packet stream: fixed 1040-byte video packets carrying an MPEG-4 elementary stream
// in sequence, and audio units between them.
#pragma once

#include "player/stream/FrameSplitter.h"
#include "player/stream/Mpeg4Splitter.h"

class PacketSplitter : public FrameSplitter {
 public:
  PacketSplitter(uint8_t* area, uint32_t area_size);

  static constexpr uint32_t kVideoPacketBytes = 1040;
  static constexpr uint32_t kVideoPayloadBytes = 1024;

  bool IsFrameStart(uint32_t window) const override {
    return window == 0x000001F2 || window == 0x000001F0;
  }
  HeaderResult ParseHeader() override;
  bool CheckFrameEnd() override;
  int32_t Input(const uint8_t* data, uint32_t count) override;
  const FrameInfo* NextFrame() override;
  void Reset(int mode) override;
  void Finish() override { inner_.Finish(); }

 private:
  void Feed(const FrameInfo* packet);

  Mpeg4Splitter inner_;
  uint32_t last_sequence_ = 0;
  FrameInfo* pending_ = nullptr;  // a packet to feed once the inner frames are out
};
