/* Built against the installed libvoxdec-dev with pkg-config alone: decodes four G.711
 * A-law bytes whose values the G.711 tables fix, and refuses a codec it does not know. */
#include <stdio.h>
#include <voxdec.h>

int main(void) {
  static const uint8_t alaw[] = {0xD5, 0x55, 0xAA, 0x2A};
  static const int16_t want[] = {8, -8, 32256, -32256};
  ADEC_FRAME frame = {8000, 16, ADEC_TYPE_G711A, 0, alaw, sizeof alaw};
  ADEC_OUTPUT out = {0, 0};
  ADEC_HANDLE h;
  const int16_t* pcm;
  unsigned i;

  if (ADEC_Init() != 1) return 10;
  h = ADEC_Open(&frame);
  if (!h) return 11;
  if (ADEC_Decode(h, &frame, &out) != 0) return 12;
  if (out.length != (int32_t)(2 * sizeof alaw)) return 13;
  pcm = (const int16_t*)out.data;
  for (i = 0; i < sizeof alaw; ++i) {
    if (pcm[i] != want[i]) {
      fprintf(stderr, "sample %u: %d, want %d\n", i, pcm[i], want[i]);
      return 14;
    }
  }
  ADEC_Close(h);
  frame.codecType = ADEC_TYPE_PCM;
  frame.codecVariant = 3;
  if (ADEC_Open(&frame)) return 15;
  printf("decoded %d bytes\n", out.length);
  return ADEC_Cleanup(0);
}
