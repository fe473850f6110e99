/*
 * Finds out which format a byte stream has and then hands its bytes to the splitter for that
 * format. Input has Recognise scan each chunk until a format is settled; Recognise collects the
 * signs in a Recognition and builds the splitter of the first match in kPriority over the one
 * shared area. From then on Input feeds that splitter and NextFrame draws frames from it. Sound
 * alone gives only a provisional splitter, and scanning goes on beside it.
 */
#include "player/stream/StreamParser.h"

#include <algorithm>

#include "player/stream/AsfSplitter.h"
#include "player/stream/FrameSplitter.h"
#include "player/stream/Mpeg4Splitter.h"
#include "player/stream/PacketSplitter.h"
#include "player/stream/ProgramStreamSplitter.h"
#include "player/stream/StartCodeSplitter.h"
#include "player/stream/ZkavSplitter.h"

namespace {

// What one chunk shows of each format.
struct Recognition {
  bool packet = false;
  bool asf = false;
  bool avi = false;
  bool zkav = false;
  bool start_code = false;
  bool program = false;
  bool mpeg4 = false;
  bool audio = false;
  StreamDescription avi_description;
  AsfDescription asf_description;
};

// A format found in a chunk with more than this many bytes before it ends the scan.
constexpr uint32_t kEarlyStop = 51200;
// The layer headers ahead of an MPEG-4 picture: as far as a key frame's headers are
// looked for before its picture start.
constexpr uint32_t kRecognitionCarry = 64;

// Slides a four-byte window over the chunk and sets a flag for each sign met. It does not stop at
// an early hit, since a format of higher priority may show further on; past kEarlyStop the next
// hit of any kind, sound included, ends the scan.
void ScanChunk(const uint8_t* d, uint32_t n, Recognition* r) {
  uint32_t window = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) {
    window = (window << 8) | d[i];
    if (i < 3) continue;
    const uint32_t rest = n - 1 - i;
    const uint8_t* after = d + i + 1;
    bool found = false;
    if ((window >> 8) == 0x000001) {
      const uint8_t code = window & 0xFF;
      switch (code) {
        case 0xF2:
          // The code alone can turn up by chance in other data, so the size and rate must be
          // plausible too. Bytes B0 24 read as 0x24B0: width field 22 gives 352, height field 18
          // gives 288.
          if (rest >= 12) {
            const uint32_t v = ReadLe16(after + 2);
            const uint32_t width = ((v >> 3) & 0x3F) * 16;
            const uint32_t height = ((v >> 9) & 0x7F) * 16;
            const uint32_t rate = after[1] >> 3;
            const bool known_width = width == 704 || width == 352 || width == 176 || width == 600 || width == 720;
            const bool known_height = height == 576 || height == 480 || height == 288 || height == 240 ||
                                      height == 144 || height == 120;
            if (known_width && known_height && rate >= 1 && rate <= 100) found = r->packet = true;
          }
          break;
        case 0xFD:
        case 0xFB:
        case 0xFC:
        case 0xFA:
        case 0xFE:
          if (rest >= 12) {
            // Only these two codes have their size tested here: width bytes 20 to 240 and height
            // bytes 15 to 152 pass, in units of 8 pixels. The break leaves the switch with found
            // still false.
            if (code == 0xFD || code == 0xFB) {
              const uint32_t width = after[2] * 8u;
              const uint32_t height = after[3] * 8u;
              const uint32_t rate = after[1] & 0x1F;
              if (width < 160 || width > 1920 || height < 120 || height > 1216 || rate < 1) break;
            }
            found = r->start_code = true;
          }
          break;
        case 0xB6:
          found = r->mpeg4 = true;
          break;
        case 0xF0:
          found = r->audio = true;
          break;
        case 0xBA:
          found = r->program = true;
          break;
        default:
          break;
      }
    } else if (window == 0x52494646) {  // "RIFF"
      if (rest > 8 && ReadBe32(after + 4) == 0x41564920) {  // "AVI "
        r->avi = true;
        r->avi_description = ReadAviDescription(d + i - 3, n - (i - 3));
        // Stops before the media data, where a chance packet sign would outrank the AVI flag. A
        // packet or ASF sign seen earlier in the chunk still wins.
        return;
      }
    } else if (window == ZkavSplitter::kMagic) {
      if (rest >= 20 && ZkavSplitter::HeaderChecksumOk(d + i - 3)) found = r->zkav = true;
    } else if (window == kAsfHeaderWindow) {
      if (ReadAsfHeader(d + i - 3, n - (i - 3), &r->asf_description)) {
        r->asf = true;
        return;
      }
    }
    if (found && i + 1 > kEarlyStop) return;
  }
}

using Factory = std::unique_ptr<FrameSplitter> (*)(uint8_t* area, const Recognition& r);

struct Candidate {
  // Names the flag in Recognition that selects this entry; make gets the whole Recognition because
  // the AVI and ASF splitters need the description read during the scan.
  bool Recognition::*flag;
  StreamFormat format;
  Factory make;
};

// The formats in order of priority: the first whose sign a chunk shows is taken.
const Candidate kPriority[] = {
    {&Recognition::packet, StreamFormat::kPacket,
     [](uint8_t* a, const Recognition&) -> std::unique_ptr<FrameSplitter> {
       return std::make_unique<PacketSplitter>(a, kReassemblyAreaSize);
     }},
    {&Recognition::asf, StreamFormat::kAsf,
     [](uint8_t* a, const Recognition& r) -> std::unique_ptr<FrameSplitter> {
       return std::make_unique<AsfSplitter>(a, kReassemblyAreaSize, r.asf_description);
     }},
    {&Recognition::avi, StreamFormat::kMpeg4,
     [](uint8_t* a, const Recognition& r) -> std::unique_ptr<FrameSplitter> {
       return std::make_unique<Mpeg4Splitter>(a, kReassemblyAreaSize, Mpeg4Splitter::kAvi, r.avi_description);
     }},
    {&Recognition::zkav, StreamFormat::kZkav,
     [](uint8_t* a, const Recognition&) -> std::unique_ptr<FrameSplitter> {
       return std::make_unique<ZkavSplitter>(a, kReassemblyAreaSize);
     }},
    {&Recognition::start_code, StreamFormat::kStartCode,
     [](uint8_t* a, const Recognition&) -> std::unique_ptr<FrameSplitter> {
       return std::make_unique<StartCodeSplitter>(a, kReassemblyAreaSize);
     }},
    {&Recognition::program, StreamFormat::kProgramStream,
     [](uint8_t* a, const Recognition&) -> std::unique_ptr<FrameSplitter> {
       return std::make_unique<ProgramStreamSplitter>(a, kReassemblyAreaSize);
     }},
    {&Recognition::mpeg4, StreamFormat::kMpeg4,
     [](uint8_t* a, const Recognition&) -> std::unique_ptr<FrameSplitter> {
       // Comes last because a picture start code also occurs inside the containers above that
       // carry MPEG-4; it counts only when none of them showed.
       return std::make_unique<Mpeg4Splitter>(a, kReassemblyAreaSize, Mpeg4Splitter::kRaw);
     }},
};

}  // namespace

StreamParser::StreamParser(uint8_t* area) : area_(area) {}

StreamParser::~StreamParser() = default;

int32_t StreamParser::Recognise(const uint8_t* data, uint32_t count) {
  Recognition r;
  ScanChunk(data, count, &r);
  for (const Candidate& c : kPriority) {
    if (r.*c.flag) {
      // Destroys the old splitter before the new one is built, as both work in area_. Assigning
      // alone would construct the second while the first still exists.
      splitter_.reset();
      splitter_ = c.make(area_, r);
      format_ = c.format;
      return 0;
    }
  }
  if (r.audio) {
    // Sound alone does not tell the format yet; a later video unit settles it.
    if (format_ != StreamFormat::kStartCodeProvisional) {
      splitter_.reset();
      splitter_ = std::make_unique<StartCodeSplitter>(area_, kReassemblyAreaSize);
      format_ = StreamFormat::kStartCodeProvisional;
    }
    return 0;
  }
  return -1;
}

// Returns -1 also while the format is merely unknown, so a caller can go on feeding chunks.
int32_t StreamParser::Input(const uint8_t* data, uint32_t count) {
  if (!data || count == 0) return -1;
  if (format_ == StreamFormat::kNone && !carry_.empty()) {
    // Puts the tail of the last unrecognised chunk in front, so a sign split between two chunks is
    // found. With 64 bytes kept and 500 new ones, 564 are scanned, and the same 564 go to the
    // splitter.
    joined_.assign(carry_.begin(), carry_.end());
    joined_.insert(joined_.end(), data, data + count);
    carry_.clear();
    data = joined_.data();
    count = static_cast<uint32_t>(joined_.size());
  }
  if (format_ == StreamFormat::kNone || format_ == StreamFormat::kStartCodeProvisional) {
    if (Recognise(data, count) < 0) {
      // With a provisional splitter at work, a chunk without any sign is not an error: it may be
      // the middle of a sound unit and is passed on below.
      if (format_ != StreamFormat::kStartCodeProvisional || !splitter_) {
        const uint32_t keep = std::min(count, kRecognitionCarry);
        carry_.assign(data + count - keep, data + count);
        return -1;
      }
    }
  }
  return splitter_->Input(data, count) < 0 ? -1 : 0;
}

const FrameInfo* StreamParser::NextFrame() {
  if (format_ == StreamFormat::kNone || !splitter_) return nullptr;
  return splitter_->NextFrame();
}

// Does not look at format_, so unlike NextFrame it still asks the old splitter after a Reset.
uint32_t StreamParser::TakeTooLarge() { return splitter_ ? splitter_->TakeTooLarge() : 0; }

// Leaves the splitter in place but out of use: with no format NextFrame returns null, and the next
// recognised chunk replaces it.
void StreamParser::Reset() {
  format_ = StreamFormat::kNone;
  carry_.clear();
}

// Before a format is known there is nothing to finish; bytes waiting in carry_ are not delivered.
void StreamParser::Finish() {
  if (format_ != StreamFormat::kNone && splitter_) splitter_->Finish();
}
