#include "player/ColorConvert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace player {

namespace {

inline uint8_t Clamp(int32_t x) { return x < 0 ? 0 : (x > 255 ? 255 : static_cast<uint8_t>(x)); }

// One row from pixel `from` on. The products are exactly the table entries (no
// intermediate rounding), so the result is the table form's.
void ConvertRowScalar(const uint8_t* __restrict y, const uint8_t* __restrict u,
                      const uint8_t* __restrict v, uint8_t* __restrict out, int from, int w) {
  for (int x = from; x < w; ++x) {
    const int32_t cu = u[x >> 1] - 128, cv = v[x >> 1] - 128;
    const int32_t l = (y[x] - 16) * kLumaScale;
    uint8_t* p = out + 3 * x;
    p[0] = Clamp((l + cu * kBlueFromU) >> 16);
    p[1] = Clamp((l - cu * kGreenFromU - cv * kGreenFromV) >> 16);
    p[2] = Clamp((l + cv * kRedFromV) >> 16);
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define TARVO_SIMD_CONVERT 1

// Sixteen pixels at a time in 16-bit lanes, still exact. Each coefficient k is split as
// m * 65536 + r with |r| < 32768, so (Y' * kY + C' * kC) >> 16 becomes
// Y' * mY + C' * mC + hi(Y' * rY) + hi(C' * rC) + carry(lo(Y' * rY) + lo(C' * rC)), where
// hi and lo are the signed high and unsigned low halves of the exact 32-bit products:
//   76309 = 65536 + 10773, 132201 = 2 * 65536 + 1129, 104597 = 2 * 65536 - 26475,
//   -(25675 U' + 53279 V') = -65536 V' + (-25675 U' + 12257 V').
struct ChromaTerms {
  __m128i k[3];  // B, G, R: the multiples of 65536 plus the high halves, plus 1
  __m128i l[3];  // the low halves
};

__attribute__((target("sse4.1"))) inline void Chroma(const uint8_t* u, const uint8_t* v,
                                                      ChromaTerms* lo, ChromaTerms* hi) {
  const __m128i c128 = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
  const __m128i cu = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u))), c128);
  const __m128i cv = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v))), c128);
  const __m128i kb = _mm_set1_epi16(1129), kr = _mm_set1_epi16(-26475);
  __m128i k[3], l[3];
  k[0] = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(cu, cu), _mm_mulhi_epi16(cu, kb)), one);
  l[0] = _mm_mullo_epi16(cu, kb);
  k[2] = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(cv, cv), _mm_mulhi_epi16(cv, kr)), one);
  l[2] = _mm_mullo_epi16(cv, kr);
  const __m128i kg = _mm_set1_epi32(static_cast<int32_t>((12257u << 16) | static_cast<uint16_t>(-25675)));
  const __m128i g0 = _mm_madd_epi16(_mm_unpacklo_epi16(cu, cv), kg);
  const __m128i g1 = _mm_madd_epi16(_mm_unpackhi_epi16(cu, cv), kg);
  const __m128i mask = _mm_set1_epi32(0xFFFF);
  const __m128i gh = _mm_packs_epi32(_mm_srai_epi32(g0, 16), _mm_srai_epi32(g1, 16));
  l[1] = _mm_packus_epi32(_mm_and_si128(g0, mask), _mm_and_si128(g1, mask));
  k[1] = _mm_add_epi16(_mm_sub_epi16(gh, cv), one);
  for (int c = 0; c < 3; ++c) {
    lo->k[c] = _mm_unpacklo_epi16(k[c], k[c]);
    hi->k[c] = _mm_unpackhi_epi16(k[c], k[c]);
    lo->l[c] = _mm_unpacklo_epi16(l[c], l[c]);
    hi->l[c] = _mm_unpackhi_epi16(l[c], l[c]);
  }
}

// Eight pixels of one channel each, 16-bit results.
__attribute__((target("sse4.1"))) inline void Luma(const uint8_t* y, const ChromaTerms& t,
                                                    __m128i out[3]) {
  const __m128i yy = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y))),
                                   _mm_set1_epi16(16));
  const __m128i ky = _mm_set1_epi16(10773);
  const __m128i base = _mm_add_epi16(yy, _mm_mulhi_epi16(yy, ky));
  const __m128i ly = _mm_mullo_epi16(yy, ky);
  for (int c = 0; c < 3; ++c) {
    const __m128i s = _mm_add_epi16(ly, t.l[c]);
    // All ones where the low halves did not carry, so adding it undoes the +1 in k.
    const __m128i no_carry = _mm_cmpeq_epi16(_mm_max_epu16(s, ly), s);
    out[c] = _mm_add_epi16(_mm_add_epi16(base, t.k[c]), no_carry);
  }
}

// Shuffle masks that interleave 16 pixels of B, G and R bytes into 48 bytes: byte j of the
// output is channel j % 3 of pixel j / 3. Each 16-byte mask appears twice, so the 256-bit
// shuffle can use it in both halves.
struct InterleaveMasks {
  alignas(32) int8_t m[3][3][32];
  InterleaveMasks() {
    for (int part = 0; part < 3; ++part)
      for (int ch = 0; ch < 3; ++ch)
        for (int j = 0; j < 32; ++j) {
          const int byte = part * 16 + j % 16;
          m[part][ch][j] = static_cast<int8_t>(byte % 3 == ch ? byte / 3 : -128);
        }
  }
};
const InterleaveMasks kInterleave;

__attribute__((target("sse4.1"))) inline void Store48(uint8_t* out, __m128i b, __m128i g, __m128i r) {
  for (int part = 0; part < 3; ++part) {
    const __m128i* m0 = reinterpret_cast<const __m128i*>(kInterleave.m[part][0]);
    const __m128i* m1 = reinterpret_cast<const __m128i*>(kInterleave.m[part][1]);
    const __m128i* m2 = reinterpret_cast<const __m128i*>(kInterleave.m[part][2]);
    const __m128i m[3] = {_mm_load_si128(m0), _mm_load_si128(m1), _mm_load_si128(m2)};
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, m[0]), _mm_shuffle_epi8(g, m[1])),
                                   _mm_shuffle_epi8(r, m[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), v);
  }
}

// Two rows sharing one chroma row (row1 may be null); returns the pixels done.
__attribute__((target("sse4.1"))) int ConvertRowsSse41(const uint8_t* y0, const uint8_t* y1,
                                                         const uint8_t* u, const uint8_t* v,
                                                         uint8_t* out0, uint8_t* out1, int w) {
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    ChromaTerms lo, hi;
    Chroma(u + x / 2, v + x / 2, &lo, &hi);
    const uint8_t* rows[2] = {y0, y1};
    uint8_t* outs[2] = {out0, out1};
    for (int r = 0; r < 2; ++r) {
      if (!rows[r]) continue;
      __m128i a[3], b[3];
      Luma(rows[r] + x, lo, a);
      Luma(rows[r] + x + 8, hi, b);
      Store48(outs[r] + 3 * x, _mm_packus_epi16(a[0], b[0]), _mm_packus_epi16(a[1], b[1]),
              _mm_packus_epi16(a[2], b[2]));
    }
  }
  return x;
}


// The same in 256-bit lanes, 32 pixels at a time. Each 128-bit half of a register holds
// eight pixels: the low half of "lo" pixels 0-7, its high half pixels 16-23, so that the
// per-half packing at the end yields pixels in order.
struct ChromaTerms256 {
  __m256i k[3];
  __m256i l[3];
};

__attribute__((target("avx2"))) inline void Chroma256(const uint8_t* u, const uint8_t* v,
                                                       ChromaTerms256* lo, ChromaTerms256* hi) {
  const __m256i c128 = _mm256_set1_epi16(128), one = _mm256_set1_epi16(1);
  const __m256i cu = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), c128);
  const __m256i cv = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), c128);
  const __m256i kb = _mm256_set1_epi16(1129), kr = _mm256_set1_epi16(-26475);
  __m256i k[3], l[3];
  k[0] = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(cu, cu), _mm256_mulhi_epi16(cu, kb)), one);
  l[0] = _mm256_mullo_epi16(cu, kb);
  k[2] = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(cv, cv), _mm256_mulhi_epi16(cv, kr)), one);
  l[2] = _mm256_mullo_epi16(cv, kr);
  const __m256i kg = _mm256_set1_epi32(static_cast<int32_t>((12257u << 16) | static_cast<uint16_t>(-25675)));
  const __m256i g0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(cu, cv), kg);
  const __m256i g1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(cu, cv), kg);
  const __m256i mask = _mm256_set1_epi32(0xFFFF);
  const __m256i gh = _mm256_packs_epi32(_mm256_srai_epi32(g0, 16), _mm256_srai_epi32(g1, 16));
  l[1] = _mm256_packus_epi32(_mm256_and_si256(g0, mask), _mm256_and_si256(g1, mask));
  k[1] = _mm256_add_epi16(_mm256_sub_epi16(gh, cv), one);
  // Chroma 0-7 | 8-15 per half; duplicated they cover pixels 0-7 | 16-23 and 8-15 | 24-31.
  for (int c = 0; c < 3; ++c) {
    lo->k[c] = _mm256_unpacklo_epi16(k[c], k[c]);
    hi->k[c] = _mm256_unpackhi_epi16(k[c], k[c]);
    lo->l[c] = _mm256_unpacklo_epi16(l[c], l[c]);
    hi->l[c] = _mm256_unpackhi_epi16(l[c], l[c]);
  }
}

// y points at pixel 0 of the group; `offset` 0 gives pixels 0-7 | 16-23, 8 gives 8-15 | 24-31.
__attribute__((target("avx2"))) inline void Luma256(const uint8_t* y, int offset,
                                                     const ChromaTerms256& t, __m256i out[3]) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + offset));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + 16 + offset));
  const __m256i yy = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(a, b)), _mm256_set1_epi16(16));
  // cvtepu8 puts bytes 0-7 in the low half and 8-15 in the high half: a, then b.
  const __m256i ky = _mm256_set1_epi16(10773);
  const __m256i base = _mm256_add_epi16(yy, _mm256_mulhi_epi16(yy, ky));
  const __m256i ly = _mm256_mullo_epi16(yy, ky);
  for (int c = 0; c < 3; ++c) {
    const __m256i s = _mm256_add_epi16(ly, t.l[c]);
    const __m256i no_carry = _mm256_cmpeq_epi16(_mm256_max_epu16(s, ly), s);
    out[c] = _mm256_add_epi16(_mm256_add_epi16(base, t.k[c]), no_carry);
  }
}

// 32 pixels: the low halves give output bytes 0-47, the high halves bytes 48-95.
__attribute__((target("avx2"))) inline void Store96(uint8_t* out, const __m256i p[3]) {
  __m256i part[3];
  for (int k = 0; k < 3; ++k) {
    const __m256i* m = reinterpret_cast<const __m256i*>(kInterleave.m[k]);
    part[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p[0], _mm256_load_si256(m)),
                                              _mm256_shuffle_epi8(p[1], _mm256_load_si256(m + 1))),
                              _mm256_shuffle_epi8(p[2], _mm256_load_si256(m + 2)));
  }
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(part[0], part[1], 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(part[2], part[0], 0x30));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(part[1], part[2], 0x31));
}

__attribute__((target("avx2"))) int ConvertRowsAvx2(const uint8_t* y0, const uint8_t* y1,
                                                     const uint8_t* u, const uint8_t* v,
                                                     uint8_t* out0, uint8_t* out1, int w) {
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    ChromaTerms256 lo, hi;
    Chroma256(u + x / 2, v + x / 2, &lo, &hi);
    const uint8_t* rows[2] = {y0, y1};
    uint8_t* outs[2] = {out0, out1};
    for (int r = 0; r < 2; ++r) {
      if (!rows[r]) continue;
      __m256i a[3], b[3], p[3];
      Luma256(rows[r] + x, 0, lo, a);
      Luma256(rows[r] + x, 8, hi, b);
      // Per half: pixels 0-7 with 8-15, and 16-23 with 24-31.
      for (int c = 0; c < 3; ++c) p[c] = _mm256_packus_epi16(a[c], b[c]);
      Store96(outs[r] + 3 * x, p);
    }
  }
  return x + ConvertRowsSse41(y0 ? y0 + x : y0, y1 ? y1 + x : y1, u + x / 2, v + x / 2,
                              out0 + 3 * x, out1 ? out1 + 3 * x : out1, w - x);
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool HaveSse41() {
  static const bool have = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Rows of a full-range or BT.709 picture.
void ConvertRowGeneric(const uint8_t* __restrict y, const uint8_t* __restrict u,
                       const uint8_t* __restrict v, uint8_t* __restrict out, int w,
                       const YuvCoefficients& k) {
  constexpr int32_t kHalf = 1 << 15;
  for (int x = 0; x < w; ++x) {
    const int32_t cu = u[x >> 1] - 128, cv = v[x >> 1] - 128;
    const int32_t l = (y[x] - k.luma_offset) * k.luma + kHalf;
    uint8_t* p = out + 3 * x;
    p[0] = Clamp((l + cu * k.bu) >> 16);
    p[1] = Clamp((l - cu * k.gu - cv * k.gv) >> 16);
    p[2] = Clamp((l + cv * k.rv) >> 16);
  }
}

// Neutral chroma for gray pictures, read with a stride of 0.
struct NeutralRow {
  uint8_t b[4096];
  NeutralRow() {
    for (auto& x : b) x = 128;
  }
};
const NeutralRow kNeutral;

void ConvertRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 uint8_t* out0, uint8_t* out1, int w) {
  int done = 0;
#ifdef TARVO_SIMD_CONVERT
  if (HaveAvx2()) done = ConvertRowsAvx2(y0, y1, u, v, out0, out1, w);
  else if (HaveSse41()) done = ConvertRowsSse41(y0, y1, u, v, out0, out1, w);
#endif
  ConvertRowScalar(y0, u, v, out0, done, w);
  if (y1) ConvertRowScalar(y1, u, v, out1, done, w);
}

}  // namespace

void YuvToBgrBottomUp(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h,
                      uint8_t* bgr, int stride) {
  if (w <= 0 || h <= 0) return;
  const int cw = ChromaSize(w);
  for (int r = 0; r < h; r += 2) {
    const intptr_t c = r / 2;
    const uint8_t* y0 = y + static_cast<intptr_t>(r) * w;
    const uint8_t* y1 = r + 1 < h ? y0 + w : nullptr;
    uint8_t* out0 = bgr + static_cast<intptr_t>(h - 1 - r) * stride;
    uint8_t* out1 = y1 ? out0 - stride : nullptr;
    ConvertRows(y0, y1, u + c * cw, v + c * cw, out0, out1, w);
  }
}

PlaneView PackedView(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h) {
  PlaneView p;
  p.y = y;
  p.u = u;
  p.v = v;
  p.y_stride = w;
  p.u_stride = p.v_stride = ChromaSize(w);
  p.width = w;
  p.height = h;
  return p;
}

YuvCoefficients CoefficientsFor(bool full_range, bool bt709) {
  if (!full_range && !bt709) return {16, kLumaScale, kRedFromV, kBlueFromU, kGreenFromU, kGreenFromV};
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double luma = full_range ? 1.0 : 255.0 / 219.0, chroma = full_range ? 1.0 : 255.0 / 224.0;
  auto fixed = [](double x) { return static_cast<int32_t>(x * 65536 + 0.5); };
  return {full_range ? 0 : 16,
          fixed(luma),
          fixed(2 * (1 - kr) * chroma),
          fixed(2 * (1 - kb) * chroma),
          fixed(2 * kb * (1 - kb) / kg * chroma),
          fixed(2 * kr * (1 - kr) / kg * chroma)};
}

void YuvToBgrBottomUp(const PlaneView& p, uint8_t* bgr, int stride) {
  const int w = p.width, h = p.height;
  if (w <= 0 || h <= 0 || !p.y) return;
  const bool gray = !p.u || !p.v;
  // A gray picture wider than the neutral row has no colour path; it is not made.
  if (gray && ChromaSize(w) > static_cast<int>(sizeof kNeutral.b)) return;
  const uint8_t* u = gray ? kNeutral.b : p.u;
  const uint8_t* v = gray ? kNeutral.b : p.v;
  const intptr_t us = gray ? 0 : p.u_stride, vs = gray ? 0 : p.v_stride;
  const bool exact = !p.full_range && !p.bt709;
  const YuvCoefficients k = CoefficientsFor(p.full_range, p.bt709);
  for (int r = 0; r < h; r += 2) {
    const intptr_t c = r / 2;
    const uint8_t* y0 = p.y + static_cast<intptr_t>(r) * p.y_stride;
    const uint8_t* y1 = r + 1 < h ? y0 + p.y_stride : nullptr;
    uint8_t* out0 = bgr + static_cast<intptr_t>(h - 1 - r) * stride;
    uint8_t* out1 = y1 ? out0 - stride : nullptr;
    if (exact) {
      ConvertRows(y0, y1, u + c * us, v + c * vs, out0, out1, w);
    } else {
      ConvertRowGeneric(y0, u + c * us, v + c * vs, out0, w, k);
      if (y1) ConvertRowGeneric(y1, u + c * us, v + c * vs, out1, w, k);
    }
  }
}

void RotatePlane90(const uint8_t* src, int w, int h, uint8_t* dst) { RotatePlane90(src, w, w, h, dst); }

void RotatePlane90(const uint8_t* src, int src_stride, int w, int h, uint8_t* dst) {
  // Output row r is source column w - 1 - r.
  for (int r = 0; r < w; ++r) {
    const uint8_t* col = src + (w - 1 - r);
    uint8_t* row = dst + static_cast<intptr_t>(r) * h;
    for (int c = 0; c < h; ++c) row[c] = col[static_cast<intptr_t>(c) * src_stride];
  }
}

}  // namespace player
