// libh264: H.264 decoding to planar 4:2:0 at plane pointers the caller chooses.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define H264_API __attribute__((visibility("default")))
#else
#define H264_API
#endif

extern "C" {

typedef void* H264_HANDLE;

// Largest picture the decoder may write; the remaining words are reserved (0).
struct H264_DEC_PARAM {
  int32_t max_width;
  int32_t max_height;
  int32_t reserved[6];
};

// One access unit in Annex B form. The player passes 1, 1, 0, 0 in the flag words.
struct H264_DEC_INPUT {
  const uint8_t* bitstream;
  int32_t length;
  int32_t flags[4];
};

// Planes to write (filled in by the caller): Y with a row stride of the decoded width,
// U and V with a stride of half of it, rounded up. Width and height are filled in here.
struct H264_DEC_OUTPUT {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int32_t width;
  int32_t height;
};

// Library set-up and release; reserved must be null. Results 0.
H264_API int32_t H264_Dec_Init(void* reserved);
H264_API void H264_Dec_DeInit();
// A decoder for pictures up to the given size, or null.
H264_API H264_HANDLE H264_Dec_Open(const H264_DEC_PARAM* param);

// Results of H264_Dec_Decode.
#define H264_DEC_PICTURE 0     // a picture was written
#define H264_DEC_NO_PICTURE 1  // the frame was taken, but its stream reorders pictures and
                               // none is due yet; it comes out with a later frame
#define H264_DEC_FAILED (-1)   // damaged, too large, not 8-bit 4:2:0, or nothing to decode

// Pictures come out in display order, at most one per call; those that came out together
// wait for the next calls. An input with a null bitstream and length 0 marks the end of
// the stream: each such call hands out one picture still held (0), or -1 once none is left.
H264_API int32_t H264_Dec_Decode(H264_HANDLE handle, const H264_DEC_INPUT* in, H264_DEC_OUTPUT* out);
// Forgets every held picture and reference, so nothing of the stream so far can come out.
H264_API void H264_Dec_Flush(H264_HANDLE handle);
H264_API void H264_Dec_Close(H264_HANDLE handle);

}  // extern "C"
