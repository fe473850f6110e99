#include "player/stream/ZkavSplitter.h"

namespace {

// Offsets in the header: type 4, auxiliary kind 5, sequence 8, total length 12, packed time 16,
// extension length 22, checksum 23. The multi-byte values are little-endian.
constexpr uint32_t kHeaderBytes = 24;
constexpr uint32_t kTrailerBytes = 8;

enum : uint8_t {
  kTypeKey = 0xFD,
  kTypeSecondKey = 0xFB,
  kTypePredicted = 0xFC,
  kTypeOtherVideo = 0xFE,
  kTypeAudio = 0xF0,
  kTypeAuxiliary = 0xF1,
};

}  // namespace

// The low byte of the sum of the first 23 bytes, magic included, must equal the last one: a sum of
// 1000 needs 232. The caller makes sure that 24 bytes can be read.
bool ZkavSplitter::HeaderChecksumOk(const uint8_t* frame) {
  uint32_t sum = 0;
  for (int i = 0; i < 23; ++i) sum += frame[i];
  return (sum & 0xFF) == frame[23];
}

// Picture description items of a key frame, in the two orders devices send them. Only
// bytes inside the extension are read.
bool ZkavSplitter::ReadPicture(const uint8_t* ext, uint32_t ext_len, uint8_t type, FrameInfo* f) {
  auto tag = [&](uint32_t off, uint32_t size) { return off + size <= ext_len ? ext[off] : 0; };
  const uint8_t* size_item = nullptr;
  const uint8_t* coding_item = nullptr;
  if (tag(0, 4) == 0x80 && tag(4, 4) == 0x81) {
    size_item = ext;
    coding_item = ext + 4;
  } else if (tag(0, 8) == 0x82 && tag(8, 4) == 0x81) {
    size_item = ext;
    coding_item = ext + 8;
  } else if (tag(0, 4) == 0x81 && (tag(4, 4) == 0x80 || tag(4, 8) == 0x82)) {
    coding_item = ext;
    size_item = ext + 4;
  } else {
    return false;
  }
  uint32_t codec;
  if (type == kTypeSecondKey) {
    codec = kCodecSecondKey;
  } else {
    switch (coding_item[2]) {
      case 1: codec = kCodecMpeg4; break;
      case 2: codec = kCodecH264; break;
      case 8: codec = kCodecH264Alt; break;
      case 5: codec = kCodecH265; break;
      default: return false;
    }
  }
  if (size_item[0] == 0x80) {
    f->width = size_item[2] * 8u;
    f->height = size_item[3] * 8u;
  } else {
    f->width = ReadLe16(size_item + 4);
    f->height = ReadLe16(size_item + 6);
  }
  f->frame_rate = coding_item[3];
  f->codec = codec;
  f->frame_type = kFrameVideo;
  f->video_kind = kVideoKey;
  last_key_codec_ = codec;
  return true;
}

// Auxiliary text frames: an optional 8-byte 0x88 item, a 12-byte sub-header whose last
// word is the text length, then the text. The text is described by extra1 (offset from
// the frame start) and extra2 (length); the bytes are the caller's and stay untouched.
HeaderResult ZkavSplitter::ParseAuxiliary(const uint8_t* frame, uint32_t total, FrameInfo* f) {
  const uint32_t e = extension_length_;
  uint32_t off = kHeaderBytes + e;
  if (off + 8 <= total && frame[off] == 0x88) off += 8;
  if (off + 12 > total) return HeaderResult::kDamaged;
  const uint32_t text = ReadLe32(frame + off + 8);
  // Without the 0x88 item the fixed parts are 24 + 12 + 8 = 44 bytes: with no extension, a text of
  // 100 needs a total of 144. The sums are 64-bit so that a huge text length cannot wrap round and
  // pass.
  if (uint64_t(text) + 44 + e != total || off + 12 + uint64_t(text) > total) return HeaderResult::kDamaged;
  f->extra1 = off + 12;
  f->extra2 = text;
  return HeaderResult::kParsed;
}

HeaderResult ZkavSplitter::ParseHeader() {
  if (left_ < 20) return HeaderResult::kShort;
  const uint8_t* frame = scan_ - 4;
  FrameInfo* f = TakeRecord();
  if (!HeaderChecksumOk(frame)) return HeaderResult::kDamaged;
  const uint32_t e = frame[22];
  if (left_ < e + 20) return HeaderResult::kShort;
  const uint32_t total = ReadLe32(frame + 12);
  if (total < kHeaderBytes + e + kTrailerBytes) return HeaderResult::kDamaged;
  extension_length_ = e;
  SetPackedTime(f, ReadLe32(frame + 16));
  f->total_length = total;
  f->payload_length = total - kHeaderBytes - e - kTrailerBytes;
  f->frame_start = frame;
  f->payload = frame + kHeaderBytes + e;
  const uint8_t* ext = frame + kHeaderBytes;
  const uint32_t sequence = ReadLe32(frame + 8);
  const uint8_t type = frame[4];
  switch (type) {
    case kTypeKey:
    case kTypeSecondKey:
      // A key frame starts afresh, but what was lost before it may still be referred to
      // (an open GOP's leading pictures).
      if (last_sequence_ != 0 && uint64_t(sequence) > uint64_t(last_sequence_) + 1) f->lost_before = 1;
      last_sequence_ = sequence;
      if (!ReadPicture(ext, e, type, f)) return HeaderResult::kDamaged;
      break;
    case kTypePredicted:
    case kTypeOtherVideo:
      if (last_sequence_ == 0) last_sequence_ = sequence;
      if (uint64_t(sequence) > uint64_t(last_sequence_) + 1 || sequence < last_sequence_)
        frame_damaged_ = true;
      last_sequence_ = sequence;
      f->frame_type = kFrameVideo;
      f->video_kind = type == kTypePredicted ? kVideoPredicted : kVideoOther;
      f->codec = last_key_codec_;
      break;
    case kTypeAudio:
      if (e < 4) {
        // No format to play it with: hand it on as data the player ignores.
        f->frame_type = kFrameOther;
        break;
      }
      f->frame_type = kFrameAudio;
      f->channels = ext[1];
      f->codec = ext[2] == 10 ? uint32_t(kAudioG711ULaw) : ext[2];
      f->sample_rate = SampleRateFromCode(ext[3]);
      f->bits_per_sample = BitsForAudioCodec(f->codec);
      break;
    case kTypeAuxiliary:
      f->frame_type = kFrameOther;
      if (frame[5] == 6) {
        if (total >= kMaxFrameBytes) return HeaderResult::kDamaged;
        if (left_ < total - 4) return HeaderResult::kShort;
        const HeaderResult r = ParseAuxiliary(frame, total, f);
        if (r != HeaderResult::kParsed) return r;
      }
      break;
    default:
      f->frame_type = kFrameOther;
      break;
  }
  Skip(20);
  needed_ = total - kHeaderBytes;
  return HeaderResult::kParsed;
}

bool ZkavSplitter::CheckFrameEnd() {
  static const uint32_t kStarts[] = {kMagic};
  return NextBytesStartFrame(kStarts, 1);
}
