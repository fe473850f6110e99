// The recorder against a recorder channel's stream made here with the simulator's own
// writers: the file holds every picture from the key frame on, with the stream's length
// and the sound in step; a channel's history starts it at the last key frame; a lost
// stream is a gap, told as paused and resumed; segments, the cap, refused names, and a
// recording with nothing in it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "session/RecordFiles.h"
#include "session/Recorder.h"
#include "session/StreamHistory.h"
#include "tests/support/MediaTools.h"
#include "tests/support/WaitFor.h"
#include "tools/devsim/Audio.h"
#include "tools/devsim/Container.h"
#include "voxdec/Voxdec.h"

using session::Recorder;
using session::RecordFormat;
using session::RecordOptions;

namespace {

// Folders of this run, removed at its end.
std::string TempDir() {
  static std::vector<std::string> made;
  char tmpl[] = "/tmp/tarvo-rec-XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) return "/tmp";
  if (made.empty())
    std::atexit([] {
      std::error_code ignored;
      for (const auto& dir : made) std::filesystem::remove_all(dir, ignored);
    });
  made.push_back(d);
  return d;
}

bool Exists(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  for (int i = 0; i < 1; ++i) {
    FILE* ls = popen(("ls -1 '" + dir + "'").c_str(), "r");
    char line[512];
    while (ls && fgets(line, sizeof line, ls)) {
      std::string s = line;
      if (!s.empty() && s.back() == '\n') s.pop_back();
      out.push_back(s);
    }
    if (ls) pclose(ls);
  }
  return out;
}

struct StreamSpec {
  const char* encoder = "libx264";
  devsim::VideoCodec codec = devsim::VideoCodec::kH264;
  devsim::AudioCodec audio = devsim::AudioCodec::kAlaw;
  int fps = 25;
  int gop = 25;
  double seconds = 4;
  int width = 176, height = 144;
  int mark_every = 0;  // pictures; the sound beeps at the same times
  std::time_t start = 1700000000;
  // Capture time jumps forward this much after picture jump_at (a lost stretch).
  int jump_at = -1, jump_seconds = 0;
  int audio_number = -1;  // the sound's codec number in the stream, when not the usual one
};

// The stream a recorder channel sends: pictures and 40 ms sound packets in time order,
// a picture first where both are due at once, as the simulator sends them.
struct Made {
  std::vector<uint8_t> bytes;
  std::vector<size_t> picture_starts, picture_ends;  // each picture's frame in bytes
  int pictures = 0;
};

Made MakeStream(const StreamSpec& s) {
  Made m;
  const int n = int(s.seconds * s.fps);
  const auto frames = mediatest::EncodeVideo(s.encoder, s.width, s.height, n, s.gop, s.fps, s.mark_every);
  std::vector<int16_t> pcm;
  std::vector<uint8_t> sound;
  const int samples = int(s.seconds * 8000);
  if (s.audio != devsim::AudioCodec::kNone) {
    pcm = devsim::MakeSound(s.mark_every ? devsim::Sound::kSync : devsim::Sound::kTone, 0, samples,
                            s.mark_every ? s.mark_every * 8000 / s.fps : 0);
    sound = devsim::EncodeAudio(s.audio, pcm);
  }
  int v = 0, a = 0;
  uint32_t vseq = 1, aseq = 1;
  const int blocks = int(sound.size() / 320);
  while (v < int(frames.size()) || a < blocks) {
    const int64_t vdue = int64_t(v) * 1000 / s.fps;
    const int64_t adue = int64_t(a) * 40;
    const bool audio_first = a < blocks && (v >= int(frames.size()) || adue < vdue);
    const int64_t due = audio_first ? adue : vdue;
    std::time_t when = s.start + due / 1000;
    if (s.jump_at >= 0 && (audio_first ? due > int64_t(s.jump_at) * 1000 / s.fps : v > s.jump_at))
      when += s.jump_seconds;
    std::tm tm{};
    gmtime_r(&when, &tm);
    const uint32_t dt = devsim::PackDateTime(tm);
    if (audio_first) {
      devsim::WriteZkavAudio(&m.bytes, sound.data() + size_t(a) * 320, 320,
                             s.audio_number >= 0 ? uint8_t(s.audio_number) : devsim::AudioCodecNumber(s.audio),
                             aseq++, dt);
      ++a;
    } else {
      devsim::VideoUnit u;
      u.data = frames[size_t(v)].data.data();
      u.size = frames[size_t(v)].data.size();
      u.key = frames[size_t(v)].key;
      u.codec = s.codec;
      u.width = s.width;
      u.height = s.height;
      u.fps = s.fps;
      m.picture_starts.push_back(m.bytes.size());
      devsim::WriteZkavVideo(&m.bytes, u, vseq++, dt);
      m.picture_ends.push_back(m.bytes.size());
      ++v;
    }
  }
  m.pictures = int(frames.size());
  return m;
}

// Hands the bytes over in pieces of random sizes, as the network does.
void Feed(Recorder& r, const std::vector<uint8_t>& b, size_t from = 0, size_t to = SIZE_MAX) {
  std::mt19937 rng(7);
  to = std::min(to, b.size());
  for (size_t i = from; i < to;) {
    const size_t n = std::min<size_t>(to - i, 1 + rng() % 6000);
    r.OnStreamBytes(b.data() + i, uint32_t(n));
    i += n;
  }
}

RecordOptions OneFile(const std::string& path) {
  RecordOptions o;
  o.path = path;
  return o;
}

struct Row {
  const char* name;
  const char* encoder;
  devsim::VideoCodec codec;
  devsim::AudioCodec audio;
  int fps;
  const char* video_name;
  const char* audio_name;
  int audio_number = -1;
};

class RecorderRows : public ::testing::TestWithParam<Row> {};

// Every picture from the first key frame on is in the file, every one decodes, the length
// is the stream's within 2 %, and the white pictures and the beeps are within 40 ms.
TEST_P(RecorderRows, RecordsTheChannelWholeTimedAndInStep) {
  const Row& row = GetParam();
  StreamSpec s;
  s.encoder = row.encoder;
  s.codec = row.codec;
  s.audio = row.audio;
  s.fps = row.fps;
  s.gop = row.fps;
  s.seconds = 6;
  s.mark_every = 2 * row.fps;
  s.audio_number = row.audio_number;
  const Made m = MakeStream(s);
  const std::string dir = TempDir();
  const std::string path = dir + "/rec.mkv";
  Recorder rec(OneFile(path));
  std::string error;
  ASSERT_TRUE(rec.Start(&error)) << error;
  Feed(rec, m.bytes);
  const Recorder::Status st = rec.Stop();
  EXPECT_EQ(st.state, Recorder::State::kStopped);
  EXPECT_EQ(st.text, "");
  EXPECT_EQ(st.pictures, uint64_t(m.pictures));

  const auto r = mediatest::Probe(path, true);
  ASSERT_TRUE(r.opened) << r.error;
  const auto* v = r.Find("video");
  const auto* a = r.Find("audio");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(v->codec, row.video_name);
  EXPECT_EQ(a->codec, row.audio_name);
  EXPECT_EQ(v->packets, m.pictures);
  EXPECT_EQ(v->decoded, m.pictures);
  EXPECT_EQ(v->errors, 0);
  EXPECT_EQ(a->errors, 0);
  EXPECT_EQ(a->packets, int(s.seconds * 25));
  EXPECT_NEAR(r.duration, s.seconds, s.seconds * 0.02);
  ASSERT_EQ(v->marks.size(), 3u);
  ASSERT_EQ(a->marks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(v->marks[i], 2.0 * double(i), 0.001);
    EXPECT_NEAR(a->marks[i], v->marks[i], 0.040) << "mark " << i;
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, RecorderRows,
    ::testing::Values(Row{"h264_alaw", "libx264", devsim::VideoCodec::kH264, devsim::AudioCodec::kAlaw, 25, "h264", "pcm_alaw"},
                      Row{"mpeg4_ulaw_15fps", "mpeg4", devsim::VideoCodec::kMpeg4, devsim::AudioCodec::kUlaw, 15, "mpeg4", "pcm_mulaw"},
                      Row{"h264_pcm8", "libx264", devsim::VideoCodec::kH264, devsim::AudioCodec::kPcm8, 25, "h264", "pcm_u8"},
                      // Some recorders number u-law 10; the stream parser hands it on as 22.
                      Row{"h264_ulaw_as_10", "libx264", devsim::VideoCodec::kH264, devsim::AudioCodec::kUlaw, 25, "h264", "pcm_mulaw", 10}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The channel's history goes first: the file starts at the last key frame in it, not at
// the first, and not at the next one after the recording began.
TEST(Recorder, StartsAtTheLastKeyFrameOfTheHistory) {
  StreamSpec s;
  s.seconds = 4;  // key frames at pictures 0, 25, 50, 75
  const Made m = MakeStream(s);
  const std::string path = TempDir() + "/history.mkv";
  Recorder rec(OneFile(path));
  ASSERT_TRUE(rec.Start(nullptr));
  // R pressed while picture 60 was shown: the history ends there.
  const size_t cut = m.picture_ends[60];
  rec.OnHistory(m.bytes.data(), uint32_t(cut));
  Feed(rec, m.bytes, cut);
  const auto st = rec.Stop();
  EXPECT_EQ(st.pictures, uint64_t(m.pictures - 50));
  const auto r = mediatest::Probe(path);
  ASSERT_NE(r.Find("video"), nullptr);
  EXPECT_EQ(r.Find("video")->packets, m.pictures - 50);
  EXPECT_TRUE(r.Find("video")->first_key);
  EXPECT_EQ(r.Find("video")->errors, 0);
}

// A lost stream and its return: paused, then resumed; the file goes on with the time
// lost in it (the capture time says 5 s went by), and nothing fails to decode.
TEST(Recorder, LostStreamIsAGapInTheSameFile) {
  StreamSpec s;
  s.seconds = 4;
  s.jump_at = 49;  // pictures 50.. are captured 5 s later
  s.jump_seconds = 5;
  const Made m = MakeStream(s);
  const std::string path = TempDir() + "/gap.mkv";
  Recorder rec(OneFile(path));
  ASSERT_TRUE(rec.Start(nullptr));
  // The stream breaks in the middle of picture 40 and comes back at the key frame 50.
  Feed(rec, m.bytes, 0, m.picture_ends[40] - 100);
  rec.OnStreamLost();
  testsupport::WaitFor([&] { return rec.GetStatus().state == Recorder::State::kPaused; }, 2000, 10);
  EXPECT_EQ(rec.GetStatus().text, session::kTextRecordPaused);
  Feed(rec, m.bytes, m.picture_ends[49]);
  testsupport::WaitFor([&] { return rec.GetStatus().text == session::kTextRecordResumed; }, 2000, 10);
  EXPECT_EQ(rec.GetStatus().text, session::kTextRecordResumed);
  EXPECT_EQ(rec.GetStatus().state, Recorder::State::kRecording);
  rec.Stop();
  const auto r = mediatest::Probe(path);
  const auto* v = r.Find("video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->packets, 40 + 50);
  EXPECT_EQ(v->decoded, v->packets);
  EXPECT_EQ(v->errors, 0);
  // 4 s of pictures, of which 0.4 s lost, plus the 5 s the capture time skipped.
  EXPECT_NEAR(r.duration, 4.0 + 5.0, 1.0);
  EXPECT_GT(r.duration, 8.0);
}

// Segments: a new file at the first key frame after each period, named after the device,
// the channel and the time; every file starts with a key frame and plays alone.
TEST(Recorder, SegmentsAtKeyFramesNamedSafely) {
  StreamSpec s;
  s.seconds = 5;  // key frames every second
  const Made m = MakeStream(s);
  const std::string dir = TempDir();
  RecordOptions o;
  o.folder = dir;
  o.device = "cam/../x y";
  o.channel = 3;
  o.segment_seconds = 2;
  std::atomic<std::time_t> clock{1700000000};
  Recorder rec(o, [&] { return clock.fetch_add(7); });
  ASSERT_TRUE(rec.Start(nullptr));
  Feed(rec, m.bytes);
  const auto st = rec.Stop();
  EXPECT_EQ(st.files, 3);
  EXPECT_EQ(st.pictures, uint64_t(m.pictures));
  const auto names = Files(dir);
  ASSERT_EQ(names.size(), 3u);
  int pictures = 0;
  for (const auto& n : names) {
    EXPECT_TRUE(session::IsSegmentName(n)) << n;
    EXPECT_EQ(n.rfind("cam_.._x_y_3_", 0), 0u) << n;
    const auto r = mediatest::Probe(dir + "/" + n);
    ASSERT_NE(r.Find("video"), nullptr) << n;
    EXPECT_TRUE(r.Find("video")->first_key) << n;
    EXPECT_EQ(r.Find("video")->errors, 0) << n;
    EXPECT_NE(r.Find("audio"), nullptr) << n;
    pictures += r.Find("video")->packets;
  }
  EXPECT_EQ(pictures, m.pictures);
}

// The cap removes the oldest of Tarvo's own recordings only: never another file, never a
// link, never the file being written.
TEST(Recorder, CapRemovesTheOldestOwnRecordingsOnly) {
  const std::string dir = TempDir();
  auto make = [&](const std::string& name, size_t bytes, std::time_t mtime) {
    std::ofstream(dir + "/" + name) << std::string(bytes, 'x');
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, (dir + "/" + name).c_str(), ts, 0);
  };
  make("cam_1_20230101-000000.mkv", 400000, 1000);
  make("cam_1_20230101-000100.mkv", 400000, 2000);
  make("cam_1_20230101-000200-2.stream", 400000, 3000);
  make("holiday.mkv", 400000, 500);        // the user's own
  make("cam_1_notastamp.mkv", 400000, 500);
  ASSERT_EQ(symlink((dir + "/holiday.mkv").c_str(), (dir + "/cam_1_20220101-000000.mkv").c_str()), 0);
  session::RecordCap cap;
  cap.bytes = 900000;
  auto removed = session::ApplyCap(dir, cap, 4000, "cam_1_20230101-000200-2.stream");
  EXPECT_EQ(removed, (std::vector<std::string>{"cam_1_20230101-000000.mkv"}));
  EXPECT_TRUE(Exists(dir + "/holiday.mkv"));
  EXPECT_TRUE(Exists(dir + "/cam_1_notastamp.mkv"));
  EXPECT_TRUE(Exists(dir + "/cam_1_20220101-000000.mkv"));
  cap = {};
  cap.seconds = 1500;  // older than 2500
  removed = session::ApplyCap(dir, cap, 4000, "cam_1_20230101-000200-2.stream");
  EXPECT_EQ(removed, (std::vector<std::string>{"cam_1_20230101-000100.mkv"}));
  EXPECT_TRUE(Exists(dir + "/cam_1_20230101-000200-2.stream"));  // being written, though old
}

TEST(Recorder, NamesTarvoMakesAndOnlyThose) {
  const std::time_t t = 1700000000;
  const std::string n = session::SegmentName("10.0.0.7", 2, t, "mkv");
  EXPECT_TRUE(session::IsSegmentName(n)) << n;
  EXPECT_TRUE(session::IsSegmentName(session::SegmentName("a", 1, t, "stream", 3)));
  EXPECT_EQ(session::SafeNamePart("../../etc"), ".._.._etc");
  EXPECT_EQ(session::SafeNamePart(".."), "device");
  EXPECT_EQ(session::SafeNamePart(""), "device");
  EXPECT_EQ(session::SafeNamePart("caméra 1"), "cam__ra_1");
  for (const char* bad : {"x_1_20230101-000000.mp4", "x_1_2023010-000000.mkv", "_1_20230101-000000.mkv",
                          "x_a_20230101-000000.mkv", "x_1_20230101-000000.mkv.part", "x y_1_20230101-000000.mkv"})
    EXPECT_FALSE(session::IsSegmentName(bad)) << bad;
}

// A name that exists, or a link planted there, is refused at Start and left as it was.
TEST(Recorder, RefusesANameThatExistsOrIsALink) {
  const std::string dir = TempDir();
  const std::string target = dir + "/precious";
  std::ofstream(target) << "keep me";
  ASSERT_EQ(symlink(target.c_str(), (dir + "/link.mkv").c_str()), 0);
  for (const std::string& path : {target, dir + "/link.mkv"}) {
    Recorder rec(OneFile(path));
    std::string error;
    EXPECT_FALSE(rec.Start(&error)) << path;
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  }
  std::ifstream in(target);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

// Nothing but sound, or nothing at all: no file is left, and the status says so.
TEST(Recorder, NothingRecordedLeavesNoFile) {
  const std::string dir = TempDir();
  for (RecordFormat f : {RecordFormat::kMatroska, RecordFormat::kStream}) {
    const std::string path = dir + (f == RecordFormat::kMatroska ? "/empty.mkv" : "/empty.stream");
    RecordOptions o = OneFile(path);
    o.format = f;
    Recorder rec(o);
    ASSERT_TRUE(rec.Start(nullptr));
    EXPECT_TRUE(Exists(path));
    if (f == RecordFormat::kMatroska) {
      std::vector<uint8_t> sound;
      std::tm tm{};
      devsim::WriteZkavAudio(&sound, std::vector<uint8_t>(320, 0xD5).data(), 320, 14, 1,
                             devsim::PackDateTime(tm));
      rec.OnStreamBytes(sound.data(), uint32_t(sound.size()));
    }
    const auto st = rec.Stop();
    EXPECT_EQ(st.text, session::kTextRecordNothing);
    EXPECT_FALSE(Exists(path)) << path;
  }
}

// The ".stream" format keeps the bytes exactly as they came.
TEST(Recorder, StreamFormatKeepsTheBytes) {
  StreamSpec s;
  s.seconds = 1;
  const Made m = MakeStream(s);
  const std::string path = TempDir() + "/raw.stream";
  RecordOptions o = OneFile(path);
  o.format = RecordFormat::kStream;
  Recorder rec(o);
  ASSERT_TRUE(rec.Start(nullptr));
  Feed(rec, m.bytes);
  const auto st = rec.Stop();
  EXPECT_EQ(st.bytes, m.bytes.size());
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, m.bytes);
}

}  // namespace

namespace {

// The history keeps what came since the last key frame, however the pieces fall, and no
// more than its bound when no key frame is seen.
TEST(StreamHistory, KeepsFromTheLastKeyFrameBounded) {
  StreamSpec s;
  s.seconds = 3;  // key frames at pictures 0, 25, 50
  const Made m = MakeStream(s);
  for (size_t piece : {size_t(1), size_t(3), size_t(997), size_t(40000)}) {
    session::StreamHistory h;
    const size_t upto = m.picture_ends[60];
    for (size_t i = 0; i < upto; i += piece) h.Append(m.bytes.data() + i, uint32_t(std::min(piece, upto - i)));
    ASSERT_EQ(h.Bytes().size(), upto - m.picture_starts[50]) << "pieces of " << piece;
    EXPECT_TRUE(std::equal(h.Bytes().begin(), h.Bytes().end(), m.bytes.begin() + long(m.picture_starts[50])));
  }
  session::StreamHistory h;
  const std::vector<uint8_t> noise(1u << 20, 0x5A);
  for (int i = 0; i < 8; ++i) h.Append(noise.data(), uint32_t(noise.size()));
  EXPECT_LE(h.Bytes().size(), session::StreamHistory::kMaxBytes + session::StreamHistory::kMaxBytes / 4);
  h.Clear();
  EXPECT_TRUE(h.Bytes().empty());
}

// The sign-magnitude ADPCM of the audio decoder library, encoded here: one block per
// chunk, a 4-byte header (start value, step) and two 4-bit codes a byte, low nibble first.
std::vector<uint8_t> SmAdpcmBlock(const int16_t* pcm, size_t n, int16_t start) {
  static const int kT[8] = {230, 230, 230, 230, 307, 409, 512, 614};
  std::vector<uint8_t> out(4 + (n + 1) / 2, 0);
  int v = start, d = 16;
  out[0] = uint8_t(v & 0xFF);
  out[1] = uint8_t((v >> 8) & 0xFF);
  out[2] = uint8_t(d & 0xFF);
  out[3] = uint8_t((d >> 8) & 0xFF);
  for (size_t i = 0; i < n; ++i) {
    const int diff = pcm[i] - v;
    const int m = std::min(7, (std::abs(diff) + d / 2) / d);
    const int c = m | (diff < 0 ? 8 : 0);
    v = std::clamp(diff < 0 ? v - m * d : v + m * d, -32768, 32767);  // as the decoder does
    d = std::max(16, int(int16_t((d * kT[m]) >> 8)));
    out[4 + i / 2] |= uint8_t(i % 2 ? c << 4 : c);
  }
  return out;
}

// The sound of a file as ffmpeg decodes it: 16-bit mono at 8000 Hz.
std::vector<int16_t> DecodedSound(const std::string& path) {
  std::vector<int16_t> out;
  FILE* p = popen(("ffmpeg -v error -i '" + path + "' -map 0:a -ac 1 -ar 8000 -f s16le - 2>/dev/null").c_str(), "r");
  if (!p) return out;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, sizeof buf[0], 4096, p)) > 0) out.insert(out.end(), buf, buf + n);
  if (pclose(p) != 0) out.clear();
  return out;
}

// A camera's frames, timed by its own clock (RTP): every picture from the first key frame
// on, the sound in step, the two ADPCM kinds decoded to PCM exactly as the audio decoder
// library decodes them. A first key frame without a time (libavformat gives the first
// picture of an RTSP session none) is kept, one picture step before the next.
TEST(Recorder, CameraFramesTimedByTheirOwnClock) {
  const struct {
    const char* name;
    session::MediaCodec sound;
    bool first_untimed;
    const char* audio_name;
  } rows[] = {{"alaw", session::MediaCodec::kAlaw, false, "pcm_alaw"},
              {"first_key_untimed", session::MediaCodec::kAlaw, true, "pcm_alaw"},
              {"sm_adpcm", session::MediaCodec::kSmAdpcm, false, "pcm_s16le"},
              {"sm_adpcm_untimed", session::MediaCodec::kSmAdpcm, true, "pcm_s16le"}};
  const auto frames = mediatest::EncodeVideo("libx264", 176, 144, 50, 25, 25);
  ASSERT_EQ(frames.size(), 50u);
  // 2 s of a 440 Hz tone at 8000 Hz, 40 ms a packet.
  std::vector<int16_t> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(12000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
  const std::vector<uint8_t> alaw = devsim::EncodeAudio(devsim::AudioCodec::kAlaw, tone);
  const int64_t origin = 7000000;  // the camera's clock at the first picture
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = TempDir() + "/" + row.name + ".mkv";
    Recorder rec(OneFile(path));
    ASSERT_TRUE(rec.Start(nullptr));
    std::vector<int16_t> sent;  // what the sound decodes to, as the decoder library has it
    ADEC_FRAME open{8000, 16, ADEC_TYPE_PCM, ADEC_VARIANT_SM_ADPCM, nullptr, 0};
    ADEC_HANDLE adec = ADEC_Open(&open);
    ASSERT_NE(adec, nullptr);
    for (int i = 0; i < 50; ++i) {
      session::RecordFrame v;
      v.codec = session::MediaCodec::kH264;
      v.data = frames[size_t(i)].data.data();
      v.size = uint32_t(frames[size_t(i)].data.size());
      v.key = frames[size_t(i)].key;
      v.pts_us = i == 0 && row.first_untimed ? INT64_MIN : origin + int64_t(i) * 40000;
      v.width = 176;
      v.height = 144;
      rec.OnStreamFrame(v);
      session::RecordFrame a;
      a.video = false;
      a.codec = row.sound;
      a.sample_rate = 8000;
      a.channels = 1;
      a.pts_us = origin + int64_t(i) * 40000;
      std::vector<uint8_t> block;
      if (row.sound == session::MediaCodec::kSmAdpcm) {
        block = SmAdpcmBlock(tone.data() + i * 320, 320, i ? tone[size_t(i) * 320 - 1] : 0);
        ADEC_FRAME in{8000, 16, ADEC_TYPE_PCM, ADEC_VARIANT_SM_ADPCM, block.data(), uint32_t(block.size())};
        ADEC_OUTPUT out{};
        ASSERT_EQ(ADEC_Decode(adec, &in, &out), 0);
        ASSERT_EQ(out.length, 640);  // two samples a byte
        const auto* pcm = reinterpret_cast<const int16_t*>(out.data);
        sent.insert(sent.end(), pcm, pcm + 320);
      } else {
        block.assign(alaw.begin() + i * 320, alaw.begin() + (i + 1) * 320);
      }
      a.data = block.data();
      a.size = uint32_t(block.size());
      rec.OnStreamFrame(a);
    }
    ADEC_Close(adec);
    const Recorder::Status st = rec.Stop();
    EXPECT_EQ(st.text, "");
    EXPECT_EQ(st.pictures, 50u);

    const auto m = mediatest::Probe(path);
    ASSERT_TRUE(m.opened) << m.error;
    const auto* v = m.Find("video");
    const auto* a = m.Find("audio");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(v->packets, 50);
    EXPECT_EQ(v->errors, 0);
    EXPECT_TRUE(v->first_key);
    EXPECT_NEAR(v->first, 0.0, 0.001);
    EXPECT_NEAR(v->last, 49 * 0.04, 0.001);
    EXPECT_EQ(a->codec, row.audio_name);
    EXPECT_EQ(a->errors, 0);
    EXPECT_NEAR(a->first, v->first, 0.001);
    EXPECT_NEAR(m.duration, 2.0, 0.04);
    const std::vector<int16_t> heard = DecodedSound(path);
    if (row.sound == session::MediaCodec::kSmAdpcm) {
      // Samples as the library decodes them, and the tone.
      ASSERT_EQ(heard.size(), sent.size());
      EXPECT_TRUE(heard == sent);
      size_t crossings = 0;
      for (size_t i = 1; i < heard.size(); ++i) crossings += (heard[i - 1] < 0) != (heard[i] < 0);
      EXPECT_NEAR(double(crossings) / (double(heard.size()) / 8000), 880.0, 880.0 * 0.03);
    } else {
      EXPECT_EQ(heard.size(), tone.size());
    }
  }
}

// A camera's frames: from the last video key frame on, sound among them as it came;
// nothing before the first key frame; past the bound nothing until the next key frame.
TEST(FrameHistory, KeepsTheFramesSinceTheLastKeyFrameBounded) {
  struct Step {
    char what;         // 'K' key picture, 'P' picture, 'A' sound, 'C' cleared (a new stream)
    uint32_t size;
    const char* kept;  // the history after it, as its frames' ids
  };
  const Step steps[] = {{'P', 10, ""},      {'A', 10, ""},    {'K', 100, "2"},   {'P', 10, "23"},
                        {'A', 10, "234"},   {'K', 100, "5"},  {'A', 10, "56"},   {'C', 0, ""},
                        {'P', 10, ""},      {'K', 50, "9"},   {'P', 4u << 20, ""}, {'A', 10, ""},
                        {'K', 50, "c"},     {'P', 10, "cd"}};
  session::FrameHistory h;
  std::vector<std::vector<uint8_t>> bodies;
  const uint8_t config[] = {0, 0, 0, 1, 0x67};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    if (s.what == 'C') {
      h.Clear();
    } else {
      // Each frame's bytes name it: its id in the first byte.
      bodies.emplace_back(s.size, uint8_t("0123456789abcd"[i]));
      PLAYER_FRAME f{};
      f.kind = s.what == 'A' ? PLAYER_FRAME_AUDIO : PLAYER_FRAME_VIDEO;
      f.codec = s.what == 'A' ? uint32_t(PLAYER_CODEC_G711A) : uint32_t(PLAYER_CODEC_H264);
      f.key = s.what == 'K';
      f.data = bodies.back().data();
      f.length = s.size;
      f.pts_us = int64_t(i) * 40000;
      if (f.key) {
        f.extradata = config;
        f.extradata_length = sizeof config;
      }
      h.Append(f);
      bodies.back().assign(s.size, 0xEE);  // the history holds copies
    }
    std::string ids;
    h.ForEach([&](const PLAYER_FRAME& f) {
      ids += char(f.data[0]);
      EXPECT_EQ(f.pts_us, int64_t(std::string("0123456789abcd").find(char(f.data[0]))) * 40000);
      EXPECT_EQ(f.extradata_length, f.key ? sizeof config : 0u);
      if (f.key) {
        EXPECT_EQ(std::memcmp(f.extradata, config, sizeof config), 0);
      }
    });
    EXPECT_EQ(ids, s.kept);
    EXPECT_EQ(h.Count(), std::strlen(s.kept));
    EXPECT_LE(h.Bytes(), session::FrameHistory::kMaxBytes);
  }
}

}  // namespace
