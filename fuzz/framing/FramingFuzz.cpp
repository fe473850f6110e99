// Arbitrary bytes, cut into arbitrary blocks, through the framing. The first bytes of the
// input choose the block sizes; the sink checks what it is handed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netclient/Framing.h"

namespace {

struct CheckingSink : IReplySink {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
  uint64_t sum = 0;

  void Check(const uint8_t* b, int32_t n, int32_t lo, int32_t hi) {
    if (n < lo || n > hi) std::abort();
    sum += b[0] + b[n - 1];  // touch both ends so ASan sees any bad range
  }
  void OnLoginReply(const uint8_t* b, int32_t n) override { Check(b, n, 32, kReplyStoreSize); }
  void OnBindReply(const uint8_t* b, int32_t n) override { Check(b, n, 32, 32); }
  void OnAliveReply(const uint8_t* b, int32_t n) override { Check(b, n, 32, 32); }
  void OnMediaData(const uint8_t* b, int32_t n, uint8_t, int32_t) override {
    if (b < begin || b + n > end) std::abort();  // bodies are handed on in place
    Check(b, n, 1, kMaxBodyLength);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t cuts = data[0] % 8;
  if (size < 1 + cuts) return 0;
  const uint8_t* sizes = data + 1;
  const uint8_t* stream = data + 1 + cuts;
  size_t left = size - 1 - cuts;
  // Each block is copied into its own heap buffer so that ASan catches reads past it.
  CheckingSink sink;
  PacketFraming framing(&sink);
  size_t i = 0;
  while (left > 0) {
    size_t n = i < cuts ? 1 + sizes[i] % 64 : left;
    if (n > left) n = left;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(n));
    std::memcpy(block, stream, n);
    sink.begin = block;
    sink.end = block + n;
    framing.Feed(block, static_cast<int32_t>(n));
    std::free(block);
    stream += n;
    left -= n;
    ++i;
  }
  return 0;
}
