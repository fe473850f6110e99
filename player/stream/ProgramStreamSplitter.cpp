#include "player/stream/ProgramStreamSplitter.h"

#include <algorithm>
#include <cstring>


namespace {

// A picture split over packets: the first carries this many payload bytes less its
// header data, the ones in between one of the two continuation sizes.
constexpr uint32_t kFirstPieceBase = 65529;
constexpr uint32_t kMiddlePiece = 65510;
constexpr uint32_t kMiddlePieceAlt = 65512;
// Headers between a pack header and its media packet, at most.
constexpr uint32_t kMaxPreamble = 4 * 65541;
constexpr uint32_t kMaxPreamblePackets = 16;

enum : uint32_t {
  kFlagFirstPiece = 1,
};

// Largest payload of one packet.
constexpr uint32_t kMaxPacketPayload = 65535;

// What a media packet's stream id (0xE0 video, 0xC0 sound) makes of its payload.
void SetMedia(FrameInfo* f, uint8_t stream_id, bool key) {
  if (stream_id == 0xE0) {
    f->frame_type = kFrameVideo;
    f->video_kind = key ? kVideoKey : kVideoPredicted;
    f->codec = kCodecMpeg4;
  } else {
    f->frame_type = kFrameAudio;
    f->codec = kAudioMpegAudio;
    f->bits_per_sample = 16;
    f->channels = 1;
    f->sample_rate = f->payload_length == 288 ? 32000 : 16000;
  }
}

bool StartsWithStartCode(const FrameInfo* f) {
  return f->payload_length >= 3 && f->payload[0] == 0 && f->payload[1] == 0 && f->payload[2] == 1;
}

}  // namespace

ProgramStreamSplitter::ProgramStreamSplitter(uint8_t* area, uint32_t area_size)
    : FrameSplitter(area, area_size - kAssemblyBytes),
      assembly_(area + area_size - kAssemblyBytes),
      inner_(assembly_, kAssemblyBytes, Mpeg4Splitter::kRaw) {
  held_bytes_.resize(kMaxPreamble + 6 + kMaxPacketPayload);
}

HeaderResult ProgramStreamSplitter::ParseHeader() {
  const uint8_t* frame = scan_ - 4;
  const uint8_t code = window_ & 0xFF;
  TakeRecord();
  if (code != 0xBA) return ParsePacket(frame, 0, false);
  if (left_ < 10) return HeaderResult::kShort;
  uint32_t off;
  if ((scan_[0] & 0xC0) == 0x40)
    off = 4 + 10 + (scan_[9] & 7);  // MPEG-2 pack header and its stuffing
  else if ((scan_[0] & 0xF0) == 0x20)
    off = 4 + 8;                    // MPEG-1
  else
    return HeaderResult::kDamaged;
  // A system header or stream map ahead of the picture marks a key frame.
  bool key = false;
  const uint32_t have = left_ + 4;
  for (uint32_t n = 0;; ++n) {
    if (off + 6 > have) return HeaderResult::kShort;
    const uint8_t* q = frame + off;
    if (q[0] != 0 || q[1] != 0 || q[2] != 1 || n > kMaxPreamblePackets || off > kMaxPreamble)
      return HeaderResult::kDamaged;
    if (q[3] == 0xE0 || q[3] == 0xC0) return ParsePacket(frame, off, key);
    if (q[3] == 0xBA || q[3] == 0xB9) {
      // A pack without media: only its header.
      FrameInfo* f = current_;
      f->frame_type = kFrameOther;
      f->frame_start = frame;
      f->payload = frame;
      f->payload_length = off;
      f->total_length = off;
      needed_ = off - 4;
      return HeaderResult::kParsed;
    }
    if (q[3] == 0xBB || q[3] == 0xBC) key = true;
    off += 6 + ReadBe16(q + 4);
  }
}

// The PES packet at frame + offset; the bytes before it are the pack's headers.
HeaderResult ProgramStreamSplitter::ParsePacket(const uint8_t* frame, uint32_t offset, bool key) {
  const uint32_t have = left_ + 4;
  if (offset + 9 > have) return HeaderResult::kShort;
  const uint8_t* q = frame + offset;
  const uint32_t length = ReadBe16(q + 4);
  FrameInfo* f = current_;
  f->frame_start = frame;
  f->total_length = offset + 6 + length;
  f->extra1 = 0;
  if ((q[6] & 0xC0) != 0x80) {
    // An MPEG-1 packet header: stuffing, a buffer size, time stamps.
    uint32_t i = 6;
    const uint32_t end = 6 + length;
    auto at = [&](uint32_t k) -> int { return offset + k < have ? q[k] : -1; };
    while (i < end && i < 6 + 16 && at(i) == 0xFF) ++i;
    if (at(i) < 0) return HeaderResult::kShort;
    if ((at(i) & 0xC0) == 0x40) i += 2;
    if (at(i) < 0) return HeaderResult::kShort;
    const int marker = at(i);
    uint32_t stamps = 0;
    if ((marker & 0xF0) == 0x20) stamps = 5;
    else if ((marker & 0xF0) == 0x30) stamps = 10;
    else if (marker == 0x0F) stamps = 1;
    if (!stamps || i + stamps > end || (q[3] != 0xE0 && q[3] != 0xC0)) {
      // Nothing the player can use.
      f->frame_type = kFrameOther;
      f->payload = q;
      f->payload_length = 6 + length;
    } else {
      i += stamps;
      f->payload = q + i;
      f->payload_length = end - i;
      SetMedia(f, q[3], key);
    }
  } else {
    const uint32_t header_data = q[8];
    if (header_data + 3 > length) return HeaderResult::kDamaged;
    f->payload = q + 9 + header_data;
    f->payload_length = length - header_data - 3;
    SetMedia(f, q[3], key);
    if (q[3] == 0xE0 && f->payload_length == kFirstPieceBase - header_data) f->extra1 = kFlagFirstPiece;
  }
  needed_ = f->total_length - 4;
  return HeaderResult::kParsed;
}

bool ProgramStreamSplitter::CheckFrameEnd() {
  // A pack, a media packet, the end code, or the padding and private packets that
  // filled packs carry after a media packet.
  static const uint32_t kStarts[] = {0x000001BA, 0x000001E0, 0x000001C0, 0x000001B9,
                                     0x000001BE, 0x000001BD, 0x000001BF};
  return NextBytesStartFrame(kStarts, 7);
}

void ProgramStreamSplitter::FinishPicture(FrameInfo* f) {
  if (f->video_kind == kVideoKey) {
    VolInfo vol;
    if (FindVolHeader(f->payload, f->payload_length, &vol)) {
      width_ = vol.width;
      height_ = vol.height;
      if (vol.frame_rate) frame_rate_ = vol.frame_rate;
    } else {
      width_ = 352;
      height_ = 288;
    }
  }
  f->width = width_;
  f->height = height_;
  f->frame_rate = frame_rate_;
}

void ProgramStreamSplitter::Hold(const FrameInfo* f) {
  // The packet's own bytes are gone by the time it is handed out: the copy stands in,
  // the pack's headers with it.
  held_ = *f;
  const uint64_t lead = uint64_t(f->payload - f->frame_start);
  if (f->payload >= f->frame_start && lead + f->payload_length <= held_bytes_.size() &&
      f->total_length <= held_bytes_.size()) {
    std::memcpy(held_bytes_.data(), f->frame_start, f->total_length);
    held_.frame_start = held_bytes_.data();
    held_.payload = held_bytes_.data() + lead;
  } else {
    const uint32_t n = std::min<uint32_t>(f->payload_length, uint32_t(held_bytes_.size()));
    std::memcpy(held_bytes_.data(), f->payload, n);
    held_.frame_start = held_.payload = held_bytes_.data();
    held_.payload_length = held_.total_length = n;
  }
  holding_ = true;
}

const FrameInfo* ProgramStreamSplitter::NextFrame() {
  for (;;) {
    if (release_held_) {
      release_held_ = false;
      holding_ = false;
      FinishPicture(&held_);
      return &held_;
    }
    if (packing_ == Packing::kElementary)
      if (const FrameInfo* f = inner_.NextFrame()) return f;
    FrameInfo* f = deferred_;
    deferred_ = nullptr;
    if (!f) {
      f = pool_.PopReady();
      if (!f) return nullptr;
      pool_.Give(f);
    }
    last_ = f;
    const bool video = f->frame_type == kFrameVideo && f->payload_length > 0;
    if (packing_ == Packing::kUnknown) {
      if (holding_) {
        // The record after the first video packet: a packet that goes on with the
        // picture tells the filled packs; anything else, a picture per packet.
        holding_ = false;
        if (video && !StartsWithStartCode(f)) {
          packing_ = Packing::kElementary;
          inner_.Input(held_.payload, held_.payload_length);
        } else {
          packing_ = Packing::kWhole;
          last_coded_ = true;
          deferred_ = f;
          FinishPicture(&held_);
          return &held_;
        }
      } else if (video) {
        if (!(f->extra1 & kFlagFirstPiece) && StartsWithStartCode(f)) {
          Hold(f);
          continue;
        }
        packing_ = Packing::kWhole;
      }
    } else if (packing_ == Packing::kWhole && video && !assembling_) {
      // After a picture that began with its start code, one that does not goes on
      // with it: the packing changed under way.
      const bool coded = StartsWithStartCode(f);
      if (!coded && last_coded_ && !(f->extra1 & kFlagFirstPiece)) packing_ = Packing::kElementary;
      last_coded_ = coded;
    }
    if (packing_ == Packing::kElementary && f->frame_type == kFrameVideo) {
      if (f->payload_length == 0) {
        inner_.Discard();  // a picture cut short goes out as damaged
        continue;
      }
      inner_.Input(f->payload, f->payload_length);
      continue;
    }
    return WholePicture(f);
  }
}

const FrameInfo* ProgramStreamSplitter::WholePicture(FrameInfo* f) {
  if (f->frame_type != kFrameVideo) return f;
  if (f->payload_length == 0) {
    assembling_ = false;
    return f;
  }
  if (assembling_) {
    if (assembled_ + f->payload_length > kAssemblyBytes) {
      assembling_ = false;
      f->payload_length = 0;
      return f;
    }
    std::memcpy(assembly_ + assembled_, f->payload, f->payload_length);
    assembled_ += f->payload_length;
    if (f->payload_length == kMiddlePiece || f->payload_length == kMiddlePieceAlt) {
      f->frame_type = kFrameOther;
      return f;
    }
    // The last piece: this record now stands for the whole picture.
    assembling_ = false;
    f->payload = assembly_;
    f->payload_length = assembled_;
    f->video_kind = assembly_key_ ? kVideoKey : kVideoPredicted;
    FinishPicture(f);
    return f;
  }
  if (f->extra1 & kFlagFirstPiece) {
    assembling_ = true;
    assembly_key_ = f->video_kind == kVideoKey;
    std::memcpy(assembly_, f->payload, f->payload_length);
    assembled_ = f->payload_length;
    f->frame_type = kFrameOther;
    return f;
  }
  FinishPicture(f);
  return f;
}

void ProgramStreamSplitter::Finish() {
  if (holding_) release_held_ = true;
  if (packing_ == Packing::kElementary) inner_.Finish();
}

void ProgramStreamSplitter::Reset(int mode) {
  if (mode == 2) return;
  FrameSplitter::Reset(mode);
  assembling_ = false;
  assembled_ = 0;
  packing_ = Packing::kUnknown;
  holding_ = release_held_ = last_coded_ = false;
  deferred_ = nullptr;
  inner_.Reset(mode);
}
