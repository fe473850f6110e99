// The frame-cutting framework every stream format builds on: a record pool, the
// reassembly area, and the scan for frame starts. Complete frames inside a chunk are
// described in place; only frames that span chunks are copied into the area.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "player/stream/StreamParser.h"

// A frame this large or larger is never reassembled. Twice this is the whole area, so a
// frame in progress plus one more chunk always fits.
constexpr uint32_t kMaxFrameBytes = kReassemblyAreaSize / 2;

enum class HeaderResult {
  kParsed,   // the current record is filled; bytes needed counts what follows
  kShort,    // the bytes at hand do not yet hold the whole header
  kDamaged,  // not a usable frame: queued with payload length 0, scanning resumes inside
};

inline uint32_t ReadLe16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline uint32_t ReadLe24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t ReadBe16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
inline uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Sample rate of the streams' one-byte rate codes.
uint32_t SampleRateFromCode(uint32_t code);
// 8 for the 8-bit codecs, 16 for every other audio codec number.
uint32_t BitsForAudioCodec(uint32_t codec);
// The packed date and time word of frame headers.
void SetPackedTime(FrameInfo* f, uint32_t packed);

// Records come from here: blocks of 100 zero-filled records, recycled through a free list.
class RecordPool {
 public:
  RecordPool();
  FrameInfo* Take();
  void Give(FrameInfo* f);
  void PushReady(FrameInfo* f);
  FrameInfo* PopReady();
  FrameInfo* PeekReady() const { return ready_head_ ? &ready_head_->info : nullptr; }
  void ReleaseReady();

 private:
  struct Node {
    FrameInfo info;
    Node* next;
  };
  static Node* NodeOf(FrameInfo* f) { return reinterpret_cast<Node*>(f); }
  void Grow();

  std::vector<std::unique_ptr<Node[]>> blocks_;
  Node* free_ = nullptr;
  Node* ready_head_ = nullptr;
  Node* ready_tail_ = nullptr;
};

class FrameSplitter {
 public:
  // area: where frames that span chunks are reassembled, area_size bytes.
  FrameSplitter(uint8_t* area, uint32_t area_size);
  virtual ~FrameSplitter();
  FrameSplitter(const FrameSplitter&) = delete;
  FrameSplitter& operator=(const FrameSplitter&) = delete;

  // Is the window (the last four bytes, first byte on top) this format's frame start?
  virtual bool IsFrameStart(uint32_t window) const = 0;
  virtual HeaderResult ParseHeader();
  virtual bool CheckFrameEnd();
  // 0, or -1 for a null pointer or a zero count.
  virtual int32_t Input(const uint8_t* data, uint32_t count);
  virtual const FrameInfo* NextFrame();
  virtual const FrameInfo* NextKeyFrame();
  // Mode 2 keeps everything; any other mode forgets held bytes and queued frames.
  virtual void Reset(int mode);
  // The end of the input: a frame that ends only where the next one starts is complete.
  virtual void Finish() {}
  // Video frames given up since the last call as too large to reassemble (queued as
  // damaged, so playback resumes at the next key frame).
  uint32_t TakeTooLarge() {
    const uint32_t n = too_large_;
    too_large_ = 0;
    return n;
  }

 protected:
  // The record of the frame being assembled; reused when a header came up short.
  FrameInfo* TakeRecord();
  // Moves the current record to the ready queue, with payload length 0 when damaged.
  void QueueCurrent(bool damaged);
  // A unit whose payload of f->payload_length bytes follows a header of header_bytes
  // after the four-byte start code at the window.
  HeaderResult Unit(FrameInfo* f, uint32_t header_bytes);
  // The sound header the start-code formats share: codec, rate code, 16-bit length.
  static void SetUnitAudio(FrameInfo* f, const uint8_t* h);
  void Skip(uint32_t n) {
    scan_ += n;
    left_ -= n;
  }
  void ResetWindow() {
    window_ = 0xFFFFFFFFu;
    window_bytes_ = 0;
  }
  void Shift() {
    window_ = (window_ << 8) | *scan_++;
    --left_;
    if (window_bytes_ < 4) ++window_bytes_;
  }
  // Reads up to four bytes after a frame into the window; false on the first that cannot
  // begin one of starts[0..n). True when all four match or the bytes run out.
  bool NextBytesStartFrame(const uint32_t* starts, int n);
  void DropHeld();

  RecordPool pool_;
  FrameInfo* current_ = nullptr;
  FrameInfo* last_ = nullptr;
  uint8_t* area_;
  uint32_t area_size_;
  const uint8_t* scan_ = nullptr;
  uint32_t left_ = 0;
  uint32_t window_ = 0xFFFFFFFFu;
  uint32_t window_bytes_ = 0;
  uint32_t needed_ = 0;
  uint32_t held_ = 0;
  // A header found a fault that only shows once the frame is whole (a sequence gap): the
  // frame is consumed whole and queued with payload length 0.
  bool frame_damaged_ = false;
  uint32_t too_large_ = 0;

 private:
  int32_t Scan();
  // Keeps [from, from + n) for the next chunk; copies it into the area when it lies in
  // the caller's chunk.
  void Keep(const uint8_t* from, uint32_t n);
  bool InArea(const uint8_t* p) const { return p >= area_ && p < area_ + area_size_; }

  const uint8_t* end_ = nullptr;  // end of the bytes being scanned
  uint32_t keep_off_ = 0;         // where the held bytes start; moved to 0 by the next Input
  uint32_t used_ = 0;             // area bytes that queued records still point into
};
