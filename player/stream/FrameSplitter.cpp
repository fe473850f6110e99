#include "player/stream/FrameSplitter.h"

#include <algorithm>
#include <cstring>

uint32_t SampleRateFromCode(uint32_t code) {
  static const uint32_t kRates[] = {4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
  return code >= 1 && code <= 9 ? kRates[code - 1] : 8000;
}

uint32_t BitsForAudioCodec(uint32_t codec) {
  return codec == kAudioPcm8 || codec == kAudioPcm8Alt ? 8 : 16;
}

// Six bits each for second and minute, five for hour and day, four for month, the rest for years
// since 2000. The low bits of 51384 give 12:34:56.
void SetPackedTime(FrameInfo* f, uint32_t packed) {
  f->second = packed & 0x3F;
  f->minute = (packed >> 6) & 0x3F;
  f->hour = (packed >> 12) & 0x1F;
  f->day = (packed >> 17) & 0x1F;
  f->month = (packed >> 22) & 0x0F;
  f->year = (packed >> 26) + 2000;
}

// ---- record pool ----

RecordPool::RecordPool() { Grow(); }

// Nodes live in blocks that stay put while blocks_ grows, so record pointers remain valid.
void RecordPool::Grow() {
  constexpr int kBlock = 100;
  auto block = std::make_unique<Node[]>(kBlock);  // value-initialised: zero-filled
  for (int i = 0; i < kBlock; ++i) {
    block[i].next = free_;
    free_ = &block[i];
  }
  blocks_.push_back(std::move(block));
}

// A recycled record keeps its old field values; whoever takes it must set the fields it relies on.
FrameInfo* RecordPool::Take() {
  if (!free_) Grow();
  Node* n = free_;
  free_ = n->next;
  n->next = nullptr;
  return &n->info;
}

void RecordPool::Give(FrameInfo* f) {
  Node* n = NodeOf(f);
  n->next = free_;
  free_ = n;
}

void RecordPool::PushReady(FrameInfo* f) {
  Node* n = NodeOf(f);
  n->next = nullptr;
  if (ready_tail_)
    ready_tail_->next = n;
  else
    ready_head_ = n;
  ready_tail_ = n;
}

FrameInfo* RecordPool::PopReady() {
  Node* n = ready_head_;
  if (!n) return nullptr;
  ready_head_ = n->next;
  if (!ready_head_) ready_tail_ = nullptr;
  return &n->info;
}

void RecordPool::ReleaseReady() {
  while (FrameInfo* f = PopReady()) Give(f);
}

// ---- frame splitter ----

FrameSplitter::FrameSplitter(uint8_t* area, uint32_t area_size) : area_(area), area_size_(area_size) {}

FrameSplitter::~FrameSplitter() = default;

HeaderResult FrameSplitter::ParseHeader() { return HeaderResult::kParsed; }

bool FrameSplitter::CheckFrameEnd() { return true; }

FrameInfo* FrameSplitter::TakeRecord() {
  if (!current_) current_ = pool_.Take();
  frame_damaged_ = false;
  if (current_) current_->lost_before = 0;
  return current_;
}

void FrameSplitter::QueueCurrent(bool damaged) {
  if (!current_) return;
  if (damaged || frame_damaged_) current_->payload_length = 0;
  pool_.PushReady(current_);
  current_ = nullptr;
  frame_damaged_ = false;
}

// Expects payload_length to be set and scan_ to be just past the four start bytes. With a 4-byte
// header and 160 bytes of payload, total_length is 168 and needed_ is 160.
HeaderResult FrameSplitter::Unit(FrameInfo* f, uint32_t header_bytes) {
  f->frame_start = scan_ - 4;
  f->payload = scan_ + header_bytes;
  f->total_length = f->payload_length + 4 + header_bytes;
  needed_ = f->payload_length;
  Skip(header_bytes);
  return HeaderResult::kParsed;
}

void FrameSplitter::SetUnitAudio(FrameInfo* f, const uint8_t* h) {
  f->frame_type = kFrameAudio;
  f->codec = h[0];
  f->sample_rate = SampleRateFromCode(h[1]);
  f->channels = 1;
  f->bits_per_sample = BitsForAudioCodec(f->codec);
  f->payload_length = ReadLe16(h + 2);
}

// Compares the next one, two, three and then four bytes with the same number of leading bytes of
// each start, failing as soon as none agrees. If the chunk ends first, nothing has contradicted a
// start and the answer is true.
bool FrameSplitter::NextBytesStartFrame(const uint32_t* starts, int n) {
  for (int k = 1; k <= 4; ++k) {
    if (left_ == 0) return true;
    Shift();
    const uint32_t mask = k == 4 ? 0xFFFFFFFFu : (1u << (8 * k)) - 1;
    bool any = false;
    for (int i = 0; i < n && !any; ++i) any = (starts[i] >> (8 * (4 - k))) == (window_ & mask);
    if (!any) return false;
  }
  return true;
}

void FrameSplitter::DropHeld() {
  held_ = 0;
  needed_ = 0;
  keep_off_ = 0;
  ResetWindow();
}

void FrameSplitter::Keep(const uint8_t* from, uint32_t n) {
  // Bytes already in the area stay where they are; the next Input moves them to the front, when no
  // queued record needs that space any more.
  if (InArea(from)) {
    keep_off_ = uint32_t(from - area_);
  } else {
    // In the caller's chunk, which is gone after this call: copy it behind whatever
    // queued records still point to. Input's size check guarantees the room.
    keep_off_ = used_;
    if (n) std::memmove(area_ + keep_off_, from, n);
    // Only a frame in progress is repointed; after a short header needed_ is 0 and the header is
    // parsed again.
    if (current_ && needed_) {
      const uint8_t* base = area_ + keep_off_;
      const size_t payload_off = current_->payload - current_->frame_start;
      current_->frame_start = base;
      current_->payload = base + payload_off;
    }
  }
  held_ = n;
}

int32_t FrameSplitter::Input(const uint8_t* data, uint32_t count) {
  if (!data || count == 0) return -1;
  pool_.ReleaseReady();
  last_ = nullptr;
  if (keep_off_) {
    std::memmove(area_, area_ + keep_off_, held_);
    if (current_ && needed_) {
      current_->frame_start -= keep_off_;
      current_->payload -= keep_off_;
    }
    keep_off_ = 0;
  }
  if (uint64_t(held_) + count > area_size_) {
    // The chunk is lost; a frame in progress goes out as damaged so playback resyncs.
    if (current_ && needed_) {
      if (current_->frame_type == kFrameVideo) ++too_large_;
      current_->total_length = std::min(current_->total_length, held_);
      QueueCurrent(true);
    }
    DropHeld();
    return 0;
  }
  ResetWindow();
  used_ = 0;
  if (needed_ == 0) {
    if (held_) {
      std::memcpy(area_ + held_, data, count);
      scan_ = area_;
      left_ = held_ + count;
      held_ = 0;
    } else {
      scan_ = data;
      left_ = count;
    }
    end_ = scan_ + left_;
    return Scan();
  }
  if (count < needed_) {
    std::memcpy(area_ + held_, data, count);
    held_ += count;
    needed_ -= count;
    return 0;
  }
  if (!current_) {
    DropHeld();
    return 0;
  }
  std::memcpy(area_ + held_, data, needed_);
  used_ = held_ + needed_;
  held_ = 0;
  scan_ = data + needed_;
  left_ = count - needed_;
  end_ = data + count;
  needed_ = 0;
  const bool ends_well = CheckFrameEnd();
  QueueCurrent(!ends_well);
  if (!ends_well) {
    ResetWindow();
    scan_ = data;
    left_ = count;
  }
  return Scan();
}

int32_t FrameSplitter::Scan() {
  for (;;) {
    if (left_ < 16) {
      Keep(scan_ - window_bytes_, window_bytes_ + left_);
      return 0;
    }
    bool found = false;
    while (left_) {
      if (window_bytes_ == 4 && IsFrameStart(window_)) {
        found = true;
        break;
      }
      Shift();
    }
    if (!found) {
      Keep(scan_ - window_bytes_, window_bytes_);
      return 0;
    }
    const uint8_t* start = scan_ - 4;
    const HeaderResult r = ParseHeader();
    if (r == HeaderResult::kShort) {
      Keep(start, uint32_t(end_ - start));
      return 0;
    }
    if (r == HeaderResult::kDamaged || needed_ >= kMaxFrameBytes) {
      const bool spans = needed_ > left_;
      if (r == HeaderResult::kDamaged && current_) {
        // Whatever the header filled in is not to be trusted; point at the magic only.
        current_->frame_start = current_->payload = start;
        current_->total_length = 4;
        if (current_->frame_type == 0) current_->frame_type = kFrameVideo;
      } else if (current_) {
        if (current_->frame_type == kFrameVideo) ++too_large_;
        // Too large: describe only the bytes that are here.
        current_->total_length = std::min<uint32_t>(current_->total_length, uint32_t(end_ - start));
      }
      QueueCurrent(true);
      if (spans && needed_ >= kMaxFrameBytes) {
        // Too large to ever reassemble; what follows in this chunk belongs to it.
        DropHeld();
        return 0;
      }
      needed_ = 0;
      scan_ = start + 1;
      left_ = uint32_t(end_ - scan_);
      ResetWindow();
      continue;
    }
    if (needed_ <= left_) {
      Skip(needed_);
      needed_ = 0;
      ResetWindow();
      const bool ends_well = CheckFrameEnd();
      QueueCurrent(!ends_well);
      if (!ends_well) {
        scan_ = start + 1;
        left_ = uint32_t(end_ - scan_);
        ResetWindow();
      }
      continue;
    }
    // The frame continues in later chunks: keep what is here, from its start.
    needed_ -= left_;
    Keep(start, uint32_t(end_ - start));
    return 0;
  }
}

// The record returns to the pool before the caller reads it. Its contents last until a later Input
// takes it for another frame.
const FrameInfo* FrameSplitter::NextFrame() {
  FrameInfo* f = pool_.PopReady();
  if (!f) return nullptr;
  pool_.Give(f);
  last_ = f;
  return f;
}

// Records passed over on the way to a key frame are given back and cannot be fetched later.
const FrameInfo* FrameSplitter::NextKeyFrame() {
  while (FrameInfo* f = pool_.PopReady()) {
    pool_.Give(f);
    if (f->video_kind == kVideoKey) {
      last_ = f;
      return f;
    }
  }
  return nullptr;
}

// Mode 2 leaves everything as it is; other modes drop queued records, the frame in progress and
// held bytes.
void FrameSplitter::Reset(int mode) {
  if (mode == 2) return;
  pool_.ReleaseReady();
  if (current_) {
    pool_.Give(current_);
    current_ = nullptr;
  }
  last_ = nullptr;
  frame_damaged_ = false;
  used_ = 0;
  DropHeld();
}
