/*
 * Scales a bottom-up BGR picture to a tile from two weighted samples per axis. A table for each
 * axis holds the two source positions an output pixel lies between and how far along it is. For
 * each output row, two source rows are blended into a 16-bit buffer, then pairs of pixels from
 * that buffer are blended and packed with an opaque fourth byte. The tables and the buffer are
 * kept per thread, so a repeated size needs no new tables and no lock.
 */
#include "app/grid/TileScale.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace grid {

namespace {

struct Tap {
  int a, b;   // neighbouring source positions
  int w;      // weight of b in 1/256
};

// Pixel centres mapped onto each other, as image scalers do.
std::vector<Tap> Taps(int src, int dst) {
  std::vector<Tap> taps(static_cast<size_t>(dst));
  for (int i = 0; i < dst; ++i) {
    // The 128 taken off is half a pixel, as positions run between pixel centres. From 4 to 2, i =
    // 0 gives 1024 / 4 - 128 = 128: sources 0 and 1, half each. From 2 to 4, i = 0 gives 64 - 128
    // = -64, clamped to source 0 alone, and i = 3 gives 320, clamped to 256, so a and b are both
    // 1.
    const int64_t pos = ((2 * static_cast<int64_t>(i) + 1) * src * 256) / (2 * dst) - 128;
    const int64_t clamped = std::clamp<int64_t>(pos, 0, static_cast<int64_t>(src - 1) * 256);
    const int a = static_cast<int>(clamped >> 8);
    taps[static_cast<size_t>(i)] = {a, std::min(a + 1, src - 1), static_cast<int>(clamped & 255)};
  }
  return taps;
}

// mixed[i] = r0[i] * w0 + r1[i] * w1, with w0 + w1 = 256.
void BlendRows(const uint8_t* r0, const uint8_t* r1, uint16_t w0, uint16_t w1, uint16_t* mixed,
               int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i m0 = _mm_set1_epi16(static_cast<short>(w0)), m1 = _mm_set1_epi16(static_cast<short>(w1));
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i));
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), m0),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), m1));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), m0),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), m1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mixed + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mixed + i + 8), hi);
  }
#endif
  for (; i < n; ++i) mixed[i] = static_cast<uint16_t>(r0[i] * w0 + r1[i] * w1);
}

}  // namespace

void ScaleBgrToRgb32(const uint8_t* src, int sw, int sh, int src_stride, uint8_t* dst, int dw,
                     int dh, int dst_stride) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  thread_local std::vector<Tap> xs, ys;
  thread_local std::vector<uint16_t> row;
  thread_local int last_sw = -1, last_dw = -1, last_sh = -1, last_dh = -1;
  // The remembered sizes start at -1, which no accepted size equals, so a thread's first call
  // builds both tables.
  if (sw != last_sw || dw != last_dw) xs = Taps(sw, dw), last_sw = sw, last_dw = dw;
  if (sh != last_sh || dh != last_dh) ys = Taps(sh, dh), last_sh = sh, last_dh = dh;
  const int n = sw * 3;
  // One spare entry: the vector pass below reads four values from the last pixel's three.
  row.resize(static_cast<size_t>(n) + 1);
  uint16_t* mixed = row.data();
  for (int y = 0; y < dh; ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    // Rows come bottom-up. The two source rows are blended first (weights out of 128, so
    // the sums stay below 2^15), then each output pixel takes two of those (out of 256).
    const uint8_t* r0 = src + static_cast<size_t>(sh - 1 - ty.a) * src_stride;
    const uint8_t* r1 = src + static_cast<size_t>(sh - 1 - ty.b) * src_stride;
    // 255 becomes 128 and 0, 128 becomes 64 and 64. The largest blend is 255 * 128 = 32640, which
    // still fits the signed 16-bit input of _mm_madd_epi16.
    const uint16_t w1 = static_cast<uint16_t>((ty.w + 1) >> 1), w0 = static_cast<uint16_t>(128 - w1);
    BlendRows(r0, r1, w0, w1, mixed, n);
    uint8_t* out = dst + static_cast<size_t>(y) * dst_stride;
    int x = 0;
#if defined(__SSE2__)
    const __m128i round = _mm_set1_epi32(1 << 14), alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x < dw; ++x) {
      const Tap& tx = xs[static_cast<size_t>(x)];
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mixed + tx.a * 3));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mixed + tx.b * 3));
      const __m128i w = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(tx.w) << 16) | (256u - tx.w)));
      // Each 32-bit sum is a * (256 - w) + b * w; the shift by 15 takes out both weights (7 and 8
      // bits), and 1 << 14 rounds to nearest.
      __m128i v = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w), round), 15);
      v = _mm_packs_epi32(v, v);
      v = _mm_packus_epi16(v, v);
      // The fourth lane carries a neighbouring value or the spare entry; the OR turns it into
      // 0xFF.
      const uint32_t px = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(v, alpha)));
      std::memcpy(out + x * 4, &px, 4);
    }
#endif
    // With SSE2, x has already reached dw; elsewhere this does the same sums.
    for (; x < dw; ++x) {
      const Tap& tx = xs[static_cast<size_t>(x)];
      const uint16_t* a = mixed + tx.a * 3;
      const uint16_t* b = mixed + tx.b * 3;
      const uint32_t v1 = static_cast<uint32_t>(tx.w), v0 = 256 - v1;
      for (int c = 0; c < 3; ++c)
        out[x * 4 + c] = static_cast<uint8_t>((a[c] * v0 + b[c] * v1 + (1u << 14)) >> 15);
      out[x * 4 + 3] = 0xFF;
    }
  }
}

}  // namespace grid
