// MPEG-2 (and MPEG-1) program streams: pack headers and PES packets with MPEG-4 video and
// audio. Two packings: a recorder puts each picture in one packet, a picture larger than
// that in a run of continuation packets joined in an assembly buffer; ffmpeg and most
// recorders fill fixed-size packs, so a packet carries any part of the elementary stream,
// and pictures are cut from the joined packets at their picture starts.
#pragma once

#include <vector>

#include "player/stream/FrameSplitter.h"
#include "player/stream/Mpeg4Splitter.h"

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
  void Finish() override;

 private:
  enum class Packing { kUnknown, kWhole, kElementary };

  HeaderResult ParsePacket(const uint8_t* frame, uint32_t offset, bool key);
  void FinishPicture(FrameInfo* f);
  const FrameInfo* WholePicture(FrameInfo* f);
  // Keeps the first video packet until the next record shows the packing.
  void Hold(const FrameInfo* f);

  uint8_t* assembly_;
  uint32_t assembled_ = 0;
  bool assembling_ = false;
  bool assembly_key_ = false;
  uint32_t width_ = 352;
  uint32_t height_ = 288;
  uint32_t frame_rate_ = 25;

  Packing packing_ = Packing::kUnknown;
  Mpeg4Splitter inner_;  // the elementary packing's cutter, in the assembly buffer
  FrameInfo held_{};
  std::vector<uint8_t> held_bytes_;
  bool holding_ = false;
  bool last_coded_ = false;       // the last whole picture began with a start code
  bool release_held_ = false;     // the input ended while holding
  FrameInfo* deferred_ = nullptr; // the record that settled the packing, handed out next
};
