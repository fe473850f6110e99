// The Matroska writer: every codec it copies comes out as a file libavformat reads back with
// the right streams, times and length, and whose every frame decodes; it starts at a key
// frame; a file that is never closed (the program killed) plays up to its last second; a
// full disk is told as such.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "session/MatroskaWriter.h"
#include "tests/support/MediaTools.h"
#include "voxdec/Voxdec.h"

using session::MatroskaWriter;
using session::MediaCodec;
using session::TrackFormat;

namespace {

std::string TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/tarvo-mkv-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) return std::string("/tmp");
    static std::string made = d;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return made;
  }();
  return dir;
}

int NewFile(const std::string& path) {
  ::unlink(path.c_str());
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

TrackFormat Video(MediaCodec c) {
  TrackFormat t;
  t.codec = c;
  t.width = 176;
  t.height = 144;
  return t;
}

TrackFormat Audio(MediaCodec c, uint32_t rate = 8000) {
  TrackFormat t;
  t.codec = c;
  t.sample_rate = rate;
  t.channels = 1;
  return t;
}

// 40 ms of a 440 Hz tone as 8-bit A-law/u-law-shaped bytes: the content does not matter
// to the container, only that every byte decodes.
std::vector<uint8_t> SoundBlock(size_t n, int index) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(128 + 100 * std::sin((index * n + i) * 0.345));
  return b;
}

struct Row {
  const char* name;
  const char* encoder;
  MediaCodec video;
  MediaCodec audio;
  const char* video_name;
  const char* audio_name;
};

class CodecRows : public ::testing::TestWithParam<Row> {};

// 2 s at 25 F/s with a key frame a second, sound in 40 ms packets.
TEST_P(CodecRows, RemuxedFileReadsBackWholeAndTimed) {
  const Row& row = GetParam();
  const auto frames = mediatest::EncodeVideo(row.encoder, 176, 144, 50, 25, 25);
  if (frames.empty()) GTEST_SKIP() << "libavcodec has no " << row.encoder << " encoder";
  const std::string path = TempDir() + "/" + row.name + ".mkv";
  MatroskaWriter w;
  ASSERT_TRUE(w.Open(NewFile(path), Video(row.video), Audio(row.audio)));
  const int64_t origin = 123456789;  // any origin: the file starts at 0
  int audio_index = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const int64_t t = origin + int64_t(i) * 40000;
    ASSERT_EQ(w.WriteVideo(frames[i].data.data(), uint32_t(frames[i].data.size()), frames[i].key, t),
              MatroskaWriter::Result::kOk) << w.Error();
    if (row.audio != MediaCodec::kNone) {
      const auto block = SoundBlock(320, audio_index++);
      ASSERT_EQ(w.WriteAudio(block.data(), uint32_t(block.size()), t + 10000),
                MatroskaWriter::Result::kOk);
    }
  }
  ASSERT_EQ(w.Close(), MatroskaWriter::Result::kOk) << w.Error();

  const auto r = mediatest::Probe(path);
  ASSERT_TRUE(r.opened) << r.error;
  EXPECT_EQ(r.format, "matroska,webm");
  const auto* v = r.Find("video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->codec, row.video_name);
  EXPECT_EQ(v->width, 176);
  EXPECT_EQ(v->packets, 50);
  EXPECT_EQ(v->decoded, 50);
  EXPECT_EQ(v->errors, 0);
  EXPECT_TRUE(v->first_key);
  EXPECT_NEAR(v->first, 0.0, 0.001);
  EXPECT_NEAR(v->last, 1.96, 0.002);
  EXPECT_NEAR(r.duration, 2.0, 2.0 * 0.02);
  EXPECT_EQ(r.log_errors, 0);
  if (row.audio != MediaCodec::kNone) {
    const auto* a = r.Find("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codec, row.audio_name);
    EXPECT_EQ(a->sample_rate, 8000);
    EXPECT_EQ(a->packets, 50);
    EXPECT_GT(a->decoded, 0);
    EXPECT_EQ(a->errors, 0);
    EXPECT_NEAR(a->first, 0.010, 0.002);
  } else {
    EXPECT_EQ(r.Find("audio"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, CodecRows,
    ::testing::Values(Row{"h264_alaw", "libx264", MediaCodec::kH264, MediaCodec::kAlaw, "h264", "pcm_alaw"},
                      Row{"mpeg4_ulaw", "mpeg4", MediaCodec::kMpeg4, MediaCodec::kUlaw, "mpeg4", "pcm_mulaw"},
                      Row{"hevc_pcm8", "libx265", MediaCodec::kH265, MediaCodec::kPcmU8, "hevc", "pcm_u8"},
                      Row{"mjpeg_silent", "mjpeg", MediaCodec::kMjpeg, MediaCodec::kNone, "mjpeg", ""}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Pictures before the first key frame, and sound before it, are left out: the file starts
// with a picture that decodes.
TEST(MatroskaWriter, StartsAtTheFirstKeyFrame) {
  const auto frames = mediatest::EncodeVideo("libx264", 176, 144, 40, 20, 25);
  ASSERT_FALSE(frames.empty());
  const std::string path = TempDir() + "/late_key.mkv";
  MatroskaWriter w;
  ASSERT_TRUE(w.Open(NewFile(path), Video(MediaCodec::kH264), Audio(MediaCodec::kAlaw)));
  // Join the stream at picture 5: 15 predicted pictures, then the key frame at 20.
  for (size_t i = 5; i < frames.size(); ++i) {
    const int64_t t = int64_t(i) * 40000;
    const auto block = SoundBlock(320, int(i));
    w.WriteAudio(block.data(), uint32_t(block.size()), t - 5000);
    w.WriteVideo(frames[i].data.data(), uint32_t(frames[i].data.size()), frames[i].key, t);
  }
  EXPECT_TRUE(w.Started());
  EXPECT_EQ(w.VideoFrames(), 20u);
  ASSERT_EQ(w.Close(), MatroskaWriter::Result::kOk) << w.Error();
  const auto r = mediatest::Probe(path);
  ASSERT_TRUE(r.opened) << r.error;
  const auto* v = r.Find("video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->packets, 20);
  EXPECT_TRUE(v->first_key);
  EXPECT_EQ(v->decoded, 20);
  const auto* a = r.Find("audio");
  ASSERT_NE(a, nullptr);
  EXPECT_GE(a->first, 0.0);  // the sound of 5 ms before the key frame is not in the file
  EXPECT_EQ(a->packets, 19);
}

// Times that go back (a clock set back, a reordered frame) do not make libavformat refuse
// the file: they follow the last time of their track.
TEST(MatroskaWriter, TimesThatGoBackAreKeptInOrder) {
  const auto frames = mediatest::EncodeVideo("libx264", 176, 144, 30, 30, 25);
  const std::string path = TempDir() + "/backwards.mkv";
  MatroskaWriter w;
  ASSERT_TRUE(w.Open(NewFile(path), Video(MediaCodec::kH264), Audio(MediaCodec::kNone)));
  for (size_t i = 0; i < frames.size(); ++i) {
    const int64_t t = i == 10 ? 0 : int64_t(i) * 40000;
    ASSERT_EQ(w.WriteVideo(frames[i].data.data(), uint32_t(frames[i].data.size()), frames[i].key, t),
              MatroskaWriter::Result::kOk) << w.Error();
  }
  ASSERT_EQ(w.Close(), MatroskaWriter::Result::kOk);
  const auto r = mediatest::Probe(path);
  ASSERT_NE(r.Find("video"), nullptr);
  EXPECT_EQ(r.Find("video")->decoded, 30);
}

// IMA ADPCM, which Matroska has no place for, is decoded with Voxdec into 16-bit PCM.
TEST(MatroskaWriter, AdpcmIsDecodedToPcm) {
  const auto frames = mediatest::EncodeVideo("libx264", 176, 144, 25, 25, 25);
  const std::string path = TempDir() + "/ima.mkv";
  MatroskaWriter w;
  ASSERT_TRUE(w.Open(NewFile(path), Video(MediaCodec::kH264), Audio(MediaCodec::kImaAdpcm)));
  // One WAV IMA block a picture: a 4-byte header (predictor 0, index 20) and 252 data bytes
  // give 505 samples.
  std::vector<uint8_t> block(256, 0x37);
  block[0] = block[1] = 0;
  block[2] = 20;
  block[3] = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const int64_t t = int64_t(i) * 40000;
    ASSERT_EQ(w.WriteVideo(frames[i].data.data(), uint32_t(frames[i].data.size()), frames[i].key, t),
              MatroskaWriter::Result::kOk);
    ASSERT_EQ(w.WriteAudio(block.data(), uint32_t(block.size()), t), MatroskaWriter::Result::kOk);
  }
  ASSERT_EQ(w.Close(), MatroskaWriter::Result::kOk) << w.Error();
  const auto r = mediatest::Probe(path);
  const auto* a = r.Find("audio");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->codec, "pcm_s16le");
  EXPECT_EQ(a->packets, 25);
  EXPECT_EQ(a->errors, 0);
}

// A recording never closed, as after kill -9 or a power cut: what reached the file plays,
// and it reaches to within a cluster (about a second) of the last frame given.
TEST(MatroskaWriter, UnclosedFilePlaysUpToItsLastSecond) {
  const auto frames = mediatest::EncodeVideo("libx264", 176, 144, 25 * 6, 25, 25);
  const std::string path = TempDir() + "/cut.mkv";
  const std::string copy = TempDir() + "/cut-copy.mkv";
  // The writer lives on in a child that is killed without closing anything.
  const int cut_after[] = {37, 101, 149};
  for (int n : cut_after) {
    ::unlink(copy.c_str());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      MatroskaWriter w;
      if (!w.Open(NewFile(path), Video(MediaCodec::kH264), Audio(MediaCodec::kAlaw))) _exit(2);
      for (int i = 0; i < n; ++i) {
        const int64_t t = int64_t(i) * 40000;
        const auto block = SoundBlock(320, i);
        w.WriteVideo(frames[size_t(i)].data.data(), uint32_t(frames[size_t(i)].data.size()),
                     frames[size_t(i)].key, t);
        w.WriteAudio(block.data(), uint32_t(block.size()), t);
      }
      _exit(0);  // no Close, no destructor: nothing more reaches the file
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto r = mediatest::Probe(path);
    ASSERT_TRUE(r.opened) << r.error << " after " << n << " pictures";
    const auto* v = r.Find("video");
    ASSERT_NE(v, nullptr);
    const double cut = (n - 1) * 0.040;
    EXPECT_GE(v->last, cut - 1.5) << n << " pictures";
    EXPECT_EQ(v->errors, 0);
    EXPECT_EQ(v->decoded, v->packets);
    EXPECT_NE(r.Find("audio"), nullptr);
  }
}

// A full disk: the write fails as kDiskFull with the reason, and stays failed.
TEST(MatroskaWriter, FullDiskIsToldAsSuch) {
  const auto frames = mediatest::EncodeVideo("libx264", 176, 144, 25, 25, 25);
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  MatroskaWriter w;
  ASSERT_TRUE(w.Open(fd, Video(MediaCodec::kH264), Audio(MediaCodec::kAlaw)));
  EXPECT_EQ(w.WriteVideo(frames[0].data.data(), uint32_t(frames[0].data.size()), true, 0),
            MatroskaWriter::Result::kDiskFull);
  EXPECT_EQ(w.Error(), "the disk is full");
  EXPECT_EQ(w.WriteVideo(frames[1].data.data(), uint32_t(frames[1].data.size()), false, 40000),
            MatroskaWriter::Result::kDiskFull);
  EXPECT_EQ(w.Close(), MatroskaWriter::Result::kDiskFull);
}

TEST(MatroskaWriter, RefusesWhatItCannotWrite) {
  MatroskaWriter w;
  EXPECT_FALSE(w.Open(-1, Video(MediaCodec::kH264), Audio(MediaCodec::kNone)));
  const std::string path = TempDir() + "/refused.mkv";
  EXPECT_FALSE(w.Open(NewFile(path), Audio(MediaCodec::kAlaw), Audio(MediaCodec::kAlaw)));
  EXPECT_FALSE(w.Open(NewFile(path), Video(MediaCodec::kH264), Video(MediaCodec::kH264)));
  // Open and closed with nothing written: no header, an empty file, and no error.
  ASSERT_TRUE(w.Open(NewFile(path), Video(MediaCodec::kH264), Audio(MediaCodec::kNone)));
  EXPECT_EQ(w.Close(), MatroskaWriter::Result::kOk);
  EXPECT_FALSE(w.Started());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
