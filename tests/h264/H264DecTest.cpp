#include <gtest/gtest.h>

#include <vector>

#include "h264/H264Dec.h"
#include "tests/player/MediaFixtures.h"

namespace {

struct Planes {
  std::vector<uint8_t> y, u, v;
  explicit Planes(size_t luma) : y(luma, 0xEE), u(luma / 4 + 1, 0xEE), v(luma / 4 + 1, 0xEE) {}
};

H264_HANDLE Open(int w, int h) {
  H264_Dec_Init(nullptr);
  H264_DEC_PARAM p{};
  p.max_width = w;
  p.max_height = h;
  return H264_Dec_Open(&p);
}

int Decode(H264_HANDLE d, const std::vector<uint8_t>& bytes, Planes& out, int* w, int* h) {
  H264_DEC_INPUT in{bytes.data(), static_cast<int32_t>(bytes.size()), {1, 1, 0, 0}};
  H264_DEC_OUTPUT o{out.y.data(), out.u.data(), out.v.data(), 0, 0};
  const int r = H264_Dec_Decode(d, &in, &o);
  *w = o.width;
  *h = o.height;
  return r;
}

// One picture out per access unit in, no delay, equal to libavcodec's own output and
// written at exactly the strides asked for.
TEST(H264Dec, OnePicturePerFrameEqualToLibavcodec) {
  const auto frames = testmedia::H264Frames(352, 288, 25, 12, 6);
  ASSERT_EQ(frames.size(), 12u);
  const auto ref = testmedia::ReferenceDecode(frames, true);
  ASSERT_EQ(ref.size(), 12u);
  H264_HANDLE d = Open(704, 576);
  ASSERT_NE(d, nullptr);
  for (size_t i = 0; i < frames.size(); ++i) {
    Planes out(704 * 576);
    int w = 0, h = 0;
    ASSERT_EQ(Decode(d, frames[i].bytes, out, &w, &h), 0) << i;
    ASSERT_EQ(w, 352);
    ASSERT_EQ(h, 288);
    EXPECT_TRUE(std::equal(ref[i].y.begin(), ref[i].y.end(), out.y.begin())) << i;
    EXPECT_TRUE(std::equal(ref[i].u.begin(), ref[i].u.end(), out.u.begin())) << i;
    EXPECT_TRUE(std::equal(ref[i].v.begin(), ref[i].v.end(), out.v.begin())) << i;
    EXPECT_EQ(out.y[352 * 288], 0xEE);  // nothing past the picture
    EXPECT_EQ(out.u[176 * 144], 0xEE);
  }
  H264_Dec_Close(d);
  H264_Dec_DeInit();
}

// The stream decides the size, not a header: a picture beyond the maximum is refused and
// nothing is written.
TEST(H264Dec, PictureLargerThanMaximumIsRefused) {
  const auto frames = testmedia::H264Frames(352, 288, 25, 2, 2);
  ASSERT_FALSE(frames.empty());
  H264_HANDLE d = Open(176, 144);
  ASSERT_NE(d, nullptr);
  Planes out(176 * 144);
  int w = 0, h = 0;
  EXPECT_EQ(Decode(d, frames[0].bytes, out, &w, &h), -1);
  EXPECT_TRUE(std::all_of(out.y.begin(), out.y.end(), [](uint8_t b) { return b == 0xEE; }));
  H264_Dec_Close(d);
  // The same for D1 into a decoder for D1 and less: refused only above the maximum.
  const auto d1 = testmedia::H264Frames(704, 576, 25, 1, 1);
  ASSERT_FALSE(d1.empty());
  d = Open(704, 576);
  Planes big(704 * 576);
  EXPECT_EQ(Decode(d, d1[0].bytes, big, &w, &h), 0);
  EXPECT_EQ(w, 704);
  H264_Dec_Close(d);
}

testmedia::YuvPicture AsPicture(const Planes& p, int w, int h) {
  testmedia::YuvPicture out;
  out.width = w;
  out.height = h;
  out.y.assign(p.y.begin(), p.y.begin() + w * h);
  return out;
}

// Streams with B-frames: a frame whose picture is not yet due is taken, not failed; the
// pictures come out in display order, the held ones at the end of the stream, all equal
// to libavcodec's own.
TEST(H264Dec, ReorderingStreamsHoldPicturesBackWithoutFailing) {
  for (const char* profile : {"high", "main"}) {
    const auto frames = testmedia::H264BFrames(352, 288, 25, 30, 50, profile, 2);
    ASSERT_EQ(frames.size(), 30u);
    const auto ref = testmedia::ReferenceDecode(frames, true);
    ASSERT_EQ(ref.size(), 30u);
    H264_HANDLE d = Open(704, 576);
    std::vector<testmedia::YuvPicture> got;
    int held = 0;
    Planes out(704 * 576);
    int w = 0, h = 0;
    for (const auto& f : frames) {
      const int r = Decode(d, f.bytes, out, &w, &h);
      ASSERT_NE(r, H264_DEC_FAILED) << profile << " frame " << got.size() + held;
      if (r == H264_DEC_NO_PICTURE) ++held;
      else got.push_back(AsPicture(out, w, h));
    }
    EXPECT_GE(held, 1) << profile;
    EXPECT_LE(held, 2) << profile;
    // The first picture is the key frame, out at the latest with the third frame.
    EXPECT_GE(got.size(), 28u);
    H264_DEC_INPUT end{nullptr, 0, {1, 1, 0, 0}};
    for (;;) {
      H264_DEC_OUTPUT o{out.y.data(), out.u.data(), out.v.data(), 0, 0};
      if (H264_Dec_Decode(d, &end, &o) != H264_DEC_PICTURE) break;
      got.push_back(AsPicture(out, o.width, o.height));
    }
    ASSERT_EQ(got.size(), ref.size()) << profile;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].y == ref[i].y) << profile << " " << i;

    // After the end a new stream starts afresh; a flush forgets what is held.
    ASSERT_EQ(Decode(d, frames[0].bytes, out, &w, &h), H264_DEC_NO_PICTURE);
    H264_Dec_Flush(d);
    H264_DEC_OUTPUT o{out.y.data(), out.u.data(), out.v.data(), 0, 0};
    EXPECT_EQ(H264_Dec_Decode(d, &end, &o), H264_DEC_FAILED);
    H264_Dec_Close(d);
  }
}

TEST(H264Dec, BadInputGivesNoPicture) {
  H264_HANDLE d = Open(704, 576);
  ASSERT_NE(d, nullptr);
  Planes out(704 * 576);
  int w, h;
  EXPECT_EQ(Decode(d, std::vector<uint8_t>(100, 0x55), out, &w, &h), -1);
  EXPECT_EQ(Decode(d, {0, 0, 0, 1, 0x65, 0x88, 0x80}, out, &w, &h), -1);
  H264_DEC_INPUT empty{nullptr, 0, {1, 1, 0, 0}};
  H264_DEC_OUTPUT o{out.y.data(), out.u.data(), out.v.data(), 0, 0};
  EXPECT_EQ(H264_Dec_Decode(d, &empty, &o), -1);
  EXPECT_EQ(H264_Dec_Decode(nullptr, &empty, &o), -1);
  H264_Dec_Close(d);
  H264_DEC_PARAM bad{};
  EXPECT_EQ(H264_Dec_Open(&bad), nullptr);
}

}  // namespace
