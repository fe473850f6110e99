// What the simulator writes, read back by the test's own reader and decoded by libavcodec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/devsim/StreamReader.h"
#include "tools/devsim/Audio.h"
#include "tools/devsim/Container.h"
#include "tools/devsim/Content.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/Video.h"

namespace devsim {
namespace {

using devsim_test::ReadUnit;

TEST(DevsimContainer, PackedDateTime) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 21;
  t.tm_hour = 9;
  t.tm_min = 13;
  t.tm_sec = 5;
  // From bit 0 up: second, minute, hour, day, month, year. The month becomes 1-based, so tm_mon 11
  // packs as 12, and the year counts from 2000, so tm_year 126 packs as 26.
  EXPECT_EQ(PackDateTime(t), 5u | 13u << 6 | 9u << 12 | 21u << 17 | 12u << 22 | 26u << 26);
}

TEST(DevsimContainer, ZkavFramesByteForByte) {
  const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
  VideoUnit key{payload, 3, true, VideoCodec::kH264, 352, 288, 25};
  std::vector<uint8_t> out;
  WriteZkavVideo(&out, key, 7, 0x01020304);
  // 43 is the full size: 24 header bytes, 8 of extension, 3 of payload and 8 closing bytes, the
  // last four of which repeat the length. The time 0x01020304 appears low byte first, and 352x288
  // is stored as 44 and 36.
  std::vector<uint8_t> expect = {'Z', 'K', 'A',  'V',  0xFD, 0, 0, 0, 7, 0,    0, 0,  43, 0,    0,
                                 0,   4,   3,    2,    1,    0, 0, 8, 0, 0x80, 0, 44, 36, 0x81, 0,
                                 2,   25,  0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 43,   0, 0,  0};
  uint8_t sum = 0;
  // The table leaves byte 23 at zero; the checksum is worked out here from the expected bytes, not
  // taken from the writer's output.
  for (int i = 0; i < 23; ++i) sum = uint8_t(sum + expect[size_t(i)]);
  expect[23] = sum;
  EXPECT_EQ(out, expect);

  // Sizes that are not in eighths take the 8-byte size item; MPEG-4 is codec byte 1.
  out.clear();
  // 1922 / 8 is 240.25, so the short item cannot hold it. In the long one 1922 is 0x0782, written
  // 82 07, and 1082 is 0x043A, written 3A 04.
  VideoUnit odd{payload, 3, true, VideoCodec::kMpeg4, 1922, 1082, 30};
  WriteZkavVideo(&out, odd, 1, 0);
  // Fatal on a mismatch, because the iterators below rely on a 12-byte extension being there.
  ASSERT_EQ(out[22], 12);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 24, out.begin() + 36),
            (std::vector<uint8_t>{0x82, 0, 0, 0, 0x82, 0x07, 0x3A, 0x04, 0x81, 0, 1, 30}));

  // Predicted frames carry no extension; audio carries channels, codec and rate code.
  out.clear();
  VideoUnit p{payload, 3, false, VideoCodec::kH264, 352, 288, 25};
  WriteZkavVideo(&out, p, 8, 0);
  EXPECT_EQ(out[4], 0xFC);
  EXPECT_EQ(out[22], 0);
  // 24 header bytes + 3 of payload + 8 closing bytes.
  EXPECT_EQ(out.size(), 35u);
  out.clear();
  WriteZkavAudio(&out, payload, 3, 22, 1, 0);
  EXPECT_EQ(out[4], 0xF0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 24, out.begin() + 28),
            (std::vector<uint8_t>{0x83, 1, 22, 2}));
}

TEST(DevsimContainer, StartCodeUnitsByteForByte) {
  const uint8_t payload[2] = {0x11, 0x22};
  std::vector<uint8_t> out;
  WriteStartCodeVideo(&out, VideoUnit{payload, 2, true, VideoCodec::kH264, 704, 576, 25}, 9,
                      0x0A0B0C0D);
  // The key header is 16 bytes: rate 25, then 704 / 8 = 88 and 576 / 8 = 72, the time low byte
  // first, a 3-byte length of 2 and the counter 9.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 1, 0xFD, 0, 25, 88, 72, 0x0D, 0x0C, 0x0B, 0x0A, 2, 0,
                                       0, 9, 0x11, 0x22}));
  out.clear();
  WriteStartCodeVideo(&out, VideoUnit{payload, 2, true, VideoCodec::kMpeg4, 352, 288, 12}, 1, 0);
  EXPECT_EQ(out[3], 0xFB);
  out.clear();
  // 255 is the largest counter that fits the single byte. A predicted unit has only an 8-byte
  // header, with neither size nor time.
  WriteStartCodeVideo(&out, VideoUnit{payload, 2, false, VideoCodec::kMpeg4, 352, 288, 12}, 255, 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 1, 0xFA, 2, 0, 0, 255, 0x11, 0x22}));
  out.clear();
  WriteStartCodeAudio(&out, payload, 2, 14);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 1, 0xF0, 14, 2, 2, 0, 0x11, 0x22}));
}

// Reference expansions, written from the G.711 tables independently of the encoder.
int AlawToLinear(uint8_t a) {
  // Undoes the inversion of alternate bits that A-law applies. 0xD5 becomes 0x80, a positive zero
  // code that expands to 8, and 0xAA becomes 0xFF, which expands to (240 + 264) << 6 = 32256.
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return (a & 0x80) ? t : -t;
}

int UlawToLinear(uint8_t u) {
  // Mu-law is sent with all bits inverted, so after this a set top bit means negative. 0xFF
  // becomes 0 and expands to 0x84 - 0x84 = 0; 0x80 becomes 0x7F and expands to (252 << 7) - 132 =
  // 32124.
  u = uint8_t(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return (u & 0x80) ? (0x84 - t) : (t - 0x84);
}

TEST(DevsimAudio, G711AgainstReferenceExpansion) {
  EXPECT_EQ(LinearToAlaw(0), 0xD5);
  EXPECT_EQ(LinearToAlaw(32767), 0xAA);
  EXPECT_EQ(LinearToAlaw(-32768), 0x2A);
  EXPECT_EQ(LinearToUlaw(0), 0xFF);
  EXPECT_EQ(LinearToUlaw(32767), 0x80);
  EXPECT_EQ(LinearToUlaw(-32768), 0x00);
  EXPECT_EQ(LinearToPcm8(0), 128);
  EXPECT_EQ(LinearToPcm8(-32768), 0);
  // Companding error stays within half a step of the segment the value falls in.
  for (int s = -32768; s <= 32767; s += 7) {
    // Steps grow with the level, so the allowance does too: 16 near silence, 1008 at 16000.
    const double tolerance = std::max(16.0, std::abs(s) / 16.0 + 8);
    EXPECT_NEAR(AlawToLinear(LinearToAlaw(int16_t(s))), s, tolerance) << s;
    EXPECT_NEAR(UlawToLinear(LinearToUlaw(int16_t(s))), s, tolerance + 64) << s;
  }
}

Config Parse(std::vector<std::string> args) {
  Config config;
  std::string error;
  // Non-fatal, since gtest's ASSERT macros need a function that returns void. After a failure the
  // caller still gets the config as far as it was filled.
  EXPECT_TRUE(ParseOptions(args, &config, &error)) << error;
  return config;
}

// One parameter set: the options to parse and what the stream must then show. With h264 and h265
// both false the video is expected to be MPEG-4; h265 comes last so that rows can leave it out.
struct FeedCase {
  const char* name;
  std::vector<std::string> args;
  bool h264;
  bool zkav;
  int fps;
  uint8_t audio;  // codec number, 0 for none
  bool h265 = false;
};

// gtest finds this by argument lookup and prints the case name in place of the struct's raw bytes.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class DevsimFeed : public ::testing::TestWithParam<FeedCase> {};

// Two passes through the loop: every unit is well formed, video numbering runs on across
// the loop's end, audio counts on its own, and every picture decodes and moves.
TEST_P(DevsimFeed, TwoLoopsReadBackAndDecode) {
  const FeedCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.end(),
              {"--size", "176x144", "--gop", "10", "--cache", TARVO_BINARY_DIR "/devsim-cache"});
  Config config = Parse(args);
  ContentLibrary library;
  std::string error;
  ASSERT_TRUE(library.Prepare(config, &error)) << error;
  const ChannelContent* content = library.Get(0);
  ASSERT_NE(content, nullptr);
  const size_t loop = content->video->frames.size();
  // The key-frame check below runs one index across both passes. With 95 pictures, say, the second
  // pass would open at index 95 and break the every-tenth rule.
  ASSERT_EQ(loop % 10, 0u);

  ChannelFeed feed(content, 1000);
  std::vector<uint8_t> bytes;
  size_t video = 0;
  int64_t last_due = 0;
  while (video < 2 * loop + 1) {
    // Read before Produce, which moves the feed on to its next unit. Audio and video come
    // interleaved, so due times may repeat but must not go back.
    int64_t due = feed.next_due();
    EXPECT_GE(due, last_due);
    last_due = due;
    if (feed.Produce(&bytes).video) ++video;
  }
  // The last video frame opens the third pass: a key frame, 2 loops of pictures in.
  EXPECT_NEAR(double(last_due - 1000), 2.0 * loop * 1000 / c.fps, 1.0);

  std::vector<ReadUnit> units;
  size_t consumed = 0;
  ASSERT_TRUE(c.zkav ? devsim_test::ReadZkav(bytes, &units, &consumed, &error)
                     : devsim_test::ReadStartCode(bytes, &units, &consumed, &error))
      << error;
  // The readers accept a partial unit at the end, so only this shows that nothing was left over.
  EXPECT_EQ(consumed, bytes.size());
  uint32_t next_video = 1, next_audio = 1;
  size_t index = 0, audio = 0;
  for (const auto& u : units) {
    if (u.kind == ReadUnit::kAudio) {
      ++audio;
      EXPECT_EQ(u.audio_codec, c.audio);
      EXPECT_EQ(u.rate_code, 2);
      // 320 bytes 25 times a second make 8000 bytes a second, which agrees with the block count
      // expected below.
      EXPECT_EQ(u.payload.size(), 320u);
      // Start-code audio has no counter in its header, so there is nothing to compare for that
      // format.
      if (c.zkav) {
        EXPECT_EQ(u.sequence, next_audio++);
      }
      continue;
    }
    ASSERT_NE(u.kind, ReadUnit::kOther);
    // The start-code counter is one byte: picture 256 reads as 0 and 257 as 1.
    EXPECT_EQ(u.sequence, c.zkav ? next_video : (next_video & 0xFF));
    ++next_video;
    EXPECT_EQ(u.kind == ReadUnit::kKey, index % 10 == 0) << index;
    if (u.kind == ReadUnit::kKey) {
      EXPECT_EQ(u.width, 176);
      EXPECT_EQ(u.height, 144);
      EXPECT_EQ(u.fps, c.fps);
      // The same codec has different numbers in the two formats: H.264 is 2 in ZKAV and 4 in the
      // start-code reader, while MPEG-4 is 1 in both.
      EXPECT_EQ(u.codec, c.h265 ? 5 : c.zkav ? (c.h264 ? 2 : 1) : (c.h264 ? 4 : 1));
    }
    ++index;
  }
  EXPECT_EQ(index, 2 * loop + 1);
  if (c.audio) {
    // Seconds of video times 25 blocks; the margin of 2 covers blocks that fall around the
    // cut-off.
    EXPECT_NEAR(double(audio), 2.0 * loop / c.fps * 25, 2.0);
  } else {
    EXPECT_EQ(audio, 0u);
  }

  auto decoded = devsim_test::DecodeVideo(units, c.h264, c.h265);
  EXPECT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.pictures, int(2 * loop + 1));
  EXPECT_EQ(decoded.width, 176);
  EXPECT_EQ(decoded.height, 144);
  // Allows two pictures that equal the one before them; a frozen picture would fall far short.
  EXPECT_GE(decoded.distinct, decoded.pictures - 2);

  // A reader that starts at a later key frame (a stream resumed mid-loop) decodes too:
  // every key frame carries its own parameter sets or headers.
  std::vector<ReadUnit> later;
  int keys = 0;
  for (const auto& u : units) {
    if (u.kind == ReadUnit::kKey) ++keys;
    // Drops everything before the second key frame, which is the first group of ten pictures,
    // hence the 10 taken off the count below. Audio that slips in is skipped by DecodeVideo.
    if (keys >= 2) later.push_back(u);
  }
  decoded = devsim_test::DecodeVideo(later, c.h264, c.h265);
  EXPECT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.pictures, int(2 * loop + 1 - 10));
}

// The first row passes no options of its own, so it also pins the defaults for codec, format, rate
// and audio. Names become part of the test names, so they must be unique and purely alphanumeric.
// The channel in --per-channel counts from 1, while library.Get counts from 0.
INSTANTIATE_TEST_SUITE_P(
    Settings, DevsimFeed,
    ::testing::Values(
        FeedCase{"H264Zkav", {}, true, true, 25, 14},
        FeedCase{"Mpeg4ZkavUlaw", {"--codec", "mpeg4", "--audio", "ulaw"}, false, true, 25, 22},
        FeedCase{"H265Zkav", {"--codec", "h265"}, false, true, 25, 14, true},
        FeedCase{"H264StartCodePcm",
                 {"--format", "startcode", "--audio", "pcm8", "--fps", "15"},
                 true,
                 false,
                 15,
                 7},
        FeedCase{"Mpeg4StartCodeSilent",
                 {"--per-channel", "1:codec=mpeg4,format=startcode,audio=none"},
                 false,
                 false,
                 25,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The sync content: every 2 s a white picture and the start of a 1 kHz beep carry the same
// capture time; between beeps the sound is silent.
TEST(DevsimSync, WhitePictureAndBeepShareTheirCaptureTime) {
  Config config = Parse({"--sound", "sync", "--audio", "pcm8", "--size", "176x144", "--cache",
                         TARVO_BINARY_DIR "/devsim-cache"});
  ContentLibrary library;
  std::string error;
  ASSERT_TRUE(library.Prepare(config, &error)) << error;
  const ChannelContent* content = library.Get(0);
  ASSERT_NE(content, nullptr);
  ChannelFeed feed(content, 1000);
  std::vector<int64_t> video_marks, audio_marks;
  size_t loud_blocks = 0, blocks = 0;
  std::vector<uint8_t> video_bytes;
  // 201 pictures at 40 ms apart run from 1000 to 9000 ms, so the last one is itself due to be
  // white.
  for (int video = 0; video < 2 * 100 + 1;) {
    // A fresh buffer for each unit lets audio be parsed alone, while the video is gathered for one
    // decode at the end.
    std::vector<uint8_t> bytes;
    const Unit u = feed.Produce(&bytes);
    if (u.video) {
      ++video;
      if (u.mark) video_marks.push_back(u.due_ms);
      video_bytes.insert(video_bytes.end(), bytes.begin(), bytes.end());
      continue;
    }
    std::vector<ReadUnit> units;
    size_t consumed = 0;
    ASSERT_TRUE(devsim_test::ReadZkav(bytes, &units, &consumed, &error)) << error;
    ASSERT_EQ(units.size(), 1u);
    int crossings = 0, peak = 0;
    const auto& p = units[0].payload;
    for (size_t i = 0; i < p.size(); ++i) {
      // 8-bit PCM is centred on 128, so the peak is the distance from there. A tone crosses the
      // centre twice a cycle: 40 cycles in a block make 80 crossings, and one may be lost at an
      // edge.
      peak = std::max(peak, std::abs(int(p[i]) - 128));
      if (i && (p[i - 1] < 128) != (p[i] < 128)) ++crossings;
    }
    ++blocks;
    if (peak > 8) {
      ++loud_blocks;
      EXPECT_TRUE(u.mark) << u.due_ms;
      EXPECT_NEAR(crossings, 80, 2);  // 1 kHz over 40 ms
    }
    if (u.mark) audio_marks.push_back(u.due_ms);
  }
  EXPECT_EQ(video_marks, (std::vector<int64_t>{1000, 3000, 5000, 7000, 9000}));
  // Four and not five: the loop ends at the picture due at 9000, possibly before the audio block
  // of the same time is produced.
  ASSERT_GE(audio_marks.size(), 4u);
  for (size_t i = 0; i < audio_marks.size(); ++i) EXPECT_EQ(audio_marks[i], video_marks[i]);
  // Each loud block was checked to be marked, so equal counts also mean that no marked block is
  // silent.
  EXPECT_EQ(loud_blocks, audio_marks.size());
  // 8 seconds at 25 blocks a second give about 200.
  EXPECT_GT(blocks, 190u);

  // A marked picture decodes white all over; the others carry the pattern.
  std::vector<ReadUnit> units;
  size_t consumed = 0;
  ASSERT_TRUE(devsim_test::ReadZkav(video_bytes, &units, &consumed, &error)) << error;
  const auto decoded = devsim_test::DecodeVideo(units, true);
  ASSERT_EQ(decoded.darkest.size(), 201u) << decoded.error;
  for (size_t i = 0; i < decoded.darkest.size(); ++i) {
    // 50 pictures at 25 fps are the 2 s period. A lowest luma above 200 rules out a dark spot
    // anywhere in a white picture, while a pattern needs just one pixel below 100.
    if (i % 50 == 0) EXPECT_GT(decoded.darkest[i], 200) << i;
    else EXPECT_LT(decoded.darkest[i], 100) << i;
  }
}

TEST(DevsimOptions, PerChannelOverridesAndErrors) {
  Config config =
      Parse({"--channels", "3", "--fps", "10", "--per-channel", "2:codec=mpeg4,fps=15,audio=ulaw",
             "--per-channel", "3:format=startcode,size=704x576,bitrate=512k"});
  ASSERT_EQ(config.channel.size(), 3u);
  // Channel 1 has no override and keeps the global rate; channel 2 replaces it with 15.
  EXPECT_EQ(config.channel[0].fps, 10);
  EXPECT_EQ(config.channel[1].codec, VideoCodec::kMpeg4);
  EXPECT_EQ(config.channel[1].fps, 15);
  EXPECT_EQ(config.channel[1].audio, AudioCodec::kUlaw);
  EXPECT_EQ(config.channel[2].format, StreamFormat::kStartCode);
  EXPECT_EQ(config.channel[2].width, 704);
  // The k suffix means 1000, not 1024.
  EXPECT_EQ(config.channel[2].bitrate, 512000);
  // No --user was passed, so this is the default account.
  ASSERT_EQ(config.accounts.size(), 1u);
  EXPECT_EQ(config.accounts[0].user, "admin");
  EXPECT_EQ(config.accounts[0].password, "pelvo");

  // Among these are a channel number beyond the count, an option with no value, a byte value of
  // 0x100, and a start-code rate of 50, which the five bits read by ReadStartCode could not hold.
  const std::vector<std::vector<std::string>> bad = {
      {"--channels", "0"},
      {"--per-channel", "5:fps=10"},
      {"--per-channel", "1:fps"},
      {"--per-channel", "1:colour=red"},
      {"--fps", "0"},
      {"--size", "351x288"},
      {"--format", "startcode", "--fps", "50"},
      {"--format", "startcode", "--codec", "h265"},
      {"--codec", "h266"},
      {"--chunk", "100:50"},
      {"--chunk", "1:40000"},
      {"--garbage-rate", "1.5"},
      {"--port"},
      {"--reply-byte", "8=1"},
      {"--reply-byte", "1=0x100"},
      {"--bogus", "1"},
      {"--inject", "sideways:unknown:1"},
      {"--inject", "media:huge:1"},
      {"--inject", "control:unknown"},
  };
  for (const auto& args : bad) {
    // Fresh for each row, so a message left by the row before cannot satisfy the check for a
    // non-empty error.
    Config c;
    std::string error;
    EXPECT_FALSE(ParseOptions(args, &c, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
  Config c;
  std::string error;
  EXPECT_FALSE(ParseOptions({"--user", "s3cr3t-no-colon"}, &c, &error));
  // The rejected value may contain a password, so the message must not repeat it.
  EXPECT_EQ(error.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace devsim
