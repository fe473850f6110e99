#include "player/stream/Mpeg4Splitter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kFallbackWidth = 352;
constexpr uint32_t kFallbackHeight = 288;
constexpr uint32_t kFallbackRate = 25;
// An unknown chunk larger than this is taken for garbage rather than skipped.
constexpr uint32_t kMaxSkippedChunk = 16u << 20;

// The first character lands in the top byte, so the result compares directly with ReadBe32 of the
// file bytes: "avih" is 0x61766968.
constexpr uint32_t Fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint8_t(s[1]) << 16) | (uint8_t(s[2]) << 8) | uint8_t(s[3]);
}

// Reads most significant bit first. A read past the end returns 0 and sets a flag that stays set,
// so a parser can make a run of reads and test overrun() once before trusting the values.
class BitReader {
 public:
  BitReader(const uint8_t* p, uint32_t n) : p_(p), bits_(uint64_t(n) * 8) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (at_ >= bits_) {
        overrun_ = true;
        return 0;
      }
      v = (v << 1) | ((p_[at_ >> 3] >> (7 - (at_ & 7))) & 1);
      ++at_;
    }
    return v;
  }
  void Skip(int n) { Get(n); }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* p_;
  uint64_t bits_;
  uint64_t at_ = 0;
  bool overrun_ = false;
};

bool IsVolCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0xF0) == 0x20; }

// Tries each byte offset, not just aligned ones. The signed 64-bit result keeps -1 distinct from
// any 32-bit offset.
int64_t FindFourcc(const uint8_t* p, uint32_t n, uint32_t from, uint32_t fourcc) {
  for (uint32_t i = from; i + 4 <= n; ++i)
    if (ReadBe32(p + i) == fourcc) return i;
  return -1;
}

// A chunk of one of the file's streams: "NNdc", "NNdb", "NNwb", "NNpc" or index "ixNN".
bool IsStreamChunk(uint32_t id, uint32_t streams) {
  const auto digit = [](uint32_t c) { return c >= '0' && c <= '9'; };
  const uint32_t a = id >> 24, b = (id >> 16) & 0xFF, c = (id >> 8) & 0xFF, d = id & 0xFF;
  if (a == 'i' && b == 'x') return digit(c) && digit(d) && (c - '0') * 10 + (d - '0') < streams;
  if (!digit(a) || !digit(b) || (a - '0') * 10 + (b - '0') >= streams) return false;
  const uint32_t kind = id & 0xFFFF;
  return kind == ('d' << 8 | 'c') || kind == ('d' << 8 | 'b') || kind == ('w' << 8 | 'b') ||
         kind == ('p' << 8 | 'c');
}

bool IsPrintableFourcc(uint32_t id) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = uint8_t(id >> (8 * i));
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

// The rate is stored before the shape and size are checked, so out->frame_rate can be set even
// when the result is false; FillKeyPicture makes use of that.
bool ReadVolHeader(const uint8_t* p, uint32_t n, VolInfo* out) {
  if (n < 5 || !IsVolCode(p)) return false;
  BitReader br(p + 4, n - 4);
  br.Skip(1);  // random accessible
  br.Skip(8);  // object type
  uint32_t verid = 1;
  if (br.Get(1)) {
    verid = br.Get(4);
    br.Skip(3);
  }
  if (br.Get(4) == 15) br.Skip(16);  // pixel width and height given in full
  if (br.Get(1)) {                    // control parameters
    br.Skip(3);
    if (br.Get(1)) br.Skip(79);       // buffer parameters
  }
  const uint32_t shape = br.Get(2);
  if (shape == 3 && verid != 1) br.Skip(4);
  br.Skip(1);
  const uint32_t resolution = br.Get(16);
  br.Skip(1);
  uint32_t increment = 0;
  if (br.Get(1)) {
    // The increment field is as wide as the resolution requires, from 1 to 16 bits: a resolution
    // of 25 takes 5 bits, 30000 takes 15. A wrong width would shift the size fields that follow.
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    increment = br.Get(bits);
  }
  if (br.overrun() || resolution == 0) return false;
  // Whole frames per second: 30000 / 1001 gives 29. Without an increment the resolution itself is
  // tried, so 25 stays 25, while 30000 is out of range and becomes 0, meaning not stated.
  const uint32_t rate = increment ? resolution / increment : resolution;
  out->frame_rate = rate >= 1 && rate <= 100 ? rate : 0;
  if (shape != 0) return false;
  br.Skip(1);
  const uint32_t width = br.Get(13);
  br.Skip(1);
  const uint32_t height = br.Get(13);
  if (br.overrun() || width == 0 || height == 0) return false;
  out->width = width;
  out->height = height;
  return true;
}

// Only the first layer header is tried; if it cannot be read, later ones are not looked at.
bool FindVolHeader(const uint8_t* p, uint32_t n, VolInfo* out) {
  for (uint32_t i = 0; i + 4 <= n; ++i)
    if (IsVolCode(p + i)) return ReadVolHeader(p + i, n - i, out);
  return false;
}

namespace {

// The main header's rate and size; a header without a frame duration still plays, at a
// common rate.
void ReadMainHeader(const uint8_t* h, StreamDescription* d) {
  const uint32_t usec = ReadLe32(h);
  d->frame_rate = usec ? std::max<uint32_t>(1, 1000000 / usec) : kFallbackRate;
  const uint32_t streams = ReadLe32(h + 24);
  d->streams = streams >= 1 && streams <= 99 ? streams : 2;
  d->width = ReadLe32(h + 32);
  d->height = ReadLe32(h + 36);
}

// The sound's format, limited to what the sound path opens.
void ReadSoundFormat(const uint8_t* w, StreamDescription* d) {
  const uint32_t bits = ReadLe16(w + 12) * 8;
  const uint32_t rate = ReadLe32(w + 4);
  d->audio_bits = bits == 8 || bits == 16 ? bits : 8;
  d->audio_rate = rate >= 4000 && rate <= 48000 ? rate : 8000;
}

constexpr uint32_t kMainHeaderBytes = 40;
constexpr uint32_t kSoundFormatBytes = 16;

}  // namespace

// Searches for the tags instead of walking the lists. The format is looked for after "auds" so
// that it is the sound stream's and not that of a video stream listed earlier. The 8 added to each
// offset passes the tag and its size field.
StreamDescription ReadAviDescription(const uint8_t* p, uint32_t n) {
  StreamDescription d;
  const int64_t avih = FindFourcc(p, n, 0, Fourcc("avih"));
  if (avih >= 0 && uint64_t(avih) + 8 + kMainHeaderBytes <= n) ReadMainHeader(p + avih + 8, &d);
  const int64_t auds = FindFourcc(p, n, 0, Fourcc("auds"));
  if (auds >= 0) {
    const int64_t strf = FindFourcc(p, n, uint32_t(auds) + 4, Fourcc("strf"));
    if (strf >= 0 && uint64_t(strf) + 8 + kSoundFormatBytes <= n) ReadSoundFormat(p + strf + 8, &d);
  }
  return d;
}

Mpeg4Splitter::Mpeg4Splitter(uint8_t* area, uint32_t area_size, Mode mode, const StreamDescription& desc)
    : FrameSplitter(area, area_size), mode_(mode), desc_(desc) {}

// Dropped bytes still count in base_, so that later positions remain comparable with movi_end_.
void Mpeg4Splitter::Forget() {
  base_ += len_;
  len_ = 0;
  pos_ = 0;
  in_unit_ = false;
  pending_header_ = false;
  pending_vol_ = false;
  skip_ = 0;
}

void Mpeg4Splitter::Discard() {
  // Has to come before Forget, which clears in_unit_.
  if (in_unit_ && unit_picture_) EmitDamaged();
  Forget();
}

void Mpeg4Splitter::Finish() {
  pool_.ReleaseReady();
  // The last unit has no following start code to close it, so it runs to the end of the bytes
  // held. AVI chunks carry their sizes and leave no unit open.
  if (mode_ != kAvi) CloseUnit(len_);
}

void Mpeg4Splitter::Reset(int mode) {
  if (mode == 2) return;
  FrameSplitter::Reset(mode);
  Forget();
  // Set after Forget, which has just advanced it. The stream description is kept.
  base_ = 0;
  movi_end_ = 0;
  lost_ = false;
}

// The record is queued before its type is known; the caller fills in the rest through the returned
// pointer. Callers whose payload follows a header then move payload or frame_start apart.
FrameInfo* Mpeg4Splitter::Emit(uint32_t start, uint32_t length) {
  FrameInfo* f = pool_.Take();
  f->frame_start = area_ + start;
  f->payload = area_ + start;
  f->total_length = length;
  f->payload_length = length;
  pool_.PushReady(f);
  return f;
}

void Mpeg4Splitter::EmitDamaged() {
  FrameInfo* f = Emit(0, 0);
  f->frame_type = kFrameVideo;
  f->video_kind = kVideoPredicted;
  f->codec = kCodecMpeg4;
}

// Size comes from the AVI headers first, then the layer header, then the packet's declaration,
// then 352x288. For the rate, a container's value wins over the layer header's.
void Mpeg4Splitter::FillKeyPicture(FrameInfo* f, const uint8_t* unit, uint32_t length) {
  VolInfo vol;
  const bool has_vol = FindVolHeader(unit, length, &vol);
  if (mode_ == kAvi && desc_.width && desc_.height) {
    f->width = desc_.width;
    f->height = desc_.height;
  } else if (has_vol) {
    f->width = vol.width;
    f->height = vol.height;
  } else if (mode_ == kPacket && desc_.width && desc_.height) {
    f->width = desc_.width;
    f->height = desc_.height;
  } else {
    f->width = kFallbackWidth;
    f->height = kFallbackHeight;
  }
  if (mode_ != kRaw && desc_.frame_rate)
    f->frame_rate = desc_.frame_rate;
  else
    f->frame_rate = vol.frame_rate ? vol.frame_rate : kFallbackRate;
}

// end is exclusive, and an empty unit queues nothing. Calling this with no unit open does nothing,
// so the scan can call it at each boundary.
void Mpeg4Splitter::CloseUnit(uint32_t end) {
  if (!in_unit_) return;
  in_unit_ = false;
  if (end <= unit_start_) return;
  FrameInfo* f = Emit(unit_start_, end - unit_start_);
  if (!unit_picture_) {
    f->frame_type = kFrameOther;
    return;
  }
  f->frame_type = kFrameVideo;
  f->codec = kCodecMpeg4;
  f->video_kind = unit_key_ ? kVideoKey : kVideoPredicted;
  if (unit_key_) FillKeyPicture(f, area_ + unit_start_, end - unit_start_);
}

void Mpeg4Splitter::ScanElementary() {
  uint8_t* b = area_;
  // Fewer than four bytes are left for the next Input, so a start code split between chunks is
  // still seen whole.
  while (pos_ + 4 <= len_) {
    const uint8_t* p = b + pos_;
    // A third byte above 1 cannot be any byte of 00 00 01, so no start code begins at this offset
    // or the next two.
    if (p[2] > 1) {
      pos_ += 3;
      continue;
    }
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) {
      ++pos_;
      continue;
    }
    const uint8_t code = p[3];
    if (code <= 0x2F || code == 0xB0 || code == 0xB5) {
      // Sequence, object and layer headers belong to the key frame they precede.
      if (!pending_header_) {
        pending_header_ = true;
        header_start_ = pos_;
      }
      if (code >= 0x20) pending_vol_ = true;
      pos_ += 4;
      continue;
    }
    if (code == 0xB6) {
      const bool key = pending_vol_;
      // A key picture starts at its headers so that they go out with it. Headers that did not set
      // pending_vol_ stay with the unit before, which is closed here before its fields are
      // overwritten.
      const uint32_t start = key ? header_start_ : pos_;
      CloseUnit(start);
      in_unit_ = true;
      unit_picture_ = true;
      unit_key_ = key;
      unit_start_ = start;
      pending_header_ = pending_vol_ = false;
      pos_ += 4;
      continue;
    }
    if (code == 0xF0) {
      if (pos_ + 8 > len_) return;
      const uint32_t length = ReadLe16(p + 6);
      // If the sound is still incomplete, pos_ stays here and this code is parsed again later;
      // closing twice is harmless because in_unit_ is already false.
      CloseUnit(pos_);
      pending_header_ = pending_vol_ = false;
      if (pos_ + 8 + length > len_) return;  // wait for the rest of the sound
      FrameInfo* f = Emit(pos_, 8 + length);
      SetUnitAudio(f, p + 4);
      f->payload = p + 8;
      pos_ += 8 + length;
      continue;
    }
    if (code == 0xF1 || code == 0xB1) {
      CloseUnit(pos_);
      pending_header_ = pending_vol_ = false;
      // 0xF1 opens an auxiliary unit that ends at a later boundary, whereas 0xB1 only ends the
      // current one.
      if (code == 0xF1) {
        in_unit_ = true;
        unit_picture_ = false;
        unit_start_ = pos_;
      }
      pos_ += 4;
      continue;
    }
    pos_ += 4;  // user data, group of pictures and the like stay inside the unit
  }
}

void Mpeg4Splitter::WalkAvi() {
  const uint8_t* b = area_;
  for (;;) {
    if (skip_) {
      const uint32_t s = std::min(skip_, len_ - pos_);
      pos_ += s;
      skip_ -= s;
      if (skip_) return;
    }
    if (pos_ + 8 > len_) return;
    const uint8_t* c = b + pos_;
    const uint32_t id = ReadBe32(c);
    const uint32_t size = ReadLe32(c + 4);
    const uint64_t whole = 8 + uint64_t(size) + (size & 1);
    // Inside the media list only the file's own chunks, each within what is left of the
    // list, are taken: after damage, anything else is scanned past byte by byte.
    const uint64_t at = base_ + pos_;
    const bool in_movi = at < movi_end_;
    if (in_movi && !MoviChunk(id, size, c, len_ - pos_, movi_end_ - at)) {
      if (pos_ + 12 > len_) return;  // a list header is read whole
      if (!lost_) {
        EmitDamaged();  // a picture may have gone with the damage: wait for a key frame
        lost_ = true;
      }
      ++pos_;
      continue;
    }
    lost_ = false;
    if (id == Fourcc("RIFF") || id == Fourcc("LIST")) {
      if (pos_ + 12 > len_) return;
      const uint32_t type = ReadBe32(c + 8);
      if (type == Fourcc("movi")) movi_end_ = size >= 4 ? at + 8 + size : 0;
      if (type == Fourcc("AVI ") || type == Fourcc("AVIX") || type == Fourcc("movi") ||
          type == Fourcc("rec ") || type == Fourcc("hdrl") || type == Fourcc("strl")) {
        pos_ += 12;  // descend: the interesting chunks are inside
      } else if (size <= kMaxSkippedChunk) {
        skip_ = uint32_t(whole);
      } else {
        ++pos_;
      }
      continue;
    }
    const bool video = id == Fourcc("00dc") || id == Fourcc("00db");
    const bool audio = id == Fourcc("01wb");
    if (video || audio) {
      if (size >= kMaxFrameBytes) {
        if (video) {
          EmitDamaged();
          ++too_large_;
        }
        ++pos_;  // cannot be a chunk we take; look for the next one
        continue;
      }
      if (pos_ + 8 + size > len_) return;
      if (video && size) {
        FrameInfo* f = Emit(pos_ + 8, size);
        f->frame_start = c;
        f->total_length = size + 8;
        f->frame_type = kFrameVideo;
        f->codec = kCodecMpeg4;
        // A layer header ahead of the first plane marks a key frame.
        bool key = false;
        for (uint32_t i = 0; i + 4 <= size; ++i) {
          const uint8_t* q = c + 8 + i;
          if (q[0] == 0 && q[1] == 0 && q[2] == 1) {
            if (q[3] == 0xB6) break;
            if ((q[3] & 0xF0) == 0x20) {
              key = true;
              break;
            }
          }
        }
        f->video_kind = key ? kVideoKey : kVideoPredicted;
        if (key) FillKeyPicture(f, c + 8, size);
      } else if (audio && size >= 32) {
        FrameInfo* f = Emit(pos_ + 8, size);
        f->frame_start = c;
        f->total_length = size + 8;
        f->frame_type = kFrameAudio;
        f->codec = kAudioAviPcm;
        f->channels = 1;
        f->bits_per_sample = desc_.audio_bits;
        f->sample_rate = desc_.audio_rate;
      }
      pos_ += 8 + size;
      skip_ = size & 1;
      continue;
    }
    // Headers the first chunk did not hold are read as they go by.
    if (id == Fourcc("avih") || id == Fourcc("strh") || id == Fourcc("strf")) {
      if (size > kMaxSkippedChunk) {
        ++pos_;
        continue;
      }
      if (pos_ + 8 + size > len_) return;
      if (id == Fourcc("avih") && size >= kMainHeaderBytes) ReadMainHeader(c + 8, &desc_);
      if (id == Fourcc("strh")) sound_format_next_ = size >= 4 && ReadBe32(c + 8) == Fourcc("auds");
      if (id == Fourcc("strf") && sound_format_next_ && size >= kSoundFormatBytes) {
        ReadSoundFormat(c + 8, &desc_);
        sound_format_next_ = false;
      }
      pos_ += 8 + size;
      skip_ = size & 1;
      continue;
    }
    if (IsPrintableFourcc(id) && size <= kMaxSkippedChunk) {
      skip_ = uint32_t(whole);
      continue;
    }
    ++pos_;  // lost: find the next chunk header
  }
}

// A "LIST" with fewer than 12 bytes at hand also gives false; WalkAvi then waits for more before
// calling it damage.
bool Mpeg4Splitter::MoviChunk(uint32_t id, uint32_t size, const uint8_t* c, uint32_t have,
                              uint64_t room) const {
  if (uint64_t(size) + 8 > room) return false;
  if (id == Fourcc("LIST")) return have >= 12 && ReadBe32(c + 8) == Fourcc("rec ");
  return id == Fourcc("JUNK") || IsStreamChunk(id, desc_.streams);
}

int32_t Mpeg4Splitter::Input(const uint8_t* data, uint32_t count) {
  if (!data || count == 0) return -1;
  pool_.ReleaseReady();
  // Bytes before what is still open were only needed by the records just released.
  uint32_t keep = pos_;
  if (mode_ != kAvi) {
    keep = pos_ > len_ ? len_ : pos_;
    if (pending_header_) keep = std::min(keep, header_start_);
    if (in_unit_) keep = std::min(keep, unit_start_);
  }
  if (keep) {
    std::memmove(area_, area_ + keep, len_ - keep);
    base_ += keep;
    len_ -= keep;
    pos_ -= keep;
    unit_start_ = unit_start_ >= keep ? unit_start_ - keep : 0;
    header_start_ = header_start_ >= keep ? header_start_ - keep : 0;
  }
  if (uint64_t(len_) + count > area_size_) {
    if (in_unit_ && unit_picture_) EmitDamaged();
    Forget();
    if (count > area_size_) return 0;
  }
  std::memcpy(area_ + len_, data, count);
  len_ += count;
  if (mode_ == kAvi)
    WalkAvi();
  else
    ScanElementary();
  // A unit that never ends is given up before it can fill the area.
  if (in_unit_ && len_ - unit_start_ >= kMaxFrameBytes) {
    if (unit_picture_) {
      EmitDamaged();
      ++too_large_;
    }
    in_unit_ = false;
  }
  if (pending_header_ && len_ - header_start_ >= kMaxFrameBytes) pending_header_ = pending_vol_ = false;
  return 0;
}
