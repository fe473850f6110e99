#include "player/stream/PacketSplitter.h"

namespace {

// The pictures the packets carry need room for the largest frame and one more packet;
// the packets themselves get the rest.
constexpr uint32_t kInnerBytes = kMaxFrameBytes + 4096;

}  // namespace

PacketSplitter::PacketSplitter(uint8_t* area, uint32_t area_size)
    : FrameSplitter(area, area_size - kInnerBytes),
      inner_(area + area_size - kInnerBytes, kInnerBytes, Mpeg4Splitter::kPacket) {}

HeaderResult PacketSplitter::ParseHeader() {
  if (left_ < 12) return HeaderResult::kShort;
  const uint8_t* h = scan_;
  FrameInfo* f = TakeRecord();
  if ((window_ & 0xFF) == 0xF2) {
    const uint32_t v = ReadLe16(h + 2);
    f->frame_type = kFrameOther;  // until the inner splitter has cut a picture from it
    f->frame_rate = h[1] >> 3;
    f->width = ((v >> 3) & 0x3F) * 16;
    f->height = ((v >> 9) & 0x7F) * 16;
    f->extra1 = ReadLe32(h + 8);  // packet sequence number
    f->payload_length = kVideoPayloadBytes;
  } else {
    SetUnitAudio(f, h);
  }
  return Unit(f, 12);
}

bool PacketSplitter::CheckFrameEnd() {
  static const uint32_t kStarts[] = {0x000001F2, 0x000001F0};
  return NextBytesStartFrame(kStarts, 2);
}

const FrameInfo* PacketSplitter::NextFrame() {
  for (;;) {
    if (const FrameInfo* f = inner_.NextFrame()) return f;
    FrameInfo* p = pending_;
    pending_ = nullptr;
    if (!p) {
      p = pool_.PopReady();
      if (!p) return nullptr;
      pool_.Give(p);  // stays intact until the next Input
      if (p->frame_type == kFrameAudio) return p;
      // A video packet. Out of order or damaged, the picture it belongs to is lost.
      const uint32_t sequence = p->extra1;
      const bool in_order = sequence == last_sequence_ || sequence == last_sequence_ + 1;
      if (p->payload_length == 0 || !in_order) {
        inner_.Discard();
        pending_ = p;  // hand out what the discard reported before feeding on
        continue;
      }
    }
    Feed(p);
  }
}

void PacketSplitter::Feed(const FrameInfo* p) {
  if (p->payload_length == 0) return;
  last_sequence_ = p->extra1;
  StreamDescription d;
  d.frame_rate = p->frame_rate;
  d.width = p->width;
  d.height = p->height;
  inner_.SetDescription(d);
  inner_.Input(p->payload, p->payload_length);
}

int32_t PacketSplitter::Input(const uint8_t* data, uint32_t count) {
  // A packet held back for the next NextFrame points into bytes this call releases.
  if (pending_ && data && count) {
    Feed(pending_);
    pending_ = nullptr;
  }
  return FrameSplitter::Input(data, count);
}

void PacketSplitter::Reset(int mode) {
  if (mode != 2) pending_ = nullptr;
  FrameSplitter::Reset(mode);
  inner_.Reset(mode);
}
