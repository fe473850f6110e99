/*
 * Turns the headers of start-code units into frame records. ParseHeader picks the layout by the
 * last byte of window_, fills a record from the bytes at scan_ and passes it to Unit with the
 * header's size. last_counter_ runs through key and predicted pictures alike, so a gap shows
 * across both kinds.
 */
#include "player/stream/StartCodeSplitter.h"

HeaderResult StartCodeSplitter::ParseHeader() {
  const uint8_t code = window_ & 0xFF;
  const uint8_t* h = scan_;
  switch (code) {
    case 0xFD:
    case 0xFB:
    case 0xFE: {
      // Tested before TakeRecord, so a header that is still incomplete takes no record; the other
      // cases keep this order.
      if (left_ < 12) return HeaderResult::kShort;
      FrameInfo* f = TakeRecord();
      f->frame_type = kFrameVideo;
      f->video_kind = kVideoKey;
      f->codec = code == 0xFD ? kCodecH264Alt : code == 0xFB ? kCodecMpeg4 : kCodecSecondKey;
      f->frame_rate = h[1] & 0x1F;
      f->width = h[2] * 8u;
      f->height = h[3] * 8u;
      SetPackedTime(f, ReadLe32(h + 4));
      f->payload_length = ReadLe24(h + 8);
      // A stored 0 leaves nothing to compare with. After 7, both 7 and 8 pass, while 9 marks a
      // loss ahead of this key frame.
      if (last_counter_ != 0 && h[11] != last_counter_ && h[11] != uint8_t(last_counter_ + 1))
        f->lost_before = 1;
      last_counter_ = h[11];
      return Unit(f, 12);
    }
    case 0xFC:
    case 0xFA: {
      if (left_ < 4) return HeaderResult::kShort;
      FrameInfo* f = TakeRecord();
      f->frame_type = kFrameVideo;
      f->video_kind = kVideoPredicted;
      f->codec = code == 0xFC ? kCodecH264Alt : kCodecMpeg4;
      f->payload_length = ReadLe24(h);
      const uint8_t counter = h[3];
      if (last_counter_ == 0) last_counter_ = counter;
      // The counter is 8 bits: 255 followed by 0 is consecutive.
      if (counter != last_counter_ && counter != uint8_t(last_counter_ + 1)) frame_damaged_ = true;
      last_counter_ = counter;
      return Unit(f, 4);
    }
    case 0xF0: {
      if (left_ < 4) return HeaderResult::kShort;
      FrameInfo* f = TakeRecord();
      SetUnitAudio(f, h);
      return Unit(f, 4);
    }
    case 0xF1: {
      if (left_ < 12) return HeaderResult::kShort;
      FrameInfo* f = TakeRecord();
      f->frame_type = kFrameOther;
      if (h[0] == 8) {
        f->payload_length = ReadLe32(h + 8);
        if (f->payload_length >= kMaxFrameBytes) return HeaderResult::kDamaged;
        return Unit(f, 12);
      }
      // The short form: four more bytes, taken as the payload.
      f->payload_length = 4;
      Unit(f, 0);
      needed_ = 0;
      Skip(4);
      return HeaderResult::kParsed;
    }
    default:
      return HeaderResult::kDamaged;
  }
}

// The table holds the same seven codes as IsUnitCode and the cases of ParseHeader; a new unit code
// has to go into all three.
bool StartCodeSplitter::CheckFrameEnd() {
  static const uint32_t kStarts[] = {0x000001FD, 0x000001FC, 0x000001FB, 0x000001FA,
                                     0x000001F0, 0x000001F1, 0x000001FE};
  return NextBytesStartFrame(kStarts, 7);
}
