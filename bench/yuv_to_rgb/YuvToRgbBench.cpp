// Megapixels per second of the player's YUV 4:2:0 to BGR24 conversion, next to the table
// form it replaces and to libswscale (accurate rounding, and its default fast path); and a
// picture converted and scaled to a screen's size: in one pass (libswscale bilinear, what the
// player does) against converting at full size and then scaling (what the grid did), each
// with its PSNR against libswscale's bicubic in one pass.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <cmath>

#include "app/grid/TileScale.h"
#include "player/ColorConvert.h"
#include "player/PictureScaler.h"

namespace {

// One 4:2:0 picture with packed planes and a BGR output buffer. Each chroma plane is w / 2 by h /
// 2, so width and height must be even, as every registered size is.
struct Planes {
  int w, h;
  std::vector<uint8_t> y, u, v, out;
  Planes(int w_, int h_) : w(w_), h(h_) {
    y.resize(static_cast<size_t>(w) * h);
    u.resize(static_cast<size_t>(w / 2) * (h / 2));
    v.resize(u.size());
    // A fixed pattern that wraps at 256, so each run converts the same bytes. The factor 31 is
    // odd, so any 256 neighbouring samples within one 512-sample stretch take every byte value
    // once.
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 17), v[i] = static_cast<uint8_t>(i * 5 + 99);
    out.resize(static_cast<size_t>(player::BgrStride(w)) * h);
  }
};

// Counts source pixels, also for the scaling benchmarks, whatever the shown size: 1920x1080 is
// 2.07 Mpix per iteration at every target. kIsRate divides the total by the elapsed time.
void SetCounters(benchmark::State& state, const Planes& p) {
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
  // The tables are filled before the timed loop, so only the lookups and sums are measured.
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  static std::array<int32_t, 256> luma, rv, bu, gu, gv;
  static std::array<uint8_t, 1024> clamp_storage;
  for (int i = 0; i < 256; ++i) {
    // Factors are 16.16 fixed point: 76309 / 65536 is about 1.164. The sums are shifted down
    // without a rounding term, so luma 235 with neutral chroma gives 219 * 76309 >> 16 = 254, not
    // 255.
    luma[i] = (i - 16) * 76309;
    rv[i] = (i - 128) * 104597;
    bu[i] = (i - 128) * 132201;
    gu[i] = (i - 128) * 25675;
    gv[i] = (i - 128) * 53279;
  }
  // Covers every index the sums can reach. Blue goes furthest both ways: luma 0 with u 0 gives
  // -277, luma 255 with u 255 gives 534. The pointer below starts 384 entries in, so negative
  // indexes stay inside the array.
  for (int i = -384; i < 640; ++i) clamp_storage[i + 384] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
  const uint8_t* clamp = clamp_storage.data() + 384;
  const int stride = player::BgrStride(p.w);
  for (auto _ : state) {
    for (int r = 0; r < p.h; ++r) {
      const uint8_t* yr = p.y.data() + r * p.w;
      // Two luma rows share one chroma row, and x >> 1 below does the same for columns, so each
      // chroma sample serves a 2x2 block.
      const uint8_t* ur = p.u.data() + (r / 2) * (p.w / 2);
      const uint8_t* vr = p.v.data() + (r / 2) * (p.w / 2);
      // Source row 0 lands in the last output row, the same bottom-up layout the player's
      // conversion writes.
      uint8_t* o = p.out.data() + (p.h - 1 - r) * stride;
      for (int x = 0; x < p.w; ++x) {
        const int32_t l = luma[yr[x]];
        const int uu = ur[x >> 1], vv = vr[x >> 1];
        o[3 * x] = clamp[(l + bu[uu]) >> 16];
        o[3 * x + 1] = clamp[(l - gu[uu] - gv[vv]) >> 16];
        o[3 * x + 2] = clamp[(l + rv[vv]) >> 16];
      }
    }
    benchmark::ClobberMemory();
  }
  SetCounters(state, p);
}

// Converts at the source size, with no scaling, so the flags decide which conversion path swscale
// takes. The context is built once outside the timed loop. Rows are written top down here, unlike
// in the two benchmarks above, which does not matter because only speed is compared.
void Swscale(benchmark::State& state, int flags) {
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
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

// A natural-looking picture (smooth gradients with edges), so that PSNR means something.
struct Scene : Planes {
  // The base constructor sizes and fills the planes, then all three are overwritten. Luma has four
  // vertical bands, alternately 80 brighter, with edges at each quarter of the width (480, 960 and
  // 1440 for 1920). It stays within 10 to 210 and chroma within 68 to 188, so no cast wraps and
  // adds false edges.
  Scene(int w_, int h_) : Planes(w_, h_) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x)
        y[size_t(r) * w + x] = static_cast<uint8_t>(
            40 + 80 * (x * 4 / w % 2) + 60 * std::sin(x * 0.05) * std::cos(r * 0.03) + 30);
    for (int r = 0; r < h / 2; ++r)
      for (int x = 0; x < w / 2; ++x) {
        u[size_t(r) * (w / 2) + x] = static_cast<uint8_t>(128 + 60 * std::sin(x * 0.02));
        v[size_t(r) * (w / 2) + x] = static_cast<uint8_t>(128 + 60 * std::cos(r * 0.04));
      }
  }
};

// The reference picture for Psnr, four bytes per pixel, top down and without row padding, so it
// lines up byte for byte with the benchmarks' output.
std::vector<uint8_t> Bicubic(const Scene& p, int dw, int dh) {
  std::vector<uint8_t> out(size_t(dw) * dh * 4);
  SwsContext* ctx = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_BGRA,
                                   SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
  const int src_stride[4] = {p.w, p.w / 2, p.w / 2, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {dw * 4, 0, 0, 0};
  sws_scale(ctx, src, src_stride, 0, p.h, dst, dst_stride);
  sws_freeContext(ctx);
  return out;
}

// Both buffers must be the same size, with four bytes per pixel. A difference of 1 in every
// counted byte gives 10 * log10(65025), about 48.1 dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The fourth byte of each pixel carries no colour; counting it would distort the mean.
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  // Identical pictures would divide by zero, so 99 stands for a perfect match.
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// Arguments: source width, height, shown width, height.
void BM_ScaledOnePass(benchmark::State& state) {
  Scene p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  std::vector<uint8_t> out(size_t(dw) * dh * 4);
  // Lives across the iterations, so whatever it keeps between calls is not set up anew for each
  // picture.
  player::PictureScaler scaler;
  const player::PlaneView view = player::PackedView(p.y.data(), p.u.data(), p.v.data(), p.w, p.h);
  for (auto _ : state) {
    scaler.ToRgb32(view, out.data(), dw, dh, dw * 4);
    benchmark::ClobberMemory();
  }
  SetCounters(state, p);
  // Compares what the last iteration left in out. The bicubic reference is made after the loop, so
  // it costs no measured time.
  state.counters["PSNR_dB"] = Psnr(out, Bicubic(p, dw, dh));
}

void BM_ScaledConvertThenScale(benchmark::State& state) {
  Scene p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  std::vector<uint8_t> out(size_t(dw) * dh * 4);
  for (auto _ : state) {
    // p.out holds the full-size intermediate picture, so the cost of this step follows the source
    // size even when the shown picture is small.
    player::YuvToBgrBottomUp(p.y.data(), p.u.data(), p.v.data(), p.w, p.h, p.out.data(),
                             player::BgrStride(p.w));
    grid::ScaleBgrToRgb32(p.out.data(), p.w, p.h, player::BgrStride(p.w), out.data(), dw, dh, dw * 4);
    benchmark::ClobberMemory();
  }
  SetCounters(state, p);
  state.counters["PSNR_dB"] = Psnr(out, Bicubic(p, dw, dh));
}

// The order must match range(0) to range(3). Only the last set enlarges; 1280x720 to 320x200 also
// changes the aspect ratio, shrinking by 4 across and 3.6 down.
#define SHOWN ->Args({1920, 1080, 640, 360})->Args({1920, 1080, 1280, 720})->Args({1280, 720, 320, 200}) \
              ->Args({3840, 2160, 1280, 720})->Args({352, 288, 640, 480})
BENCHMARK(BM_ScaledOnePass) SHOWN;
BENCHMARK(BM_ScaledConvertThenScale) SHOWN;

// Width and height only: the benchmarks using this must not read range(2) or range(3).
#define SIZES ->Args({352, 288})->Args({704, 576})
BENCHMARK(BM_Player) SIZES;
BENCHMARK(BM_TableForm) SIZES;
BENCHMARK(BM_SwscaleAccurate) SIZES;
BENCHMARK(BM_SwscaleDefault) SIZES;

}  // namespace

BENCHMARK_MAIN();
