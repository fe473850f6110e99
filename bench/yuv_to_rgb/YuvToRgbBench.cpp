// Megapixels per second of the player's YUV 4:2:0 to BGR24 conversion, next to the table
// form it replaces and to libswscale (accurate rounding, and its default fast path).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include "player/ColorConvert.h"

namespace {

// Holds one synthetic YUV 4:2:0 picture and its BGR24 output, the common input of four benchmarks
// that convert it repeatedly at two sizes. The player's function, a table-driven loop and
// libswscale with two flag sets each get planes filled by the same formulas. All use the player's
// row stride and report through SetCounters, so the megapixel rates are comparable. Buffers are
// allocated and tables filled before timing starts.
struct Planes {
  int w, h;
  std::vector<uint8_t> y, u, v, out;
  Planes(int w_, int h_) : w(w_), h(h_) {
    y.resize(static_cast<size_t>(w) * h);
    u.resize(static_cast<size_t>(w / 2) * (h / 2));
    v.resize(u.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 17), v[i] = static_cast<uint8_t>(i * 5 + 99);
    out.resize(static_cast<size_t>(player::BgrStride(w)) * h);
  }
};

void SetCounters(benchmark::State& state, const Planes& p) {
  // One 352 by 288 picture is 101376 pixels, so 1000 iterations in 0.1 s give about 1014 Mpix/s.
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(p.w) * p.h * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_Player(benchmark::State& state) {
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    player::YuvToBgrBottomUp(p.y.data(), p.u.data(), p.v.data(), p.w, p.h, p.out.data(),
                             player::BgrStride(p.w));
    benchmark::ClobberMemory();
  }
  SetCounters(state, p);
}

// The five-table form with a clamp table, as a reference for what the arithmetic gains.
void BM_TableForm(benchmark::State& state) {
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  static std::array<int32_t, 256> luma, rv, bu, gu, gv;
  static std::array<uint8_t, 1024> clamp_storage;
  for (int i = 0; i < 256; ++i) {
    // Coefficients are scaled by 65536, so 76309 is about 1.164; the shift by 16 in the pixel loop
    // removes the scale.
    luma[i] = (i - 16) * 76309;
    rv[i] = (i - 128) * 104597;
    bu[i] = (i - 128) * 132201;
    gu[i] = (i - 128) * 25675;
    gv[i] = (i - 128) * 53279;
  }
  // Covers every sum the pixel loop can form. Blue reaches furthest, from -277 (Y 0, U 0) to 534
  // (Y 255, U 255).
  for (int i = -384; i < 640; ++i) clamp_storage[i + 384] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
  // Points at the entry for 0, so negative results index validly to its left.
  const uint8_t* clamp = clamp_storage.data() + 384;
  const int stride = player::BgrStride(p.w);
  for (auto _ : state) {
    for (int r = 0; r < p.h; ++r) {
      const uint8_t* yr = p.y.data() + r * p.w;
      const uint8_t* ur = p.u.data() + (r / 2) * (p.w / 2);
      const uint8_t* vr = p.v.data() + (r / 2) * (p.w / 2);
      // The first source row goes to the last output row, giving a bottom-up picture.
      uint8_t* o = p.out.data() + (p.h - 1 - r) * stride;
      for (int x = 0; x < p.w; ++x) {
        const int32_t l = luma[yr[x]];
        const int uu = ur[x >> 1], vv = vr[x >> 1];
        // Y 235 with U 128 gives 219 * 76309 = 16711671, and the shift rounds down to 254.
        o[3 * x] = clamp[(l + bu[uu]) >> 16];
        o[3 * x + 1] = clamp[(l - gu[uu] - gv[vv]) >> 16];
        o[3 * x + 2] = clamp[(l + rv[vv]) >> 16];
      }
    }
    benchmark::ClobberMemory();
  }
  SetCounters(state, p);
}

void Swscale(benchmark::State& state, int flags) {
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // Source and destination sizes are equal, so only the pixel format changes.
  SwsContext* ctx = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGR24,
                                   flags, nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("no swscale context");
    return;
  }
  const uint8_t* src[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
  const int src_stride[4] = {p.w, p.w / 2, p.w / 2, 0};
  uint8_t* dst[4] = {p.out.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {player::BgrStride(p.w), 0, 0, 0};
  for (auto _ : state) {
    sws_scale(ctx, src, src_stride, 0, p.h, dst, dst_stride);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
  SetCounters(state, p);
}

void BM_SwscaleAccurate(benchmark::State& state) { Swscale(state, SWS_BILINEAR | SWS_ACCURATE_RND); }
void BM_SwscaleDefault(benchmark::State& state) { Swscale(state, SWS_BILINEAR); }

// Begins with an arrow because it is appended to a BENCHMARK expression. The second size has four
// times the pixels of the first.
#define SIZES ->Args({352, 288})->Args({704, 576})
BENCHMARK(BM_Player) SIZES;
BENCHMARK(BM_TableForm) SIZES;
BENCHMARK(BM_SwscaleAccurate) SIZES;
BENCHMARK(BM_SwscaleDefault) SIZES;

}  // namespace

BENCHMARK_MAIN();
