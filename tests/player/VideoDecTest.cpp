// The video decoder wrapper: every codec's pictures as libavcodec decodes them alone, at their
// strides and with their colour; pictures that cannot be shown refused with what they are.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "tests/player/MediaFixtures.h"
#include "vdec/VideoDec.h"

namespace {

using testmedia::CodedFrame;
using testmedia::YuvPicture;

YuvPicture Packed(const vdec::Picture& p) {
  YuvPicture y;
  y.width = p.width;
  y.height = p.height;
  const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  for (int r = 0; r < p.height; ++r)
    y.y.insert(y.y.end(), p.plane[0] + r * p.stride[0], p.plane[0] + r * p.stride[0] + p.width);
  for (int r = 0; r < ch; ++r) {
    if (p.Gray()) {
      y.u.insert(y.u.end(), cw, 128);
      y.v.insert(y.v.end(), cw, 128);
      continue;
    }
    y.u.insert(y.u.end(), p.plane[1] + r * p.stride[1], p.plane[1] + r * p.stride[1] + cw);
    y.v.insert(y.v.end(), p.plane[2] + r * p.stride[2], p.plane[2] + r * p.stride[2] + cw);
  }
  return y;
}

struct Decoded {
  std::vector<YuvPicture> pictures;
  std::vector<vdec::Picture> kept;  // the first few, as they came out
  int failed = 0;
  std::string refusal;
};

Decoded DecodeAll(vdec::Codec codec, const std::vector<CodedFrame>& frames, int w, int h) {
  Decoded d;
  vdec::Decoder dec;
  vdec::Decoder::GlobalInit();
  EXPECT_TRUE(dec.Prepare(codec, w, h, 3840, 2160));
  for (size_t i = 0; i <= frames.size() + 8; ++i) {
    vdec::Picture p;
    const bool end = i >= frames.size();
    const int r = end ? dec.Decode(nullptr, 0, &p)
                      : dec.Decode(frames[i].bytes.data(), frames[i].bytes.size(), &p);
    if (r == vdec::kPicture) {
      d.pictures.push_back(Packed(p));
      if (d.kept.size() < 2) d.kept.push_back(std::move(p));
    } else if (r == vdec::kFailed && !end) {
      ++d.failed;
    }
    if (!dec.Refusal().empty()) d.refusal = dec.Refusal();
    if (end && r != vdec::kPicture) break;
  }
  return d;
}

struct CodecCase {
  const char* name;
  vdec::Codec codec;
  const char* kind;  // how MediaFixtures cuts and the reference decodes it
  std::string args;
  vdec::Range range;
  vdec::Matrix matrix;
  bool gray;
};

std::string Cif(int count = 12) { return testmedia::LavfiSource(352, 288, 25, count); }

// Every codec and colour the player shows, each equal to libavcodec's own decode picture for
// picture, the pictures held for reordering included, with the range and matrix the stream says.
TEST(VideoDec, EveryCodecAsLibavcodecDecodesIt) {
  const CodecCase cases[] = {
      {"h264_high_bframes", vdec::Codec::kH264, "h264",
       Cif() + " -pix_fmt yuv420p -c:v libx264 -profile:v high -preset veryfast -bf 2 -g 6",
       vdec::Range::kLimited, vdec::Matrix::kBt601, false},
      {"h264_full_range", vdec::Codec::kH264, "h264",
       Cif() + " -pix_fmt yuvj420p -color_range pc -c:v libx264 -preset veryfast -g 6",
       vdec::Range::kFull, vdec::Matrix::kBt601, false},
      {"h264_bt709", vdec::Codec::kH264, "h264",
       Cif() + " -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709"
               " -c:v libx264 -preset veryfast -g 6",
       vdec::Range::kLimited, vdec::Matrix::kBt709, false},
      // x264 takes gray pictures as full-range 4:2:0 with neutral chroma.
      {"h264_from_gray", vdec::Codec::kH264, "h264",
       Cif() + " -pix_fmt gray -c:v libx264 -preset veryfast -g 6",
       vdec::Range::kFull, vdec::Matrix::kBt601, false},
      {"h265_gray", vdec::Codec::kH265, "h265",
       Cif() + " -pix_fmt gray -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=6",
       vdec::Range::kFull, vdec::Matrix::kBt601, true},
      {"h265_main", vdec::Codec::kH265, "h265",
       Cif() + " -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=2:keyint=6",
       vdec::Range::kLimited, vdec::Matrix::kBt601, false},
      {"mpeg4_bframes", vdec::Codec::kMpeg4, "mpeg4",
       Cif() + " -pix_fmt yuv420p -c:v mpeg4 -q:v 4 -bf 2 -g 6",
       vdec::Range::kLimited, vdec::Matrix::kBt601, false},
      {"mpeg4_partitioned", vdec::Codec::kMpeg4, "mpeg4",
       Cif() + " -pix_fmt yuv420p -c:v mpeg4 -q:v 4 -data_partitioning 1 -g 6",
       vdec::Range::kLimited, vdec::Matrix::kBt601, false},
      // Cameras' JPEG pictures: 4:2:2 at full range, shown as 4:2:0.
      {"mjpeg_422", vdec::Codec::kMjpeg, "mjpeg", Cif(6) + " -pix_fmt yuvj422p -c:v mjpeg -q:v 3",
       vdec::Range::kFull, vdec::Matrix::kBt601, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frames = testmedia::EncodedFrames(c.kind, std::string("vdec_") + c.name, c.args);
    ASSERT_FALSE(frames.empty());
    const Decoded d = DecodeAll(c.codec, frames, 352, 288);
    EXPECT_EQ(d.failed, 0);
    EXPECT_EQ(d.refusal, "");
    const auto ref = testmedia::ReferenceDecodeOf(frames, c.kind);
    ASSERT_EQ(d.pictures.size(), frames.size());
    ASSERT_EQ(ref.size(), frames.size());
    ASSERT_FALSE(d.kept.empty());
    EXPECT_EQ(d.kept[0].range, c.range);
    EXPECT_EQ(d.kept[0].matrix, c.matrix);
    EXPECT_EQ(d.kept[0].Gray(), c.gray);
    for (size_t i = 0; i < ref.size(); ++i) {
      EXPECT_EQ(d.pictures[i].width, 352);
      EXPECT_EQ(d.pictures[i].y, ref[i].y) << i;
      if (c.codec != vdec::Codec::kMjpeg) {
        EXPECT_EQ(d.pictures[i].u, ref[i].u) << i;
        EXPECT_EQ(d.pictures[i].v, ref[i].v) << i;
      } else {
        // 4:2:2 chroma halved vertically: each sample the mean of the two rows it covers.
        ASSERT_EQ(ref[i].u.size(), size_t(176) * 288);
        for (int r = 0; r < 144; r += 37)
          for (int x = 0; x < 176; x += 19) {
            const int want = (ref[i].u[(2 * r) * 176 + x] * 2 + ref[i].u[(2 * r + 1) * 176 + x] * 2 + 2) / 4;
            EXPECT_EQ(d.pictures[i].u[r * 176 + x], want);
          }
      }
    }
  }
}

// Pictures the player does not show are refused, every frame, with a message that says what
// they are; nothing comes out and nothing breaks.
TEST(VideoDec, RefusesWhatItCannotShowAndSaysWhat) {
  struct Refused {
    const char* name;
    vdec::Codec codec;
    const char* kind;
    std::string args;
    const char* message;
  } cases[] = {
      {"h265_10bit", vdec::Codec::kH265, "h265",
       Cif(4) + " -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -x265-params log-level=none",
       "H.265 10-bit pictures are not shown"},
      {"h264_422", vdec::Codec::kH264, "h264",
       Cif(4) + " -pix_fmt yuv422p -c:v libx264 -preset veryfast", "H.264 4:2:2 pictures are not shown"},
      {"h264_444", vdec::Codec::kH264, "h264",
       Cif(4) + " -pix_fmt yuv444p -c:v libx264 -preset veryfast", "H.264 4:4:4 pictures are not shown"},
      {"h264_high10", vdec::Codec::kH264, "h264",
       Cif(4) + " -pix_fmt yuv420p10le -c:v libx264 -preset veryfast", "H.264 10-bit pictures are not shown"},
      {"mpeg4_above_1080p", vdec::Codec::kMpeg4, "mpeg4",
       testmedia::LavfiSource(2560, 1440, 25, 2) + " -pix_fmt yuv420p -c:v mpeg4 -q:v 8",
       "MPEG-4 pictures of 2560x1440 are not shown (at most 1920x1080)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frames = testmedia::EncodedFrames(c.kind, std::string("vdec_") + c.name, c.args);
    ASSERT_FALSE(frames.empty());
    const Decoded d = DecodeAll(c.codec, frames, 0, 0);
    EXPECT_TRUE(d.pictures.empty());
    EXPECT_EQ(d.refusal, c.message);
  }
}

// A picture shown clears the reason; a stream larger than the decoder was prepared for is
// refused by size.
TEST(VideoDec, ReasonClearsWhenPicturesComeAgain) {
  const auto bad = testmedia::EncodedFrames(
      "h264", "vdec_h264_422_nob", Cif(4) + " -pix_fmt yuv422p -c:v libx264 -preset veryfast -bf 0");
  const auto good = testmedia::H264Frames(352, 288, 25, 4, 4);
  ASSERT_FALSE(bad.empty());
  ASSERT_FALSE(good.empty());
  vdec::Decoder dec;
  ASSERT_TRUE(dec.Prepare(vdec::Codec::kH264, 352, 288, 3840, 2160));
  vdec::Picture p;
  EXPECT_EQ(dec.Decode(bad[0].bytes.data(), bad[0].bytes.size(), &p), vdec::kFailed);
  EXPECT_EQ(dec.Refusal(), "H.264 4:2:2 pictures are not shown");
  EXPECT_EQ(dec.Decode(good[0].bytes.data(), good[0].bytes.size(), &p), vdec::kPicture);
  EXPECT_EQ(dec.Refusal(), "");

  ASSERT_TRUE(dec.Prepare(vdec::Codec::kH264, 0, 0, 176, 144));
  vdec::Picture none;
  EXPECT_EQ(dec.Decode(good[0].bytes.data(), good[0].bytes.size(), &none), vdec::kFailed);
  EXPECT_FALSE(none.Valid());
}

// Threads by size: one for CIF and D1, slice threads (no delay) above, never more than four;
// H.265 above 1080p two frame threads.
TEST(VideoDec, ThreadsChosenBySize) {
  struct {
    vdec::Codec codec;
    int w, h, cores;
    vdec::ThreadPlan want;
  } cases[] = {
      {vdec::Codec::kH265, 352, 288, 8, {1, false}},    {vdec::Codec::kH265, 704, 576, 8, {1, false}},
      {vdec::Codec::kH265, 1280, 720, 8, {4, false}},   {vdec::Codec::kH265, 1920, 1080, 2, {2, false}},
      {vdec::Codec::kH265, 3840, 2160, 8, {2, true}},   {vdec::Codec::kH265, 3840, 2160, 1, {1, false}},
      {vdec::Codec::kH264, 3840, 2160, 8, {4, false}},  {vdec::Codec::kH264, 1920, 1080, 8, {4, false}},
  };
  for (const auto& c : cases) {
    const vdec::ThreadPlan got = vdec::ThreadsFor(c.codec, c.w, c.h, c.cores);
    EXPECT_EQ(got.count, c.want.count) << c.w << "x" << c.h << " on " << c.cores;
    EXPECT_EQ(got.frame_threads, c.want.frame_threads) << c.w << "x" << c.h << " on " << c.cores;
  }
}

// A new size makes a new decoder, threads for the size; the same size keeps the decoder and
// its references, so the frames after a key frame go on decoding.
TEST(VideoDec, SizeChangeMakesNewDecoder) {
  const auto cif = testmedia::H264Frames(352, 288, 25, 6, 6);
  const auto hd = testmedia::EncodedFrames(
      "h264", "vdec_h264_720p",
      testmedia::LavfiSource(1280, 720, 25, 6) +
          " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -g 6 -bf 0");
  ASSERT_EQ(cif.size(), 6u);
  ASSERT_EQ(hd.size(), 6u);
  vdec::Decoder dec;
  int shown = 0;
  for (const auto* stream : {&cif, &hd, &cif}) {
    const bool big = stream == &hd;
    ASSERT_TRUE(dec.Prepare(vdec::Codec::kH264, big ? 1280 : 352, big ? 720 : 288, 3840, 2160));
    EXPECT_EQ(dec.FrameThreads(), false);
    for (const auto& f : *stream) {
      vdec::Picture p;
      ASSERT_EQ(dec.Decode(f.bytes.data(), f.bytes.size(), &p), vdec::kPicture);
      EXPECT_EQ(p.width, big ? 1280 : 352);
      ++shown;
    }
  }
  EXPECT_EQ(shown, 18);
}

}  // namespace

namespace {

// The frames fed in two runs with `Resync` between (as the player does at a loss), the
// second run's first frame sent as a key frame when `key`; the pictures in order, and the
// reference pictures (libavcodec's decode of every frame) each one equals exactly.
std::vector<int> MatchedAfterResync(const std::vector<CodedFrame>& frames, size_t lost_from,
                                    size_t resume, bool key, size_t* pictures) {
  const auto ref = testmedia::ReferenceDecode(frames, true);
  vdec::Decoder dec;
  vdec::Decoder::GlobalInit();
  EXPECT_TRUE(dec.Prepare(vdec::Codec::kH264, 352, 288, 3840, 2160));
  std::vector<YuvPicture> out;
  for (size_t i = 0; i <= frames.size() + 8; ++i) {
    if (i >= lost_from && i < resume) continue;
    if (i == resume) dec.Resync();
    vdec::Picture p;
    const bool end = i >= frames.size();
    const int r = end ? dec.Decode(nullptr, 0, &p)
                      : dec.Decode(frames[i].bytes.data(), frames[i].bytes.size(), &p, key && i == resume);
    // Frames the refresh still needs are taken, never failed.
    if (!end && i >= resume) {
      EXPECT_NE(r, vdec::kFailed) << "frame " << i;
    }
    if (r == vdec::kPicture) out.push_back(Packed(p));
    if (end && r != vdec::kPicture) break;
  }
  *pictures = out.size();
  std::vector<int> matched;  // the frame of each picture, -1 for none
  size_t next = 0;
  for (const auto& p : out) {
    size_t j = next;
    while (j < ref.size() && testmedia::LumaPsnr(p, ref[j]) < 99) ++j;
    matched.push_back(j < ref.size() ? ref[j].frame : -1);
    if (j < ref.size()) next = j + 1;
  }
  return matched;
}

}  // namespace

// After a loss the pictures held come out, then only whole ones, each exactly as the whole
// stream decodes it: an intra refresh's once the sweep that began at its recovery point
// has passed; an open GOP's from the I frame on, without its leading pictures.
TEST(VideoDec, AfterResyncOnlyWholePicturesComeOut) {
  const auto refresh = testmedia::EncodedFrames(
      "h264", "vdec_refresh",
      testmedia::LavfiSource(352, 288, 25, 100, "testsrc2") +
          " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -x264-params intra-refresh=1:keyint=25");
  ASSERT_EQ(refresh.size(), 100u);
  size_t recovery = 0;
  for (size_t i = 31; i < refresh.size() && !recovery; ++i)
    if (refresh[i].recovery) recovery = i;
  ASSERT_GT(recovery, 0u);
  for (bool key : {false, true}) {
    size_t n = 0;
    const auto m = MatchedAfterResync(refresh, 30, recovery, key, &n);
    ASSERT_GE(n, 40u) << key;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(m[i], i) << key;
    // Then the end of the stream without a gap, starting within one refresh period.
    const int first = m[30];
    EXPECT_GE(first, int(recovery)) << key;
    EXPECT_LE(first, int(recovery) + 25) << key;
    for (size_t i = 30; i < n; ++i) EXPECT_EQ(m[i], first + int(i) - 30) << key << " picture " << i;
    EXPECT_EQ(m.back(), 99) << key;
  }

  const auto open = testmedia::EncodedFrames(
      "h264", "vdec_opengop",
      testmedia::LavfiSource(352, 288, 25, 60, "testsrc2") +
          " -pix_fmt yuv420p -c:v libx264 -preset veryfast -x264-params open-gop=1:bframes=3:keyint=25");
  ASSERT_EQ(open.size(), 60u);
  size_t gop = 0;
  for (size_t i = 1; i < open.size() && !gop; ++i)
    if (open[i].recovery && !open[i].key) gop = i;
  ASSERT_GT(gop, 0u);
  // The frames from the last P-frame before the I frame on are lost.
  int lost = 0, leading_end = int(open.size());
  for (const auto& p : testmedia::ReferenceDecode(open, true)) {
    if (p.frame < int(gop) && p.type == 'P') lost = std::max(lost, p.frame);
    if (p.frame > int(gop) && p.type == 'P') leading_end = std::min(leading_end, p.frame);
  }
  size_t n = 0;
  const auto m = MatchedAfterResync(open, lost, gop, true, &n);
  std::set<int> shown;
  for (int f : m) {
    EXPECT_GE(f, 0) << "a picture like no picture of the whole stream";
    shown.insert(f);
  }
  for (int f = 0; f < int(open.size()); ++f) {
    const bool may_miss = f >= lost && f < leading_end && f != int(gop);
    if (!may_miss) {
      EXPECT_TRUE(shown.count(f)) << "the picture of frame " << f << " is missing";
    }
  }
  EXPECT_LT(shown.size(), open.size() - (gop - lost)) << "a leading picture was shown";
}

namespace {

// A steady clock that moves on by a set step at every reading: each picture "takes" it.
std::atomic<int64_t> fake_now{0};
std::atomic<int64_t> fake_step{0};
int64_t FakeClock() { return fake_now.fetch_add(fake_step) + fake_step; }

}  // namespace

// Threads that take longer on average than a 30 fps stream allows on a picture larger than
// 1080p get more at the next key frame: slice threads two frame threads, two frame threads
// one per core (up to four). Quick ones, and pictures up to 1080p, keep theirs. Every
// picture comes out across the switch, those still in the old threads too.
TEST(VideoDec, SlowThreadsGetMoreAtTheNextKeyFrame) {
  const auto h264 = testmedia::EncodedFrames(
      "h264", "vdec_h264_2048x1152_g25",
      testmedia::LavfiSource(2048, 1152, 25, 60) +
          " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -g 25 -bf 0");
  const auto h264_hd = testmedia::EncodedFrames(
      "h264", "vdec_h264_1080p_g25",
      testmedia::LavfiSource(1920, 1080, 25, 60) +
          " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -g 25 -bf 0");
  const auto h265 = testmedia::EncodedFrames(
      "h265", "vdec_h265_1920x1152_g25",
      testmedia::LavfiSource(1920, 1152, 25, 60) +
          " -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=0:keyint=25");
  ASSERT_EQ(h264.size(), 60u);
  ASSERT_EQ(h264_hd.size(), 60u);
  ASSERT_EQ(h265.size(), 60u);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cores = CPU_COUNT(&set);
  if (cores < 2) GTEST_SKIP() << "one core: no threads to choose";
  const vdec::ThreadPlan slices{std::min(cores, 4), false}, two{2, true}, most{std::min(cores, 4), true};
  struct {
    const char* name;
    vdec::Codec codec;
    const std::vector<CodedFrame>* frames;
    int w, h;
    int64_t took_ms;
    vdec::ThreadPlan first, then;
  } cases[] = {
      {"H.264 2048x1152, slow", vdec::Codec::kH264, &h264, 2048, 1152, 40, slices, two},
      {"H.264 2048x1152, quick", vdec::Codec::kH264, &h264, 2048, 1152, 25, slices, slices},
      {"H.264 1080p, slow", vdec::Codec::kH264, &h264_hd, 1920, 1080, 40, slices, slices},
      {"H.265 1920x1152, slow", vdec::Codec::kH265, &h265, 1920, 1152, 40, two, most},
      {"H.265 1920x1152, quick", vdec::Codec::kH265, &h265, 1920, 1152, 25, two, two},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_step = c.took_ms * 1'000'000;
    vdec::Decoder dec;
    dec.SetClock(FakeClock);
    size_t pictures = 0;
    for (size_t i = 0; i <= c.frames->size() + 8; ++i) {
      const bool end = i >= c.frames->size();
      const bool key = !end && i % 25 == 0;
      if (key) {
        ASSERT_TRUE(dec.Prepare(c.codec, c.w, c.h, 3840, 2160));
      }
      // Fifty pictures are timed by the third key frame; the switch comes with it.
      const vdec::ThreadPlan want = i >= 50 ? c.then : c.first;
      if (!end) {
        EXPECT_EQ(dec.Threads(), want.count) << "frame " << i;
        EXPECT_EQ(dec.FrameThreads(), want.frame_threads) << "frame " << i;
      }
      vdec::Picture p;
      const auto& f = end ? CodedFrame{} : (*c.frames)[i];
      const int r = end ? dec.Decode(nullptr, 0, &p) : dec.Decode(f.bytes.data(), f.bytes.size(), &p, key);
      if (!end) {
        EXPECT_NE(r, vdec::kFailed) << "frame " << i;
      }
      if (r == vdec::kPicture) ++pictures;
      if (end && r != vdec::kPicture) break;
    }
    EXPECT_EQ(pictures, c.frames->size());
  }
}

// Pictures shown at a quarter of their area or less are decoded without the loop filter;
// larger ones, and those of a size not known, in full.
TEST(VideoDec, LightDecodingOnlyForSmallViews) {
  struct {
    int pw, ph, sw, sh;
    bool light;
  } cases[] = {
      {1280, 720, 320, 180, true},  {1280, 720, 640, 360, true},  {1280, 720, 641, 360, false},
      {1920, 1080, 1280, 720, false}, {1920, 1080, 640, 360, true}, {352, 288, 352, 288, false},
      {1280, 720, 0, 0, false},     {0, 0, 320, 180, false},      {3840, 2160, 1920, 1080, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vdec::LightDecoding(c.pw, c.ph, c.sw, c.sh), c.light)
        << c.pw << "x" << c.ph << " shown at " << c.sw << "x" << c.sh;
}

// A view made small decodes without the loop filter from its next frame: close to the full
// decoding, not equal. Made large again, the next frame is filtered, and from the next key
// frame on every picture equals libavcodec's full decoding again.
TEST(VideoDec, SmallViewDecodesLightAndLargeComesBackAtOnce) {
  struct {
    const char* kind;
    vdec::Codec codec;
    std::string args;
  } cases[] = {
      {"h264", vdec::Codec::kH264, " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -g 8 -qp 38"},
      {"h265", vdec::Codec::kH265,
       " -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=0:keyint=8:qp=40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto frames = testmedia::EncodedFrames(c.kind, std::string("vdec_light_") + c.kind,
                                                 Cif(24) + c.args);
    ASSERT_EQ(frames.size(), 24u);
    const auto ref = testmedia::ReferenceDecodeOf(frames, c.kind);
    ASSERT_EQ(ref.size(), frames.size());
    vdec::Decoder dec;
    ASSERT_TRUE(dec.Prepare(c.codec, 352, 288, 3840, 2160));
    int differing = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      // Small from the key frame at 8 to frame 12, large again mid-GOP.
      const bool small = i >= 8 && i < 13;
      dec.SetShownSize(small ? 176 : 352, small ? 144 : 288);
      vdec::Picture p;
      ASSERT_EQ(dec.Decode(frames[i].bytes.data(), frames[i].bytes.size(), &p, i % 8 == 0), vdec::kPicture)
          << "frame " << i;
      EXPECT_EQ(dec.LoopFilterSkipped(), small) << "frame " << i;
      const double psnr = testmedia::LumaPsnr(Packed(p), ref[i]);
      if (i < 8 || i >= 16) {
        EXPECT_GE(psnr, 99) << "frame " << i;
      }
      if (small) {
        EXPECT_GE(psnr, 30) << "frame " << i;
        if (psnr < 99) ++differing;
      }
    }
    EXPECT_GE(differing, 3);
  }
}
