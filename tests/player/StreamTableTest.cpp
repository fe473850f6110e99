// Streams as real encoders and muxers make them, played by `tarvo-cli play` from files made
// by ffmpeg (cached in the build tree): every picture ffprobe counts is shown, pictures equal
// libavcodec's own (each one, in order, where the row has its reference), damage costs only
// what it hit and the pictures come back once the decoder has what makes them whole, and a
// stream we cannot show right is refused with a message that says what it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "player/ColorConvert.h"
#include "tests/cli/PngRead.h"
#include "tests/cli/Program.h"
#include "tests/player/MediaFixtures.h"
#include "tests/stream/StreamWriter.h"
#include "tests/support/Devsim.h"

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
  // Every picture shown is compared with these, in order (libavcodec's decode of the whole
  // stream); pictures of the coded frames in [miss_from, miss_to) may be missing (a loss
  // and the recovery after it), no other.
  std::vector<testmedia::YuvPicture> reference;
  int miss_from = 0, miss_to = 0;
  const char* pending = nullptr;  // not shown right yet: why the row is skipped
  int frames = 0;        // coded pictures in the file, for its pace when sent live
  bool frozen = false;   // live: the status line says so while the picture waits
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

Fixture Counted(const std::string& path, int pictures, int at_most = 0,
                const std::vector<CodedFrame>& h264 = {}) {
  Fixture f;
  f.path = path;
  f.pictures = pictures;
  f.at_most = at_most;
  f.h264 = h264;
  return f;
}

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
  return Counted(testmedia::WrittenFile(name, bytes), static_cast<int>(frames.size()), 0, frames);
}

// MPEG-4 decoded by libavcodec as ffmpeg decodes it: the last picture within 45 dB.
// Frames ffmpeg made, in ZKAV with the coding byte of their codec; pictures as ffmpeg counts.
Fixture EncodedInZkav(const std::string& codec, const std::string& tag, int w, int h,
                      const std::string& args) {
  const std::string raw = testmedia::EncodedFile(codec, tag, args);
  const auto frames = testmedia::EncodedFrames(codec, tag, args);
  uint32_t seq = 1;
  const auto bytes = testmedia::ZkavStream(frames, codec == "h265" ? 5 : 2, w, h, 25, &seq);
  Fixture f = Counted(testmedia::WrittenFile(tag + ".zkav", bytes),
                      static_cast<int>(frames.size()), 0, frames);
  f.width = w;
  f.height = h;
  f.codec = codec;
  f.rgb_reference = raw;
  return f;
}

Fixture FfmpegFile(const std::string& name, const std::string& args, double psnr = 45) {
  const std::string path = testmedia::MediaFile(name, args);
  Fixture f = Counted(path, path.empty() ? -1 : testmedia::FfprobePictures(path));
  f.psnr = psnr;
  return f;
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
  return Counted(testmedia::WrittenFile("table_damaged.avi", b), shown, kPictures);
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
  return Counted(testmedia::WrittenFile("table_startcode.asf", bytes), kPictures, 0, frames);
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
  return Counted(testmedia::WrittenFile("table_startcode.bin", bytes), kPictures, 0, frames);
}

// The rows below compare every picture; testsrc2 moves enough that a picture decoded from
// wrong references is far below 40 dB.
constexpr int kLong = 100;
std::string Src2(int width = 352, int height = 288, int count = kLong, const char* format = "yuv420p") {
  return "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
         ":rate=25 -frames:v " + std::to_string(count) + " -pix_fmt " + format;
}

// The frames in ZKAV with frames [lost_from, lost_to) missing (their sequence numbers
// skipped, as lost frames leave them); frames marked `as_key` go as key frames too.
std::vector<uint8_t> ZkavWithLoss(const std::vector<CodedFrame>& frames, int lost_from,
                                  int lost_to, const std::set<int>& as_key = {},
                                  int width = 352, int height = 288) {
  std::vector<uint8_t> out;
  uint32_t seq = 1;
  for (size_t i = 0; i < frames.size(); ++i, ++seq) {
    if (int(i) >= lost_from && int(i) < lost_to) continue;
    const bool key = frames[i].key || as_key.count(int(i));
    const auto z = key ? testmedia::ZkavKeyFrame(seq, 2, width, height, 25, frames[i].bytes)
                       : testmedia::ZkavPredictedFrame(seq, frames[i].bytes);
    out.insert(out.end(), z.begin(), z.end());
  }
  return out;
}

Fixture Compared(const std::string& name, const std::vector<uint8_t>& bytes,
                 const std::vector<CodedFrame>& frames, bool h264, int miss_from = 0,
                 int miss_to = 0) {
  Fixture f;
  if (frames.empty()) return f;
  f.path = testmedia::WrittenFile(name, bytes);
  f.reference = testmedia::ReferenceDecode(frames, h264);
  f.miss_from = miss_from;
  f.miss_to = miss_to;
  f.frames = int(frames.size());
  return f;
}

// x264's periodic intra refresh: one IDR, then a refresh column sweeping the picture every
// 25 frames, each sweep starting at a recovery point. A frame after the first recovery
// point is lost; the pictures come back once the next sweep has passed (at most one
// period after its recovery point), whether the device marks recovery points as key
// frames or not.
Fixture IntraRefresh(bool recovery_as_key) {
  const auto frames = testmedia::EncodedFrames(
      "h264", "table_refresh",
      Src2() + " -c:v libx264 -preset veryfast -bf 0 -x264-params intra-refresh=1:keyint=25");
  std::set<int> recovery;
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].recovery) recovery.insert(int(i));
  const int lost = 30;
  const auto next = recovery.upper_bound(lost);
  if (frames.size() != size_t(kLong) || frames[0].key == false || next == recovery.end()) return {};
  return Compared(recovery_as_key ? "table_refresh_key.zkav" : "table_refresh.zkav",
                  ZkavWithLoss(frames, lost, lost + 1, recovery_as_key ? recovery : std::set<int>{}),
                  frames, true, lost, *next + 25);
}

// Open GOPs (x264, 3 B-frames): the device marks every I frame as a key frame. The frames
// from the last P-frame before the second GOP's I frame on are lost, so pictures resume at
// the I frame, and its leading B-frames, which refer to that P-frame, must not be shown.
Fixture OpenGop() {
  const auto frames = testmedia::EncodedFrames(
      "h264", "table_opengop",
      Src2() + " -c:v libx264 -preset veryfast -x264-params open-gop=1:bframes=3:keyint=25");
  int resume = -1;
  for (size_t i = 1; i < frames.size() && resume < 0; ++i)
    if (frames[i].recovery && !frames[i].key) resume = int(i);
  if (resume < 0) return {};
  std::set<int> keys;
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].recovery) keys.insert(int(i));
  // Missing: the lost frames, and the leading pictures of the I frame (in decoding order
  // before the next P frame).
  int lost = 0, leading_end = int(frames.size());
  for (const auto& p : testmedia::ReferenceDecode(frames, true)) {
    if (p.frame < resume && p.type == 'P') lost = std::max(lost, p.frame);
    if (p.frame > resume && p.type == 'P') leading_end = std::min(leading_end, p.frame);
  }
  return Compared("table_opengop.zkav", ZkavWithLoss(frames, lost, resume, keys), frames, true,
                  lost, leading_end);
}

// xvid's packed bitstream: a P-frame and the B-frame before it in one chunk, then a
// not-coded placeholder where the P-frame's own place is.
Fixture XvidPacked() {
  const std::string args = Src2() + " -c:v libxvid -bf 2";
  Fixture f;
  const auto frames = testmedia::EncodedFrames("mpeg4", "table_xvid", args);
  if (frames.empty()) return f;
  f.path = testmedia::MediaFile("table_xvid.m4v", args + " -f m4v");
  f.reference = testmedia::ReferenceDecode(frames, false);
  f.frames = int(frames.size());
  return f;
}

Fixture Refused(const std::string& name, const std::vector<uint8_t>& bytes, const char* text,
                int frames) {
  Fixture f;
  f.frames = frames;
  f.path = testmedia::WrittenFile(name, bytes);
  f.refused = true;
  f.message = text;
  return f;
}

// H.264 of a chroma format or depth the pictures are not shown in, in ZKAV.
std::vector<uint8_t> ZkavOf(const std::vector<CodedFrame>& frames, uint8_t codec_byte) {
  uint32_t seq = 1;
  return testmedia::ZkavStream(frames, codec_byte, 352, 288, 25, &seq);
}

Fixture H264Refused(const char* tag, const char* format, const char* profile, const char* text) {
  const auto frames = testmedia::EncodedFrames(
      "h264", std::string("table_") + tag,
      Src2(352, 288, 25, format) + " -c:v libx264 -preset veryfast -bf 0 -g 25 -profile:v " + profile);
  if (frames.empty()) return {};
  return Refused(std::string("table_") + tag + ".zkav", ZkavOf(frames, 2), text, int(frames.size()));
}


// A device that kept the key frame's header from before a size change: the header says CIF,
// the pictures are larger.
Fixture StaleHeader(int width, int height) {
  const auto frames = testmedia::EncodedFrames(
      "h264", "table_stale_" + std::to_string(width),
      Src2(width, height, 25) + " -c:v libx264 -preset veryfast -bf 0 -g 25");
  if (frames.empty()) return {};
  return Refused("table_stale_" + std::to_string(width) + ".zkav", ZkavWithLoss(frames, 0, 0),
                 "The video resolution shall be equal to or less than CIF.", int(frames.size()));
}

[[maybe_unused]] Fixture Pending(Fixture f, const char* why) {
  f.pending = why;
  return f;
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
    {"IntraRefreshAfterLoss", [] { return IntraRefresh(false); }},
    {"IntraRefreshKeyedAfterLoss", [] { return IntraRefresh(true); }},
    {"OpenGopAfterLoss", OpenGop},
    {"XvidPackedBFrames", XvidPacked},
    {"StaleCifHeaderOverD1", [] { return StaleHeader(704, 576); }},
    {"StaleCifHeaderOver720p", [] { return StaleHeader(1280, 720); }},
    {"H264Yuv444Refused", [] { return H264Refused("444", "yuv444p", "high444", "H.264 4:4:4 pictures are not shown"); }},
    {"H264High10Refused", [] { return H264Refused("high10", "yuv420p10le", "high10", "H.264 10-bit pictures are not shown"); }},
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

// A long group (a key frame every 80 frames) with a frame lost early in it: the picture
// waits 2.6 s for the next key frame.
Fixture FrozenLongGroup() {
  const auto frames = testmedia::H264Frames(352, 288, 25, 110, 80);
  if (frames.size() != 110u) return {};
  Fixture f;
  f.path = testmedia::WrittenFile("table_frozen.zkav", ZkavWithLoss(frames, 15, 16));
  f.frames = 110;
  f.frozen = true;
  return f;
}

// The same streams live: tarvo-devsim sends the file as channel 1, again and again at its
// own pace, and `tarvo-cli watch` shows it.
const Row kLiveRows[] = {
    {"IntraRefreshAfterLoss", [] { return IntraRefresh(false); }},
    {"OpenGopAfterLoss", OpenGop},
    {"XvidPackedBFrames", XvidPacked},
    {"H264Yuv444Refused", [] { return H264Refused("444", "yuv444p", "high444", "H.264 4:4:4 pictures are not shown"); }},
    {"StaleCifHeaderOverD1", [] { return StaleHeader(704, 576); }},
    {"FrozenPictureSaysBuffering", FrozenLongGroup},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class StreamTable : public ::testing::TestWithParam<Row> {};

// Of the whole RGB picture, against the reference converted with the player's own formula.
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

// Binary PPM images one after the other, as `play --pictures` writes them.
std::vector<clitest::Image> ReadPictures(const std::string& path) {
  std::vector<clitest::Image> out;
  const auto b = streamtest::ReadFile(path);
  size_t at = 0;
  while (at < b.size()) {
    int w = 0, h = 0, max = 0, used = 0;
    const std::string head(b.begin() + at, b.begin() + std::min(b.size(), at + 32));
    if (std::sscanf(head.c_str(), "P6\n%d %d\n%d\n%n", &w, &h, &max, &used) != 3 || used == 0) break;
    const size_t n = size_t(w) * h * 3;
    if (at + used + n > b.size()) break;
    clitest::Image image;
    image.width = w;
    image.height = h;
    image.rgb.assign(b.begin() + at + used, b.begin() + at + used + n);
    out.push_back(std::move(image));
    at += used + n;
  }
  return out;
}

// Each picture shown against the reference, in order: a picture matches the first
// reference picture at or after the last match that it equals within 40 dB; the ones
// passed over are missing. Live, the simulator sends the file again and again: a picture
// that matches none ahead starts the next round. Returns, per round, the reference
// pictures missing against the rule (a last round cut short counts up to where it ended).
std::vector<std::vector<int>> MatchRounds(const std::vector<clitest::Image>& shown,
                                          const Fixture& f, bool live) {
  std::vector<std::vector<int>> rounds;
  size_t next = 0;
  std::vector<bool> seen(f.reference.size(), false);
  auto close_round = [&](size_t until) {
    std::vector<int> wrong;
    for (size_t j = 0; j < until; ++j) {
      const int frame = f.reference[j].frame;
      if (!seen[j] && !(frame >= f.miss_from && frame < f.miss_to)) wrong.push_back(frame);
    }
    rounds.push_back(wrong);
  };
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].width, f.reference[0].width) << "picture " << i;
    EXPECT_EQ(shown[i].height, f.reference[0].height) << "picture " << i;
    if (shown[i].width != f.reference[0].width || shown[i].height != f.reference[0].height) return {};
    double best = 0;
    size_t j = next;
    for (int pass = 0; pass < (live ? 2 : 1); ++pass) {
      for (j = pass ? 0 : next; j < f.reference.size(); ++j) {
        const double psnr = Psnr(shown[i], f.reference[j]);
        best = std::max(best, psnr);
        if (psnr >= 40) break;
      }
      if (j < f.reference.size()) break;
    }
    EXPECT_LT(j, f.reference.size()) << "picture " << i << " of " << shown.size()
                                     << " is like no picture of the stream after picture "
                                     << next << " (best " << best << " dB)";
    if (j >= f.reference.size()) return {};
    if (j < next) {
      close_round(f.reference.size());
      seen.assign(f.reference.size(), false);
    }
    seen[j] = true;
    next = j + 1;
  }
  close_round(live ? next : f.reference.size());
  return rounds;
}

void ExpectSameAsReference(const std::vector<clitest::Image>& shown, const Fixture& f) {
  const auto rounds = MatchRounds(shown, f, false);
  ASSERT_EQ(rounds.size(), 1u);
  for (int frame : rounds[0])
    ADD_FAILURE() << "the picture of frame " << frame << " is missing; only those of frames "
                  << f.miss_from << " to " << f.miss_to << " may be";
  if (f.miss_to > f.miss_from) {
    EXPECT_LT(shown.size(), f.reference.size()) << "the lost frame left no trace";
  }
}

TEST_P(StreamTable, PlaysEveryPicture) {
  const Fixture f = GetParam().make();
  if (f.pending) GTEST_SKIP() << f.pending;
  ASSERT_FALSE(f.path.empty()) << "ffmpeg could not make the file";
  const std::string png = f.path + ".png";
  const std::string ppm = f.path + ".ppm";
  std::remove(png.c_str());
  std::remove(ppm.c_str());
  const bool compare = !f.reference.empty();
  std::vector<std::string> args = {kCli, "play", f.path, "--snapshot", png};
  args.insert(args.end(), f.options.begin(), f.options.end());
  if (compare) args.insert(args.end(), {"--pictures", ppm});
  const auto r = clitest::Run(args, {}, 60000);
  if (f.refused) {
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(f.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pictures:"), std::string::npos) << r.out;
    // A reason of the decoder's is told on standard error too, once.
    if (f.message != "The video resolution shall be equal to or less than CIF.") {
      const size_t at = r.err.find(f.message);
      EXPECT_NE(at, std::string::npos) << r.err;
      if (at != std::string::npos) {
        EXPECT_EQ(r.err.find(f.message, at + 1), std::string::npos) << r.err;
      }
    }
    return;
  }
  if (compare) {
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto shown = ReadPictures(ppm);
    std::remove(ppm.c_str());
    ASSERT_FALSE(shown.empty());
    ExpectSameAsReference(shown, f);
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

class LiveTable : public ::testing::TestWithParam<Row> {};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Two and a half rounds of the file: on a loaded machine one round may lose pictures to a
// late player's skip, never a picture shown wrong; at least one whole round is right.
TEST_P(LiveTable, WatchShowsWhatPlayShows) {
  const Fixture f = GetParam().make();
  ASSERT_FALSE(f.path.empty()) << "ffmpeg could not make the file";
  ASSERT_GT(f.frames, 0);
  const double seconds = f.frames / 25.0;
  const auto size = streamtest::ReadFile(f.path).size();
  const long rate = static_cast<long>(size / seconds) + 1;
  devsim_test::DevsimProcess sim({"--source", "1:" + f.path, "--source-rate", std::to_string(rate)});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const std::string ppm = f.path + ".live.ppm";
  std::remove(ppm.c_str());
  const int watch = static_cast<int>(std::ceil(seconds * 2.5)) + 2;
  std::vector<std::string> args = {kCli, "watch", "--host", "127.0.0.1", "--port",
                                   std::to_string(sim.Port()), "--user", "admin", "--channel", "1",
                                   "--seconds", std::to_string(watch)};
  if (!f.reference.empty()) args.insert(args.end(), {"--pictures", ppm});
  const auto r = clitest::Run(args, {"TARVO_PASSWORD=pelvo"}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = Lines(r.out);
  const std::regex rate_line(R"(^[0-9]+Kbps--[0-9]+F/s$)");
  if (f.refused) {
    // The status line says it every second once it is known, and never shows a rate.
    int said = 0;
    for (const auto& l : lines) {
      said += l == f.message;
      EXPECT_FALSE(std::regex_match(l, rate_line)) << r.out;
    }
    EXPECT_GE(said, watch / 2) << r.out;
    if (f.message != "The video resolution shall be equal to or less than CIF.") {
      const size_t at = r.err.find(f.message);
      EXPECT_NE(at, std::string::npos) << r.err;
      if (at != std::string::npos) {
        EXPECT_EQ(r.err.find(f.message, at + 1), std::string::npos) << "said once: " << r.err;
      }
    }
    return;
  }
  if (f.frozen) {
    // Pictures, then the wait for the key frame said as such, then pictures again.
    int step = 0;
    for (const auto& l : lines) {
      if (step != 1 && std::regex_match(l, rate_line)) step = step == 0 ? 1 : 3;
      else if (step == 1 && l == "Buffering now...") step = 2;
      else if (step == 2 && std::regex_match(l, rate_line)) step = 3;
      if (step == 3) break;
    }
    EXPECT_EQ(step, 3) << r.out;
    return;
  }
  const auto shown = ReadPictures(ppm);
  std::remove(ppm.c_str());
  ASSERT_FALSE(shown.empty()) << r.out;
  const auto rounds = MatchRounds(shown, f, true);
  ASSERT_GE(rounds.size(), 2u) << "not one whole round was shown: " << r.out;
  size_t right = 0;
  for (size_t i = 0; i + 1 < rounds.size(); ++i) right += rounds[i].empty();
  EXPECT_GE(right, 1u) << "in no whole round were all pictures there but the lost ones";
}

INSTANTIATE_TEST_SUITE_P(Files, StreamTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Sizes, StreamTable, ::testing::ValuesIn(kBigRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Watch, LiveTable, ::testing::ValuesIn(kLiveRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
