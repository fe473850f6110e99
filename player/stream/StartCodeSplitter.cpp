#include "player/stream/StartCodeSplitter.h"

HeaderResult StartCodeSplitter::ParseHeader() {
  const uint8_t code = window_ & 0xFF;
  const uint8_t* h = scan_;
  const uint8_t* frame = scan_ - 4;
  switch (code) {
    case 0xFD:
    case 0xFB:
    case 0xFE: {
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
      last_counter_ = h[11];
      f->frame_start = frame;
      f->payload = h + 12;
      f->total_length = f->payload_length + 16;
      needed_ = f->payload_length;
      Skip(12);
      return HeaderResult::kParsed;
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
      f->frame_start = frame;
      f->payload = h + 4;
      f->total_length = f->payload_length + 8;
      needed_ = f->payload_length;
      Skip(4);
      return HeaderResult::kParsed;
    }
    case 0xF0: {
      if (left_ < 4) return HeaderResult::kShort;
      FrameInfo* f = TakeRecord();
      f->frame_type = kFrameAudio;
      f->codec = h[0];
      f->sample_rate = SampleRateFromCode(h[1]);
      f->channels = 1;
      f->bits_per_sample = BitsForAudioCodec(f->codec);
      f->payload_length = ReadLe16(h + 2);
      f->frame_start = frame;
      f->payload = h + 4;
      f->total_length = f->payload_length + 8;
      needed_ = f->payload_length;
      Skip(4);
      return HeaderResult::kParsed;
    }
    case 0xF1: {
      if (left_ < 12) return HeaderResult::kShort;
      FrameInfo* f = TakeRecord();
      f->frame_type = kFrameOther;
      f->frame_start = frame;
      if (h[0] == 8) {
        const uint32_t length = ReadLe32(h + 8);
        if (length >= kMaxFrameBytes) return HeaderResult::kDamaged;
        f->payload = h + 12;
        f->payload_length = length;
        f->total_length = length + 16;
        needed_ = length;
        Skip(12);
      } else {
        f->payload = h;
        f->payload_length = 4;
        f->total_length = 8;
        needed_ = 0;
        Skip(4);
      }
      return HeaderResult::kParsed;
    }
    default:
      return HeaderResult::kDamaged;
  }
}

bool StartCodeSplitter::CheckFrameEnd() {
  static const uint32_t kStarts[] = {0x000001FD, 0x000001FC, 0x000001FB, 0x000001FA,
                                     0x000001F0, 0x000001F1, 0x000001FE};
  return NextBytesStartFrame(kStarts, 7);
}
