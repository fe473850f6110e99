/*
 * Decodes IMA ADPCM blocks, turning each data byte into two 16-bit samples. Decode first checks
 * the full output size, then passes the input block by block to DecodeBlock, which loads predictor
 * and step index from the block header and runs Expand on each 4-bit code. Decoding needs both the
 * output buffer and the context from Open.
 */
#include "voxdec/ImaAdpcmDecoder.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace voxdec {
namespace {

constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Codes 0 to 3 shrink the step and 4 to 7 enlarge it. The second half repeats the first because
// bit 3 is only the sign.
constexpr int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int32_t kMaxIndex = 88;

// The step is read before the index moves on. From predictor 0 and index 0, code 7 gives (15 * 7)
// >> 3 = 13 and index 8, where shift-and-add would give 11.
inline int16_t Expand(unsigned code, int32_t& predictor, int32_t& index) {
  const int32_t step = kStepTable[index];
  index = std::clamp<int32_t>(index + kIndexTable[code], 0, kMaxIndex);
  // Product form: rounds differently from the reference coder's shift-and-add.
  const int32_t diff = ((2 * static_cast<int32_t>(code & 7) + 1) * step) >> 3;
  predictor = std::clamp<int32_t>((code & 8) ? predictor - diff : predictor + diff, -32768, 32767);
  return static_cast<int16_t>(predictor);
}

}  // namespace

int ImaAdpcmDecoder::Open() {
  if (AdecCodec::Open() < 0) return -1;
  if (!context_) {
    context_ = new (std::nothrow) ImaAdpcmContext{};
    // The handle is still usable as an object; its decodes fail until it is reopened.
    if (!context_) std::fputs("could not open codec\n", stdout);
  }
  return 0;
}

int ImaAdpcmDecoder::Close() {
  delete context_;
  context_ = nullptr;
  return AdecCodec::Close();
}

// Needed besides the base destructor, whose own Close call no longer reaches this class and would
// leave the context allocated.
ImaAdpcmDecoder::~ImaAdpcmDecoder() { Close(); }

// A data byte yields two samples of two bytes, hence the factor 4. A tail shorter than a header
// adds nothing, which matches the loop in Decode.
uint64_t ImaAdpcmDecoder::OutputBytes(uint32_t count) {
  const uint64_t full = count / kBlockSize;
  const uint32_t tail = count % kBlockSize;
  uint64_t bytes = full * 4 * (kBlockSize - kHeaderSize);
  if (tail >= kHeaderSize) bytes += 4ull * (tail - kHeaderSize);
  return bytes;
}

uint32_t ImaAdpcmDecoder::DecodeBlock(const uint8_t* in, uint32_t length, int16_t* out) {
  // Low byte first; the cast restores the sign, so FF FF is -1.
  context_->predictor = static_cast<int16_t>(in[0] | (in[1] << 8));
  // The index byte comes from the input: 200 becomes 88, where it would otherwise read past the
  // step table.
  context_->stepIndex = std::min<int32_t>(in[2], kMaxIndex);
  int32_t predictor = context_->predictor;
  int32_t index = context_->stepIndex;
  int16_t* o = out;
  // The low half of a byte holds the earlier sample.
  for (uint32_t i = kHeaderSize; i < length; ++i) {
    const unsigned byte = in[i];
    *o++ = Expand(byte & 0x0F, predictor, index);
    *o++ = Expand(byte >> 4, predictor, index);
  }
  context_->predictor = predictor;
  context_->stepIndex = index;
  return static_cast<uint32_t>(o - out);
}

int ImaAdpcmDecoder::Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) {
  if (!output_ || !context_ || !Fits(OutputBytes(count))) return -1;
  outputCount_ = 0;
  int16_t* samples = Samples();
  // Leftover bytes too few for a header are ignored, so an empty input succeeds with 0 bytes.
  while (count >= kHeaderSize) {
    const uint32_t length = std::min(count, kBlockSize);
    const uint32_t produced = DecodeBlock(in, length, samples);
    samples += produced;
    outputCount_ += static_cast<int32_t>(2 * produced);
    in += length;
    count -= length;
  }
  Report(out, outCount, outputCount_);
  return 0;
}

}  // namespace voxdec
