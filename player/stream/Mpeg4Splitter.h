// MPEG-4 visual: a raw elementary stream, the payload of the packet stream, or the
// chunks of an AVI file. One picture unit per video object plane.
#pragma once

#include "player/stream/FrameSplitter.h"

// What a container says about its streams; for AVI read from its headers.
struct StreamDescription {
  uint32_t frame_rate = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t audio_bits = 8;
  uint32_t audio_rate = 8000;
  uint32_t streams = 2;  // AVI: the streams its chunks may belong to
};

struct VolInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame_rate = 0;  // 0 when the header does not say
};

// Reads the video object layer header whose start code 00 00 01 2x begins at p. False when
// it ends early or carries no rectangular size.
bool ReadVolHeader(const uint8_t* p, uint32_t n, VolInfo* out);
// Finds the first video object layer header in [p, p + n) and reads it.
bool FindVolHeader(const uint8_t* p, uint32_t n, VolInfo* out);
// The stream description of an AVI file from the headers in [p, p + n), p at "RIFF".
// Fields the bytes do not hold keep their defaults.
StreamDescription ReadAviDescription(const uint8_t* p, uint32_t n);

class Mpeg4Splitter : public FrameSplitter {
 public:
  enum Mode { kRaw = 0, kPacket = 1, kAvi = 2 };
  Mpeg4Splitter(uint8_t* area, uint32_t area_size, Mode mode, const StreamDescription& desc = {});

  // Scans on its own; the generic frame-start scan is not used.
  bool IsFrameStart(uint32_t) const override { return false; }
  int32_t Input(const uint8_t* data, uint32_t count) override;
  void Reset(int mode) override;
  void Finish() override;

  // Forgets the bytes held; a picture cut short goes out as damaged so playback resyncs.
  void Discard();
  // Inside the packet stream each packet declares the picture rate and size.
  void SetDescription(const StreamDescription& desc) { desc_ = desc; }

 private:
  void ScanElementary();
  void WalkAvi();
  void CloseUnit(uint32_t end);
  FrameInfo* Emit(uint32_t start, uint32_t length);
  void EmitDamaged();
  void FillKeyPicture(FrameInfo* f, const uint8_t* unit, uint32_t length);
  void Forget();
  // Whether a chunk header inside the media list is one of the file's own chunks and fits
  // in the room left of the list; have: bytes at c.
  bool MoviChunk(uint32_t id, uint32_t size, const uint8_t* c, uint32_t have, uint64_t room) const;

  Mode mode_;
  StreamDescription desc_;
  uint32_t len_ = 0;          // bytes in the area
  uint32_t pos_ = 0;          // next offset to examine
  bool in_unit_ = false;      // a picture or auxiliary unit is open at unit_start_
  bool unit_picture_ = false;
  bool unit_key_ = false;
  uint32_t unit_start_ = 0;
  bool pending_header_ = false;  // layer headers seen since the last unit boundary
  bool pending_vol_ = false;
  uint32_t header_start_ = 0;    // the pending key-frame header
  uint32_t skip_ = 0;            // AVI: bytes of an uninteresting chunk still to pass
  bool sound_format_next_ = false;  // AVI: the next stream format is the sound's
  uint64_t base_ = 0;       // stream offset of the area's first byte
  uint64_t movi_end_ = 0;   // AVI: stream offset where the media list ends (0: not in one)
  bool lost_ = false;       // AVI: scanning for a chunk after damage
};
