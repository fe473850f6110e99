/*
 * Checks the YUV to BGR conversion, the quarter turn, the renderer and the one-pass scaler by
 * feeding them synthetic pictures and comparing bytes. Flat, Ramp and Scene build packed 4:2:0
 * planes, and the tests convert them through the packed overload or through a PlaneView that adds
 * strides, range and matrix flags or missing chroma. The expected values come from hand-computed
 * colours, lookup tables, floating-point formulas, a shared reference converter or libswscale,
 * depending on the path. Converted BGR pictures are stored bottom row first, so row lookups count
 * from the end of the buffer, while the scaler's 32-bit output is compared top row first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/MemoryVideoWindow.h"
#include "player/ColorConvert.h"
#include "player/PictureScaler.h"
#include "player/VideoRenderer.h"
#include "tests/player/MediaFixtures.h"

namespace {

using player::BgrStride;
using player::YuvToBgrBottomUp;
using testmedia::YuvPicture;

// Chroma dimensions round up, so an odd last column or row still has a sample: 5x3 luma gets 3x2
// chroma, and 1x1 gets 1x1.
YuvPicture Flat(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  YuvPicture p;
  p.width = w;
  p.height = h;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  p.y.assign(static_cast<size_t>(w) * h, y);
  p.u.assign(static_cast<size_t>(cw) * ch, u);
  p.v.assign(static_cast<size_t>(cw) * ch, v);
  return p;
}

// A picture where every sample differs, so misplaced rows or chroma show.
YuvPicture Ramp(int w, int h) {
  YuvPicture p = Flat(w, h, 0, 0, 0);
  // The cast wraps modulo 256. Since 7, 13 and 11 are odd, each plane runs through all 256 values
  // before one repeats, so neighbouring samples differ.
  for (size_t i = 0; i < p.y.size(); ++i) p.y[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t i = 0; i < p.u.size(); ++i) p.u[i] = static_cast<uint8_t>(i * 13 + 50);
  for (size_t i = 0; i < p.v.size(); ++i) p.v[i] = static_cast<uint8_t>(255 - i * 11);
  return p;
}

std::vector<uint8_t> Convert(const YuvPicture& p) {
  // Sized by the stride rather than 3 * width, and zeroed, so that row padding which the converter
  // leaves alone compares equal between two results.
  std::vector<uint8_t> out(static_cast<size_t>(BgrStride(p.width)) * p.height, 0);
  YuvToBgrBottomUp(p.y.data(), p.u.data(), p.v.data(), p.width, p.height, out.data(),
                   BgrStride(p.width));
  return out;
}

// The expected bytes are in memory order: blue, green, red.
struct ColourCase {
  uint8_t y, u, v;
  std::array<uint8_t, 3> bgr;
};

// The expected values follow from 16.16 fixed-point arithmetic. For (16, 0, 0) luma contributes
// nothing, green is 128 * (25675 + 53279) >> 16 = 154, and blue is about -258, which clamps to 0.
// For (0, 128, 255) red is (-16 * 76309 + 127 * 104597) >> 16 = 184.
TEST(ColorConvert, KnownColours) {
  const ColourCase cases[] = {
      {16, 128, 128, {0, 0, 0}},        // black
      {235, 128, 128, {254, 254, 254}},  // white: 219 * 76309 >> 16 is 254
      {255, 255, 128, {255, 228, 255}},  // blue and red saturate at 255
      {16, 0, 0, {0, 154, 0}},           // blue and red below 0
      {0, 128, 255, {0, 0, 184}},
  };
  for (const auto& c : cases) {
    const auto out = Convert(Flat(4, 2, c.y, c.u, c.v));
    // The eight pixels of both rows are read as one run, which relies on a 4-pixel row taking
    // exactly 12 bytes. Row order does not matter in a flat picture.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(out[3 * i], c.bgr[0]) << int(c.y) << "," << int(c.u) << "," << int(c.v);
      EXPECT_EQ(out[3 * i + 1], c.bgr[1]);
      EXPECT_EQ(out[3 * i + 2], c.bgr[2]);
    }
  }
}

// The table form the conversion must equal, over every (Y, U, V).
TEST(ColorConvert, ArithmeticEqualsTablesForAllInputs) {
  // Contributions in 16.16 fixed point, with the offsets 16 and 128 already removed. They are
  // summed before the shift, because shifting each one alone would round differently.
  std::array<int32_t, 256> luma, rv, bu, gu, gv;
  std::array<uint8_t, 1024> clamp;
  for (int i = 0; i < 256; ++i) {
    luma[i] = (i - 16) * 76309;
    rv[i] = (i - 128) * 104597;
    bu[i] = (i - 128) * 132201;
    gu[i] = (i - 128) * 25675;
    gv[i] = (i - 128) * 53279;
  }
  // The 384 offset lets negative sums index the table. Blue has the widest span, from -277 at Y =
  // 0, U = 0 to 534 at Y = 255, U = 255, which stays inside -384..639.
  for (int i = -384; i < 640; ++i) clamp[i + 384] = static_cast<uint8_t>(i < 0 ? 0 : i > 254 ? 255 : i);
  // One conversion per (U, V) and layout, each holding every luma value twice: rows of 256
  // go through the widest vector path, rows of 16 through the narrower one, rows of 8 through
  // the plain loop.
  int mismatches = 0;
  for (const int w : {256, 16, 8}) {
    const int h = 512 / w;
    YuvPicture p = Flat(w, h, 0, 0, 0);
    // The cast wraps at 256, so the 512 pixels hold each luma value twice, whatever the row width.
    // The flat chroma set below then gives all of them the same (U, V).
    for (int i = 0; i < 512; ++i) p.y[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> out(static_cast<size_t>(BgrStride(w)) * h);
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v) {
        std::fill(p.u.begin(), p.u.end(), static_cast<uint8_t>(u));
        std::fill(p.v.begin(), p.v.end(), static_cast<uint8_t>(v));
        YuvToBgrBottomUp(p.y.data(), p.u.data(), p.v.data(), w, h, out.data(), BgrStride(w));
        for (int i = 0; i < 512; ++i) {
          const int y = i % 256;
          // Source row i / w is found counting up from the last output row. With w = 16 and h =
          // 32, pixel 17 is row 1, column 1, so it is read from output row 30 at byte 3.
          const uint8_t* px = out.data() + static_cast<size_t>(h - 1 - i / w) * BgrStride(w) + 3 * (i % w);
          const int b = clamp[((luma[y] + bu[u]) >> 16) + 384];
          const int g = clamp[((luma[y] - gu[u] - gv[v]) >> 16) + 384];
          const int r = clamp[((luma[y] + rv[v]) >> 16) + 384];
          // Adds at most one per pixel. The loops cover 3 * 65536 * 512 pixels, about 100 million,
          // so they are counted here and asserted once at the end.
          mismatches += px[0] != b || px[1] != g || px[2] != r;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Bottom-up order and chroma sharing against the test's own reference, for sizes a
// stream header can declare and for the ones only a decoder can produce.
TEST(ColorConvert, AnySizeMatchesReference) {
  // Besides a common camera size, these have odd widths or heights, where the last chroma sample
  // serves a single column or row, and widths too short for a vector step.
  const std::pair<int, int> sizes[] = {{352, 288}, {8, 2}, {5, 3}, {1, 1}, {6, 7}, {18, 1}};
  for (auto [w, h] : sizes) {
    const YuvPicture p = Ramp(w, h);
    EXPECT_EQ(Convert(p), testmedia::ReferenceBgr(p, BgrStride(w))) << w << "x" << h;
  }
}

// Planes at a decoder's strides convert as the packed ones; gray pictures as neutral chroma.
TEST(ColorConvert, StridedAndGrayViewsMatchPackedPlanes) {
  for (auto [w, h] : std::vector<std::pair<int, int>>{{352, 288}, {37, 9}}) {
    const YuvPicture p = Ramp(w, h);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, ys = w + 45, cs = cw + 13;
    // The 0xEE fill stays in the padding after each copied row, so a converter that steps by width
    // instead of stride, or reads past the width, picks up wrong samples.
    std::vector<uint8_t> y(size_t(ys) * h, 0xEE), u(size_t(cs) * ch, 0xEE), v(size_t(cs) * ch, 0xEE);
    for (int r = 0; r < h; ++r) std::copy_n(p.y.begin() + r * w, w, y.begin() + r * ys);
    for (int r = 0; r < ch; ++r) {
      std::copy_n(p.u.begin() + r * cw, cw, u.begin() + r * cs);
      std::copy_n(p.v.begin() + r * cw, cw, v.begin() + r * cs);
    }
    player::PlaneView view;
    view.y = y.data();
    view.u = u.data();
    view.v = v.data();
    view.y_stride = ys;
    view.u_stride = view.v_stride = cs;
    view.width = w;
    view.height = h;
    std::vector<uint8_t> out(size_t(BgrStride(w)) * h);
    YuvToBgrBottomUp(view, out.data(), BgrStride(w));
    EXPECT_EQ(out, Convert(p)) << w << "x" << h;

    // Null chroma pointers mark a gray picture; the chroma strides stay set. The buffer still
    // holds the coloured result, so pixels left unwritten would show up in the comparison with
    // neutral chroma.
    view.u = view.v = nullptr;
    YuvToBgrBottomUp(view, out.data(), BgrStride(w));
    YuvPicture neutral = p;
    std::fill(neutral.u.begin(), neutral.u.end(), 128);
    std::fill(neutral.v.begin(), neutral.v.end(), 128);
    EXPECT_EQ(out, Convert(neutral)) << "gray " << w << "x" << h;
  }
}

// Full range and BT.709 within one level of the formulas in floating point, over a grid of
// every region of (Y, U, V); full-range white and black are 255 and 0.
TEST(ColorConvert, FullRangeAndBt709FollowTheirFormulas) {
  for (const bool full : {false, true})
    for (const bool bt709 : {false, true}) {
      if (!full && !bt709) continue;  // the exact path, tested above
      const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
      // Limited range stretches 219 luma steps from 16 and 224 chroma steps to 255, so Y = 235
      // becomes (235 - 16) * 255 / 219 = 255. Full range needs no scale or offset.
      const double ls = full ? 1 : 255.0 / 219, cs = full ? 1 : 255.0 / 224, off = full ? 0 : 16;
      int worst = 0;
      // Steps of 5 and 15 both divide 255, so the grid includes the two extremes of each
      // component.
      for (int y = 0; y < 256; y += 5)
        for (int u = 0; u < 256; u += 15)
          for (int v = 0; v < 256; v += 15) {
            YuvPicture p = Flat(2, 2, uint8_t(y), uint8_t(u), uint8_t(v));
            player::PlaneView view = player::PackedView(p.y.data(), p.u.data(), p.v.data(), 2, 2);
            view.full_range = full;
            view.bt709 = bt709;
            // Two rows at a stride of 8: 6 bytes of pixels and 2 of padding. All four pixels share
            // one colour, so checking the first is enough.
            uint8_t out[16];
            YuvToBgrBottomUp(view, out, 8);
            const double l = (y - off) * ls, cu = (u - 128) * cs, cv = (v - 128) * cs;
            // Blue and red invert the colour-difference definitions; green is what remains of luma
            // once their weighted shares are taken out. With kr = 0.299 and kb = 0.114 the blue
            // and red factors are 1.772 and 1.402.
            const double want[3] = {l + 2 * (1 - kb) * cu,
                                    l - 2 * kb * (1 - kb) / kg * cu - 2 * kr * (1 - kr) / kg * cv,
                                    l + 2 * (1 - kr) * cv};
            for (int c = 0; c < 3; ++c) {
              // Clamped before rounding, as the converter's output saturates; otherwise
              // out-of-range colours would count as large errors.
              const int w = static_cast<int>(std::lround(std::clamp(want[c], 0.0, 255.0)));
              worst = std::max(worst, std::abs(out[c] - w));
            }
          }
      EXPECT_LE(worst, 1) << (full ? "full " : "limited ") << (bt709 ? "709" : "601");
    }
  YuvPicture white = Flat(2, 2, 255, 128, 128), black = Flat(2, 2, 0, 128, 128);
  // Exact equality is required here, without the one level of tolerance the grid allows. Neutral
  // chroma must leave all three channels equal to the luma.
  for (const auto* p : {&white, &black}) {
    player::PlaneView view = player::PackedView(p->y.data(), p->u.data(), p->v.data(), 2, 2);
    view.full_range = true;
    uint8_t out[16];
    YuvToBgrBottomUp(view, out, 8);
    EXPECT_EQ(out[0], p->y[0]);
    EXPECT_EQ(out[1], p->y[0]);
    EXPECT_EQ(out[2], p->y[0]);
  }
}

TEST(ColorConvert, RotationTurnsRightColumnIntoFirstRow) {
  // Unequal sides expose swapped dimensions, and the 15 distinct values identify each sample. The
  // first output row should be 4, 9, 14, the source's right column from top to bottom.
  const int w = 5, h = 3;
  std::vector<uint8_t> src(w * h), dst(w * h);
  for (int i = 0; i < w * h; ++i) src[i] = static_cast<uint8_t>(i);
  player::RotatePlane90(src.data(), w, h, dst.data());
  // dst is h wide and w high; row r is source column w - 1 - r read downwards.
  for (int r = 0; r < w; ++r)
    for (int c = 0; c < h; ++c) EXPECT_EQ(dst[r * h + c], src[c * w + (w - 1 - r)]);
}

TEST(VideoRenderer, RotatedPictureIsTurnedAndStartsAtTopRightSample) {
  platform::MemoryVideoWindow window(240, 320);
  player::VideoRenderer renderer;
  ASSERT_EQ(renderer.Open(0, &window, 320, 240, nullptr), 0);
  for (auto [w, h] : std::vector<std::pair<int, int>>{{352, 288}, {7, 5}}) {
    const YuvPicture p = Ramp(w, h);
    // The first argument of 1 asks for the turned picture, so the window must receive w and h
    // swapped. The picture size comes with each draw and differs from the 320x240 given to Open.
    ASSERT_EQ(renderer.Draw(1, p.y.data(), p.u.data(), p.v.data(), w, h), 0);
    const auto shown = window.LastPicture();
    ASSERT_EQ(shown.width, h);
    ASSERT_EQ(shown.height, w);
    // The first turned row is the picture's top row, shown last in a bottom-up picture;
    // its first pixel is the source's top-right sample.
    YuvPicture corner = Flat(1, 1, p.y[w - 1], p.u[(w + 1) / 2 - 1], p.v[(w + 1) / 2 - 1]);
    const auto expect = testmedia::ReferenceBgr(corner, 4);
    // The last row in memory is the top row on screen.
    const uint8_t* px = shown.bgr.data() + static_cast<size_t>(shown.height - 1) * shown.stride;
    EXPECT_EQ(px[0], expect[0]);
    EXPECT_EQ(px[1], expect[1]);
    EXPECT_EQ(px[2], expect[2]);
  }
}

TEST(VideoRenderer, HiddenWindowGetsNothing) {
  platform::MemoryVideoWindow window;
  window.SetVisible(false);
  player::VideoRenderer renderer;
  ASSERT_EQ(renderer.Open(0, &window, 320, 240, nullptr), 0);
  const YuvPicture p = Flat(352, 288, 16, 128, 128);
  // Drawing to a hidden window still reports success; only the present count shows that the
  // picture was skipped.
  EXPECT_EQ(renderer.Draw(0, p.y.data(), p.u.data(), p.v.data(), 352, 288), 0);
  EXPECT_EQ(window.PresentCount(), 0u);
  // A holder with no renderer opened must refuse to draw, and must refuse to open on a null
  // argument.
  player::RendererHolder holder;
  EXPECT_EQ(holder.Draw(0, p.y.data(), p.u.data(), p.v.data(), 352, 288), -1);
  EXPECT_EQ(holder.Open(nullptr), -1);
}

}  // namespace

namespace {

// A picture with smooth areas and edges, as a camera's is.
YuvPicture Scene(int w, int h) {
  YuvPicture p = Flat(w, h, 0, 0, 0);
  // Six vertical bands alternate between base levels 110 and 170, giving hard edges, with a smooth
  // wave of up to 50 on top. Luma stays within 60..220, so the cast never wraps.
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      p.y[size_t(r) * w + x] =
          static_cast<uint8_t>(110 + 60 * (x * 6 / w % 2) + 50 * std::sin(x * 0.07) * std::cos(r * 0.05));
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int r = 0; r < ch; ++r)
    for (int x = 0; x < cw; ++x) {
      // U varies only across and V only down, both within 78..178.
      p.u[size_t(r) * cw + x] = static_cast<uint8_t>(128 + 50 * std::sin(x * 0.03));
      p.v[size_t(r) * cw + x] = static_cast<uint8_t>(128 + 50 * std::cos(r * 0.04));
    }
  return p;
}

// Peak signal-to-noise ratio over the colour bytes of two 32-bit pictures; b must be at least as
// long as a. Identical pictures return 99, which avoids dividing by zero. The limit of 40 used
// below allows a mean squared error of about 6.5, or roughly 2.5 levels per byte.
double Psnr32(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

}  // namespace

// The one-pass conversion and scaling a screen's window gets, against libswscale's bicubic
// scaler of the same picture in the same range and matrix, down and up, at a decoder's
// strides, and gray.
TEST(PictureScaler, WithinFortyDecibelsOfBicubicAtEverySize) {
  // Source size, then destination size. The 704x576 to 703x575 case is nearly 1:1, so sampling
  // positions drift slowly across the whole picture.
  struct Case {
    int sw, sh, dw, dh;
    bool full, bt709, gray;
  } cases[] = {
      {1920, 1080, 640, 360, false, true, false}, {1280, 720, 320, 200, false, false, false},
      {352, 288, 640, 480, true, false, false},   {704, 576, 703, 575, false, false, false},
      {3840, 2160, 1280, 720, true, true, false}, {352, 288, 176, 144, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) +
                 "x" + std::to_string(c.dh));
    const YuvPicture p = Scene(c.sw, c.sh);
    // Padded rows, as libavcodec's frames have.
    const int ys = c.sw + 64, cs = (c.sw + 1) / 2 + 32, ch = (c.sh + 1) / 2;
    std::vector<uint8_t> y(size_t(ys) * c.sh), u(size_t(cs) * ch), v(size_t(cs) * ch);
    for (int r = 0; r < c.sh; ++r) std::copy_n(p.y.begin() + size_t(r) * c.sw, c.sw, y.begin() + size_t(r) * ys);
    for (int r = 0; r < ch; ++r) {
      std::copy_n(p.u.begin() + size_t(r) * ((c.sw + 1) / 2), (c.sw + 1) / 2, u.begin() + size_t(r) * cs);
      std::copy_n(p.v.begin() + size_t(r) * ((c.sw + 1) / 2), (c.sw + 1) / 2, v.begin() + size_t(r) * cs);
    }
    player::PlaneView view;
    view.y = y.data();
    view.u = c.gray ? nullptr : u.data();
    view.v = c.gray ? nullptr : v.data();
    view.y_stride = ys;
    view.u_stride = view.v_stride = cs;
    view.width = c.sw;
    view.height = c.sh;
    view.full_range = c.full;
    view.bt709 = c.bt709;
    std::vector<uint8_t> got(size_t(c.dw) * c.dh * 4, 0);
    player::PictureScaler scaler;
    ASSERT_TRUE(scaler.ToRgb32(view, got.data(), c.dw, c.dh, c.dw * 4));
    // Twice: the kept context gives the same picture.
    std::vector<uint8_t> again(got.size(), 0);
    ASSERT_TRUE(scaler.ToRgb32(view, again.data(), c.dw, c.dh, c.dw * 4));
    EXPECT_EQ(got, again);

    std::vector<uint8_t> want(got.size(), 0);
    SwsContext* ctx = sws_getContext(c.sw, c.sh, c.gray ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUV420P, c.dw,
                                     c.dh, AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    // Must follow context creation and precede scaling. It sets the source matrix and range to
    // match the view, asks for full-range output, and leaves brightness at 0 and contrast and
    // saturation at 1.0 in 16.16 form.
    sws_setColorspaceDetails(ctx, sws_getCoefficients(c.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601),
                             c.full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    // The reference reads the packed planes, while the scaler read the padded copies of the same
    // samples. For gray, the GRAY8 format uses just the first plane.
    const uint8_t* src[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
    const int src_stride[4] = {c.sw, c.gray ? 0 : (c.sw + 1) / 2, c.gray ? 0 : (c.sw + 1) / 2, 0};
    uint8_t* dst[4] = {want.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {c.dw * 4, 0, 0, 0};
    sws_scale(ctx, src, src_stride, 0, c.sh, dst, dst_stride);
    sws_freeContext(ctx);
    EXPECT_GE(Psnr32(got, want), 40);
    // PSNR skips the fourth byte of each pixel, so opacity is checked separately.
    for (size_t i = 3; i < got.size(); i += 4) ASSERT_EQ(got[i], 0xFF) << "alpha at " << i / 4;
  }
}
