// The exported ADEC_ functions and the table of codecs behind them.
#include "voxdec/Voxdec.h"

#include <cstddef>
#include <new>

#include "voxdec/AdecCodec.h"
#include "voxdec/G711ADecoder.h"
#include "voxdec/G711UDecoder.h"
#include "voxdec/ImaAdpcmDecoder.h"
#include "voxdec/PcmDecoder.h"
#include "voxdec/SmAdpcmDecoder.h"

namespace voxdec {
namespace {

constexpr int32_t kAnyVariant = -1;

template <class T>
AdecCodec* Make() {
  // A failed allocation yields null, which ADEC_Open passes on, instead of throwing bad_alloc
  // through the C interface.
  return new (std::nothrow) T;
}

struct CodecEntry {
  int32_t type;
  int32_t variant;
  AdecCodec* (*create)();
};

constexpr CodecEntry kCodecs[] = {
    {ADEC_TYPE_PCM, ADEC_VARIANT_PCM, Make<PcmDecoder>},
    {ADEC_TYPE_PCM, ADEC_VARIANT_IMA_ADPCM, Make<ImaAdpcmDecoder>},
    {ADEC_TYPE_PCM, ADEC_VARIANT_SM_ADPCM, Make<SmAdpcmDecoder>},
    {ADEC_TYPE_G711A, kAnyVariant, Make<G711ADecoder>},
    {ADEC_TYPE_G711U, kAnyVariant, Make<G711UDecoder>},
};

// The first matching row wins: type 14 with variant 5 still gets G711ADecoder, while type 7 with
// variant 3 matches no row and returns null.
AdecCodec* CreateCodec(int32_t type, int32_t variant) {
  for (const CodecEntry& c : kCodecs)
    if (c.type == type && (c.variant == kAnyVariant || c.variant == variant)) return c.create();
  return nullptr;
}

}  // namespace
}  // namespace voxdec

using voxdec::AdecCodec;

extern "C" {

ADEC_API int ADEC_Init(void) { return 1; }

ADEC_API int ADEC_Cleanup(int value) { return value; }

ADEC_API ADEC_HANDLE ADEC_Open(const ADEC_FRAME* frame) {
  if (!frame) return nullptr;
  AdecCodec* codec = voxdec::CreateCodec(frame->codecType, frame->codecVariant);
  if (!codec) return nullptr;
  // Only a negative result rejects the codec; it is deleted here because the caller gets no handle
  // to close.
  if (codec->Open() < 0) {
    delete codec;
    return nullptr;
  }
  // The handle holds an AdecCodec pointer, the exact type ADEC_Decode and ADEC_Close cast it back
  // to.
  return codec;
}

ADEC_API int ADEC_Decode(ADEC_HANDLE handle, const ADEC_FRAME* frame, ADEC_OUTPUT* output) {
  if (!handle || !frame || !output) return -1;
  if (frame->length > ADEC_MAX_INPUT) return -1;
  // Null data is accepted only with length 0, so the codecs must not read the input of an empty
  // chunk.
  if (frame->length && !frame->data) return -1;
  return static_cast<AdecCodec*>(handle)->Decode(frame->data, frame->length, &output->data,
                                                 &output->length);
}

ADEC_API void ADEC_Close(ADEC_HANDLE handle) {
  if (!handle) return;
  AdecCodec* codec = static_cast<AdecCodec*>(handle);
  // The result of Close is ignored; the codec is deleted either way.
  codec->Close();
  delete codec;
}

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ADEC_FRAME) == 24 && offsetof(ADEC_FRAME, length) == 20);
static_assert(sizeof(ADEC_OUTPUT) == 8 && offsetof(ADEC_OUTPUT, length) == 4);
#else
// Four 32-bit fields put data at 16 without padding; length at 24 leaves four bytes of tail
// padding, giving 32.
static_assert(sizeof(ADEC_FRAME) == 32 && offsetof(ADEC_FRAME, data) == 16 &&
              offsetof(ADEC_FRAME, length) == 24);
static_assert(sizeof(ADEC_OUTPUT) == 16 && offsetof(ADEC_OUTPUT, length) == 8);
#endif
