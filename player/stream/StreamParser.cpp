#include "player/stream/StreamParser.h"

class FrameSplitter {
 public:
  virtual ~FrameSplitter() = default;
};

StreamParser::StreamParser(uint8_t* area) : area_(area) {}
StreamParser::~StreamParser() = default;

int32_t StreamParser::Input(const uint8_t* data, uint32_t count) {
  if (!data || count == 0) return -1;
  return Recognise(data, count);
}

const FrameInfo* StreamParser::NextFrame() { return nullptr; }

void StreamParser::Reset() { format_ = StreamFormat::kNone; }

int32_t StreamParser::Recognise(const uint8_t*, uint32_t) { return -1; }
