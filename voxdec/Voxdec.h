/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Voxdec: decodes the audio of a device's media stream to 16-bit PCM.
 *
 * Open one handle per audio format, decode chunks through it, close it. Every decode
 * writes into the handle's own 8192-byte output buffer; copy the result out before the
 * next call on that handle. Handles are independent: different handles may be used from
 * different threads at once, one handle by one thread at a time. The library takes no
 * locks and keeps no global state.
 *
 * Record layout: every field is 32 bits except the pointers, which are pointer-sized at
 * their natural alignment. On a 32-bit target every field is one 32-bit word (ADEC_FRAME
 * 24 bytes, ADEC_OUTPUT 8); on a 64-bit target ADEC_FRAME is 32 bytes with the input
 * pointer at offset 16 and the length at 24, ADEC_OUTPUT 16 bytes with the count at 8.
 */
#ifndef VOXDEC_VOXDEC_H
#define VOXDEC_VOXDEC_H

#include <stdint.h>

#if defined(VOXDEC_BUILDING)
#define ADEC_API __attribute__((visibility("default")))
#else
#define ADEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Codec types: the values of the stream's audio coding field. */
enum {
  ADEC_TYPE_PCM = 7,    /* variant picks the decoder, see below */
  ADEC_TYPE_G711A = 14, /* variant ignored */
  ADEC_TYPE_G711U = 22  /* variant ignored */
};

/* Variants of type 7; any other variant has no decoder. */
enum {
  ADEC_VARIANT_PCM = 0,       /* bytes copied unchanged */
  ADEC_VARIANT_IMA_ADPCM = 1, /* IMA ADPCM, WAV mono block layout, 1024-byte blocks */
  ADEC_VARIANT_SM_ADPCM = 2   /* sign-magnitude ADPCM, one block per chunk */
};

enum {
  ADEC_OUTPUT_BUFFER_SIZE = 8192, /* bytes per handle */
  ADEC_MAX_INPUT = 4098           /* longest chunk ADEC_Decode accepts */
};

typedef void* ADEC_HANDLE;

/* Stream description and input. ADEC_Open reads only the first four fields. */
typedef struct ADEC_FRAME {
  uint32_t sampleRate;    /* informational */
  uint32_t bitsPerSample; /* informational */
  int32_t codecType;      /* ADEC_TYPE_... */
  int32_t codecVariant;   /* meaningful for type 7 only */
  const uint8_t* data;    /* first input byte (ADEC_Decode) */
  uint32_t length;        /* input bytes (ADEC_Decode) */
} ADEC_FRAME;

/* Filled by ADEC_Decode: points into the handle's output buffer and stays valid until
 * the next ADEC_Decode or ADEC_Close on that handle. Samples are native-endian. */
typedef struct ADEC_OUTPUT {
  uint8_t* data;
  int32_t length; /* bytes */
} ADEC_OUTPUT;

/* Returns 1. Optional. */
ADEC_API int ADEC_Init(void);

/* Returns its argument. Optional. */
ADEC_API int ADEC_Cleanup(int value);

/* A handle for the frame's type and variant, or null when there is no such decoder or
 * it could not be set up. An IMA ADPCM handle whose decoder state could not be created
 * prints "could not open codec" and is still returned; every decode on it fails. */
ADEC_API ADEC_HANDLE ADEC_Open(const ADEC_FRAME* frame);

/* Decodes frame->length bytes at frame->data into the handle's buffer and fills *output.
 * Returns 0 on success and -1, leaving *output as it was, when the handle, frame or
 * output is null, the input is longer than ADEC_MAX_INPUT, or the decoded result would
 * not fit the 8192-byte buffer. Such a chunk is refused whole rather than cut short, so
 * a caller never plays a silently truncated piece: G.711 chunks above 4096 bytes, IMA
 * ADPCM chunks above 2060 bytes (two full blocks and a header with 8 data bytes) and
 * sign-magnitude chunks above 2052 bytes are refused. A length of 0 gives 0 bytes. */
ADEC_API int ADEC_Decode(ADEC_HANDLE handle, const ADEC_FRAME* frame, ADEC_OUTPUT* output);

/* Frees the handle; null is ignored. */
ADEC_API void ADEC_Close(ADEC_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
