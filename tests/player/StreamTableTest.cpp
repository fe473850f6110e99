// Streams as real encoders and muxers make them, played by `tarvo-cli play` from files made
// by ffmpeg (cached in the build tree): every picture ffprobe counts is shown, H.264
// pictures equal libavcodec's own, damage costs only what it hit, and a stream we cannot
// decode right is refused with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "player/ColorConvert.h"
#include "tests/cli/PngRead.h"
#include "tests/cli/Program.h"
#include "tests/player/MediaFixtures.h"
#include "tests/stream/StreamWriter.h"

namespace {

using testmedia::CodedFrame;

const std::string kCli = std::string(TARVO_BINARY_DIR) + "/cli/tarvo-cli";
constexpr int kPictures = 50;

struct Fixture {
  std::string path;
  int pictures = 0;          // what play must show (ffprobe's count unless damaged)
  int at_most = 0;           // a damaged file: no more than this
  std::vector<CodedFrame> h264;  // H.264 frames: the last picture is checked against them
  bool refused = false;      // no picture; a message says why
  double psnr = 0;           // the last picture against ffmpeg's decode of the file, at least
  int width = 352, height = 288;
  std::vector<std::string> options;  // for play, such as --max-picture
  std::string message;       // refused: what play says
  // The last picture against ffmpeg's own RGB of this file (its range and matrix), at least
  // rgb_psnr dB.
  std::string rgb_reference;
  double rgb_psnr = 0;
  std::string codec = "h264";  // of the frames in h264
};

std::string Src(const char* source = "testsrc") {
  return std::string("-f lavfi -i ") + source + "=size=352x288:rate=25 -frames:v " +
         std::to_string(kPictures) + " -pix_fmt yuv420p";
}

std::vector<uint8_t> Zkav(const std::vector<CodedFrame>& frames) {
  uint32_t seq = 1;
  return testmedia::ZkavStream(frames, 2, 352, 288, 25, &seq);
}

Fixture H264InZkav(const std::string& name, const std::vector<CodedFrame>& frames,
                   const std::vector<uint8_t>& before = {}) {
  std::vector<uint8_t> bytes = before;
  const auto z = Zkav(frames);
  bytes.insert(bytes.end(), z.begin(), z.end());
  return {testmedia::WrittenFile(name, bytes), static_cast<int>(frames.size()), 0, frames, false};
}

// MPEG-4 decoded by libavcodec as ffmpeg decodes it: the last picture within 45 dB.
// Frames ffmpeg made, in ZKAV with the coding byte of their codec; pictures as ffmpeg counts.
Fixture EncodedInZkav(const std::string& codec, const std::string& tag, int w, int h,
                      const std::string& args) {
  const std::string raw = testmedia::EncodedFile(codec, tag, args);
  const auto frames = testmedia::EncodedFrames(codec, tag, args);
  uint32_t seq = 1;
  const auto bytes = testmedia::ZkavStream(frames, codec == "h265" ? 5 : 2, w, h, 25, &seq);
  Fixture f{testmedia::WrittenFile(tag + ".zkav", bytes), static_cast<int>(frames.size()), 0, frames, false};
  f.width = w;
  f.height = h;
  f.codec = codec;
  f.rgb_reference = raw;
  return f;
}

Fixture FfmpegFile(const std::string& name, const std::string& args, double psnr = 45) {
  const std::string path = testmedia::MediaFile(name, args);
  return {path, path.empty() ? -1 : testmedia::FfprobePictures(path), 0, {}, false, psnr};
}

// The last picture of the file as ffmpeg shows it in RGB: its range and matrix as the stream
// says (ffmpeg's default scaler, bicubic, at the same size).
std::vector<uint8_t> FfmpegLastRgb(const std::string& path, int w, int h) {
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -";
  FILE* in = ::popen(cmd.c_str(), "r");
  if (!in) return {};
  std::vector<uint8_t> frame(size_t(w) * h * 3), last;
  while (std::fread(frame.data(), 1, frame.size(), in) == frame.size()) last = frame;
  ::pclose(in);
  return last;
}

// The last picture of the file as ffmpeg decodes it.
testmedia::YuvPicture FfmpegLastPicture(const std::string& path, int w, int h) {
  testmedia::YuvPicture p;
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt yuv420p -";
  FILE* in = ::popen(cmd.c_str(), "r");
  if (!in) return p;
  const size_t luma = size_t(w) * h, chroma = size_t((w + 1) / 2) * ((h + 1) / 2);
  std::vector<uint8_t> frame(luma + 2 * chroma), last;
  while (std::fread(frame.data(), 1, frame.size(), in) == frame.size()) last = frame;
  ::pclose(in);
  if (last.empty()) return p;
  p.width = w;
  p.height = h;
  p.y.assign(last.begin(), last.begin() + luma);
  p.u.assign(last.begin() + luma, last.begin() + luma + chroma);
  p.v.assign(last.begin() + luma + chroma, last.end());
  return p;
}

// An AVI with 3000 zero bytes over the headers of chunks in its middle: what is intact
// before the damage, and from the first key frame after it, plays.
Fixture DamagedAvi() {
  const std::string clean = testmedia::MediaFile(
      "table_clean.avi", Src() + " -c:v mpeg4 -q:v 4 -bf 0 -g 10 -f avi");
  std::vector<uint8_t> b = streamtest::ReadFile(clean);
  // Packet positions, sizes and key flags from ffprobe.
  const std::string csv = clean + ".csv";
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries packet=size,pos,flags "
                          "-of csv=p=0 '" + clean + "' > '" + csv + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  const auto packets = streamtest::ReadPackets(csv);
  if (packets.size() != size_t(kPictures)) return {};
  // From just before the header of picture 23 on.
  const size_t from = packets[23].pos - 100, to = from + 3000;
  std::fill(b.begin() + from, b.begin() + to, 0);
  int shown = 0;
  bool resumed = false;
  for (const auto& p : packets) {
    if (p.pos + p.size <= from) ++shown;
    else if (p.pos >= to + 8 && (resumed || p.key)) resumed = true, ++shown;
  }
  return {testmedia::WrittenFile("table_damaged.avi", b), shown, kPictures, {}, false};
}

// ASF carrying the start-code stream, with each sound unit sent amid the pieces of the
// picture before it.
Fixture StartCodeInAsf() {
  const auto frames = testmedia::H264Frames(352, 288, 25, kPictures, 25);
  std::vector<streamtest::AsfUnit> units;
  uint8_t counter = 1;
  for (const auto& f : frames) {
    units.push_back({1, f.key ? streamtest::StartKey(0xFD, 25, 352, 288, f.bytes, counter)
                              : streamtest::StartPredicted(0xFC, f.bytes, counter)});
    ++counter;
    units.push_back({2, streamtest::Pattern(320, counter)});
  }
  const auto bytes = streamtest::AsfFile(1500, 1, 2, units, false, true);
  return {testmedia::WrittenFile("table_startcode.asf", bytes), kPictures, 0, frames, false};
}

Fixture StartCodeFile() {
  const auto frames = testmedia::H264Frames(352, 288, 25, kPictures, 25);
  std::vector<uint8_t> bytes;
  uint8_t counter = 1;
  for (const auto& f : frames) {
    const auto u = f.key ? streamtest::StartKey(0xFD, 25, 352, 288, f.bytes, counter)
                         : streamtest::StartPredicted(0xFC, f.bytes, counter);
    bytes.insert(bytes.end(), u.begin(), u.end());
    ++counter;
  }
  return {testmedia::WrittenFile("table_startcode.bin", bytes), kPictures, 0, frames, false};
}

struct Row {
  const char* name;
  Fixture (*make)();
};

const Row kRows[] = {
    {"H264HighBFrames", [] {
       return H264InZkav("table_high.zkav", testmedia::H264BFrames(352, 288, 25, kPictures, 50, "high", 2));
     }},
    {"H264MainBFrames", [] {
       return H264InZkav("table_main.zkav", testmedia::H264BFrames(352, 288, 25, kPictures, 25, "main", 2));
     }},
    {"H264BaselineZkav", [] {
       return H264InZkav("table_baseline.zkav", testmedia::H264Frames(352, 288, 25, kPictures, 25));
     }},
    {"JunkBeforeTheStream", [] {
       return H264InZkav("table_junk.zkav", testmedia::H264Frames(352, 288, 25, kPictures, 25),
                         testmedia::Pattern(70000, 3));
     }},
    {"StartCodeStream", StartCodeFile},
    {"AsfSoundInsideVideo", StartCodeInAsf},
    {"Mpeg4BFramesRaw", [] {
       return FfmpegFile("table_b.m4v", Src() + " -c:v mpeg4 -q:v 4 -bf 2 -g 12 -f m4v");
     }},
    {"ProgramStreamVob", [] {
       return FfmpegFile("table.vob", Src() + " -c:v mpeg4 -q:v 4 -bf 0 -g 12 -f vob");
     }},
    {"ProgramStreamMpeg1", [] {
       return FfmpegFile("table.mpg", Src() + " -c:v mpeg4 -q:v 4 -bf 2 -g 12 -f mpeg");
     }},
    {"DamagedAvi", DamagedAvi},
    // ASF as ffmpeg writes it: bare MPEG-4 pictures with the layer headers in the stream's
    // format, and its sound beside them.
    {"Mpeg4InAsf", [] {
       return FfmpegFile("table_mpeg4.asf", "-f lavfi -i sine=frequency=440:sample_rate=8000 " + Src() +
                                                " -map 1:v -map 0:a -c:a pcm_alaw -ac 1 -shortest"
                                                " -c:v mpeg4 -q:v 4 -bf 2 -g 12 -f asf");
     }},
    // Data partitions, quarter-sample motion, global motion compensation and interlaced
    // pictures: libavcodec decodes them all as ffmpeg does.
    {"DataPartitionedMpeg4", [] {
       return FfmpegFile("table_dp.m4v", Src() + " -c:v mpeg4 -q:v 4 -data_partitioning 1 -f m4v");
     }},
    {"Mpeg4QuarterSample", [] {
       return FfmpegFile("table_qpel.m4v", Src() + " -c:v mpeg4 -q:v 4 -bf 2 -flags +qpel -f m4v");
     }},
    {"Mpeg4GlobalMotion", [] {
       return FfmpegFile("table_gmc.avi", Src() + " -c:v libxvid -q:v 4 -gmc 1 -bf 0 -f avi");
     }},
    {"Mpeg4Interlaced", [] {
       return FfmpegFile("table_ildct.m4v", Src() + " -c:v mpeg4 -q:v 4 -flags +ildct+ilme -bf 0 -f m4v");
     }},

};

// Pictures at the camera's size and in H.265, with the limit raised as the user raises it;
// full-range and BT.709 colour as ffmpeg shows it; what is not shown is said.
std::string Hd(int w, int h, int n) { return testmedia::LavfiSource(w, h, 25, n, "testsrc2"); }

const Row kBigRows[] = {
    {"H265MainBFramesZkav", [] {
       return EncodedInZkav("h265", "table_h265_b", 352, 288,
                            Src() + " -c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=2:keyint=25");
     }},
    {"H264High720p", [] {
       Fixture f = EncodedInZkav("h264", "table_h264_720p", 1280, 720,
                                 Hd(1280, 720, 25) + " -pix_fmt yuv420p -c:v libx264 -profile:v high -preset ultrafast -g 25");
       f.options = {"--max-picture", "1280x720"};
       return f;
     }},
    {"H265Main1080p", [] {
       Fixture f = EncodedInZkav("h265", "table_h265_1080p", 1920, 1080,
                                 Hd(1920, 1080, 10) + " -pix_fmt yuv420p -c:v libx265 -preset ultrafast"
                                                      " -x265-params log-level=none:keyint=10");
       f.options = {"--max-picture", "1920x1080"};
       return f;
     }},
    {"H264FullRange", [] {
       Fixture f = EncodedInZkav("h264", "table_h264_pc", 352, 288,
                                 Src() + " -pix_fmt yuvj420p -color_range pc -c:v libx264 -preset veryfast -g 25");
       f.h264.clear();
       f.rgb_psnr = 40;
       return f;
     }},
    {"H264Bt709", [] {
       Fixture f = EncodedInZkav("h264", "table_h264_709", 352, 288,
                                 Src() + " -colorspace bt709 -color_primaries bt709 -color_trc bt709"
                                         " -c:v libx264 -preset veryfast -g 25");
       f.h264.clear();
       f.rgb_psnr = 40;
       return f;
     }},
    {"H264TakenFromGray", [] {
       Fixture f = EncodedInZkav("h264", "table_h264_gray", 352, 288,
                                 testmedia::LavfiSource(352, 288, 25, kPictures) +
                                     " -pix_fmt gray -c:v libx264 -preset veryfast -g 25");
       f.h264.clear();
       f.rgb_psnr = 40;
       return f;
     }},
    {"H265TenBitRefused", [] {
       Fixture f = EncodedInZkav("h265", "table_h265_10bit", 352, 288,
                                 testmedia::LavfiSource(352, 288, 25, 10) +
                                     " -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -x265-params log-level=none");
       f.refused = true;
       f.message = "H.265 10-bit pictures are not shown";
       return f;
     }},
    {"H264FourTwoTwoRefused", [] {
       Fixture f = EncodedInZkav("h264", "table_h264_422", 352, 288,
                                 testmedia::LavfiSource(352, 288, 25, 10) +
                                     " -pix_fmt yuv422p -c:v libx264 -preset veryfast");
       f.refused = true;
       f.message = "H.264 4:2:2 pictures are not shown";
       return f;
     }},
    // A recorder's 1080p main stream with the default limit: the CIF message as ever.
    {"H264Hd1080pAtTheCifRule", [] {
       Fixture f = EncodedInZkav("h264", "table_h264_1080p", 1920, 1080,
                                 Hd(1920, 1080, 5) + " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 5");
       f.refused = true;
       f.message = "The video resolution shall be equal to or less than CIF.";
       return f;
     }},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class StreamTable : public ::testing::TestWithParam<Row> {};

double Psnr(const clitest::Image& shown, const testmedia::YuvPicture& want) {
  // The reference in the player's own colour formula, bottom-up BGR.
  const int stride = player::BgrStride(want.width);
  const auto bgr = testmedia::ReferenceBgr(want, stride);
  double sum = 0;
  for (int r = 0; r < want.height; ++r)
    for (int x = 0; x < want.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const double a = shown.rgb[(size_t(r) * want.width + x) * 3 + c];
        const double b = bgr[size_t(want.height - 1 - r) * stride + 3 * x + (2 - c)];
        sum += (a - b) * (a - b);
      }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * 3.0 * want.width * want.height / sum);
}

TEST_P(StreamTable, PlaysEveryPicture) {
  const Fixture f = GetParam().make();
  ASSERT_FALSE(f.path.empty()) << "ffmpeg could not make the file";
  const std::string png = f.path + ".png";
  std::remove(png.c_str());
  std::vector<std::string> args = {kCli, "play", f.path, "--snapshot", png};
  args.insert(args.end(), f.options.begin(), f.options.end());
  const auto r = clitest::Run(args, {}, 60000);
  if (f.refused) {
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(f.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pictures:"), std::string::npos) << r.out;
    return;
  }
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::smatch m;
  const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("pictures: ([0-9]+)\nsize: " + size + "\n"))) << r.out;
  const int shown = std::stoi(m[1]);
  ASSERT_GT(f.pictures, 0);
  if (f.at_most) {
    EXPECT_GE(shown, f.pictures);
    EXPECT_LE(shown, f.at_most);
  } else {
    EXPECT_EQ(shown, f.pictures);
  }
  if (!f.h264.empty()) {
    // The last picture, the one the end of the file brought out, as libavcodec decodes it.
    const auto ref = testmedia::ReferenceDecodeOf(f.h264, f.codec);
    clitest::Image image;
    ASSERT_TRUE(clitest::ReadPng(png, &image));
    ASSERT_EQ(image.width, f.width);
    EXPECT_GE(Psnr(image, ref.back()), 40);
  }
  if (f.rgb_psnr > 0) {
    clitest::Image image;
    ASSERT_TRUE(clitest::ReadPng(png, &image));
    const auto want = FfmpegLastRgb(f.rgb_reference, f.width, f.height);
    ASSERT_EQ(want.size(), image.rgb.size());
    double sum = 0;
    for (size_t i = 0; i < want.size(); ++i) sum += (double(want[i]) - image.rgb[i]) * (double(want[i]) - image.rgb[i]);
    const double psnr = sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * want.size() / sum);
    EXPECT_GE(psnr, f.rgb_psnr);
  }
  if (f.psnr > 0) {
    const auto ref = FfmpegLastPicture(f.path, 352, 288);
    ASSERT_EQ(ref.width, 352);
    clitest::Image image;
    ASSERT_TRUE(clitest::ReadPng(png, &image));
    EXPECT_GE(Psnr(image, ref), f.psnr);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StreamTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Sizes, StreamTable, ::testing::ValuesIn(kBigRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
