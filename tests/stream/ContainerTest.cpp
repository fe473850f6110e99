#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/stream/DirectSplitter.h"
#include "tests/stream/StreamWriter.h"

using namespace streamtest;

namespace {

std::vector<Cut> Only(const std::vector<Cut>& cuts, uint32_t type) {
  std::vector<Cut> out;
  for (const Cut& c : cuts)
    if (c.frame_type == type) out.push_back(c);
  return out;
}

// The MPEG-4 clip's pictures as the splitters should cut them: VOL size and rate on keys.
std::vector<Cut> Mpeg4Pictures(std::vector<Bytes>* raw = nullptr, uint32_t rate = 25) {
  std::vector<bool> keys;
  const std::vector<Bytes> pictures = Pictures("mpeg4.m4v", &keys);
  std::vector<Cut> out;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const uint32_t n = uint32_t(pictures[i].size());
    if (keys[i])
      out.push_back({kFrameVideo, kVideoKey, kCodecMpeg4, 352, 288, rate, 0, 0, 0, n, n, pictures[i]});
    else
      out.push_back({kFrameVideo, kVideoPredicted, kCodecMpeg4, 0, 0, 0, 0, 0, 0, n, n, pictures[i]});
  }
  if (raw) *raw = pictures;
  return out;
}

uint32_t FfprobeCount(const std::string& name) {
  std::ifstream in(MediaPath(name));
  uint32_t n = 0;
  in >> n;
  return n;
}

}  // namespace

// ---- raw MPEG-4 ----

TEST(Mpeg4, RawStreamYieldsThePicturesFfprobeCounts) {
  Bytes clip = ReadFile(MediaPath("mpeg4.m4v"));
  const std::vector<Cut> expected = Mpeg4Pictures();
  ASSERT_EQ(50u, expected.size());
  // A picture ends where the next start code begins; the sequence end code closes the last.
  Bytes ended = clip;
  Append(ended, Bytes{0, 0, 1, 0xB1});
  ExpectSameCutsInAnyChunks(ended, expected, StreamFormat::kMpeg4, 21);
  // Live, without an end code, the last picture waits for the next one.
  const std::vector<Cut> live = FeedAll(clip);
  EXPECT_EQ(std::vector<Cut>(expected.begin(), expected.end() - 1), live);
}

TEST(Mpeg4, KeyFrameWithALayerHeaderThatEndsEarlyGets352x288) {
  // Sequence and layer start codes with the header cut after two bytes.
  Bytes b = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 0x00, 0x84, 0, 0, 1, 0xB6, 0x10, 0x20};
  Append(b, Pattern(500, 1));
  Append(b, Bytes{0, 0, 1, 0xB6, 0x50});
  Append(b, Pattern(100, 2));
  const std::vector<Cut> cuts = FeedAll(b);
  ASSERT_EQ(1u, cuts.size());
  EXPECT_EQ(kVideoKey, cuts[0].video_kind);
  EXPECT_EQ(352u, cuts[0].width);
  EXPECT_EQ(288u, cuts[0].height);
  EXPECT_GE(cuts[0].frame_rate, 1u);
  EXPECT_EQ(b.size() - 105, cuts[0].payload.size());
}

// ---- AVI ----

namespace {

Bytes PatchedAvi(uint32_t sample_rate, uint32_t block_align, int64_t usec_per_frame = -1) {
  Bytes avi = ReadFile(MediaPath("clip.avi"));
  auto find = [&](const char* id, size_t from = 0) {
    for (size_t i = from; i + 4 <= avi.size(); ++i)
      if (std::memcmp(avi.data() + i, id, 4) == 0) return i;
    return size_t(0);
  };
  const size_t strf = find("strf", find("auds"));
  EXPECT_NE(0u, strf);
  uint8_t* w = avi.data() + strf + 8;
  w[4] = uint8_t(sample_rate);
  w[5] = uint8_t(sample_rate >> 8);
  w[6] = uint8_t(sample_rate >> 16);
  w[12] = uint8_t(block_align);
  if (usec_per_frame >= 0) {
    uint8_t* h = avi.data() + find("avih") + 8;
    std::memset(h, 0, 4);
    h[0] = uint8_t(usec_per_frame);
  }
  return avi;
}

}  // namespace

TEST(Avi, YieldsEveryVideoChunkAndTheSound) {
  const Bytes avi = ReadFile(MediaPath("clip.avi"));
  StreamFormat format;
  const std::vector<Cut> cuts = FeedAll(avi, 0, &format);
  EXPECT_EQ(StreamFormat::kMpeg4, format);
  const std::vector<Cut> video = Only(cuts, kFrameVideo);
  EXPECT_EQ(FfprobeCount("clip.avi.count"), video.size());
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(kVideoKey, video[0].video_kind);
  EXPECT_EQ(352u, video[0].width);
  EXPECT_EQ(288u, video[0].height);
  EXPECT_EQ(25u, video[0].frame_rate);
  size_t keys = 0;
  for (const Cut& c : video) keys += c.video_kind == kVideoKey;
  EXPECT_EQ(5u, keys);  // 50 pictures, one key every 12
  const std::vector<Cut> audio = Only(cuts, kFrameAudio);
  ASSERT_FALSE(audio.empty());
  size_t sound = 0;
  for (const Cut& c : audio) {
    EXPECT_EQ(kAudioAviPcm, c.codec);
    EXPECT_EQ(16u, c.bits_per_sample);
    EXPECT_EQ(8000u, c.sample_rate);
    sound += c.payload.size();
  }
  EXPECT_EQ(2u * 8000 * 2, sound);  // two seconds of 16-bit mono
  EXPECT_EQ(cuts, FeedBlocks(avi, 2048));
  for (uint32_t seed = 31; seed <= 33; ++seed) EXPECT_EQ(cuts, FeedAll(avi, seed)) << seed;
}

// 3000 bytes of zeros anywhere in an AVI file cost only the chunks they hit: every intact
// chunk after them is cut again, whole and in order, and a lost chunk is reported.
TEST(Avi, DamageCostsOnlyTheChunksItHit) {
  const Bytes clip = ReadFile(MediaPath("clip.avi"));
  const std::vector<Packet> packets = ReadPackets(MediaPath("clip.avi.csv"));
  ASSERT_EQ(packets.size(), 50u);
  constexpr size_t kDamage = 3000;
  for (int tenth = 1; tenth < 10; ++tenth) {
    const size_t at = clip.size() * tenth / 10;
    Bytes damaged = clip;
    std::fill(damaged.begin() + at, damaged.begin() + std::min(at + kDamage, clip.size()), 0);
    std::vector<Bytes> intact;
    bool header_hit = false;  // zeros inside one chunk's data leave the walk on course
    for (const Packet& p : packets) {
      if (p.pos + p.size <= at || p.pos - 8 >= at + kDamage)
        intact.emplace_back(clip.begin() + p.pos, clip.begin() + p.pos + p.size);
      header_hit |= p.pos > at && p.pos - 8 < at + kDamage;
    }
    size_t found = 0;
    bool reported = false;
    for (const Cut& c : FeedBlocks(damaged, 2048)) {
      if (c.frame_type != kFrameVideo) continue;
      if (c.payload_length == 0) reported = true;
      if (found < intact.size() && c.payload == intact[found]) ++found;
    }
    EXPECT_EQ(found, intact.size()) << "damage at " << at;
    EXPECT_EQ(reported, header_hit) << "damage at " << at;
  }
}

TEST(Avi, StreamFormatIsClampedToWhatThePlayerCanOpen) {
  struct Case {
    uint32_t rate, align, want_rate, want_bits;
  };
  const Case cases[] = {{48001, 2, 8000, 16}, {48000, 2, 48000, 16}, {3999, 2, 8000, 16},
                        {4000, 1, 4000, 8},   {22050, 3, 22050, 8},  {16000, 4, 16000, 8}};
  for (const Case& c : cases) {
    const std::vector<Cut> audio = Only(FeedAll(PatchedAvi(c.rate, c.align)), kFrameAudio);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(c.want_rate, audio[0].sample_rate) << c.rate;
    EXPECT_EQ(c.want_bits, audio[0].bits_per_sample) << c.align;
  }
}

TEST(Avi, HeadersWithoutAFrameDurationOrCutShortStillPlay) {
  // Zero microseconds per frame: a default rate rather than a division by zero.
  std::vector<Cut> video = Only(FeedAll(PatchedAvi(8000, 2, 0)), kFrameVideo);
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(25u, video[0].frame_rate);
  // Several seconds per frame: the rate never drops to 0.
  video = Only(FeedAll(PatchedAvi(8000, 2, 255)), kFrameVideo);  // 255 us: 3921 per second
  ASSERT_FALSE(video.empty());
  EXPECT_GE(video[0].frame_rate, 1u);
  // Only the start of the header in the first chunk: nothing read past it, and the rest
  // of the header is read as it goes by.
  const Bytes avi = ReadFile(MediaPath("clip.avi"));
  for (size_t cut : {16, 40, 100}) {
    Bytes head(avi.begin(), avi.begin() + cut);
    std::vector<uint8_t> area(kReassemblyAreaSize);
    StreamParser p(area.data());
    EXPECT_EQ(0, p.Input(head.data(), uint32_t(head.size())));
    EXPECT_EQ(StreamFormat::kMpeg4, p.Format());
    const Bytes rest(avi.begin() + cut, avi.end());
    EXPECT_EQ(0, p.Input(rest.data(), uint32_t(rest.size())));
    size_t n = 0;
    while (const FrameInfo* f = p.NextFrame()) {
      if (f->frame_type == kFrameAudio) {
        EXPECT_EQ(16u, f->bits_per_sample);
      }
      if (f->frame_type == kFrameVideo && f->video_kind == kVideoKey) {
        EXPECT_GE(f->frame_rate, 1u);
      }
      n += f->frame_type == kFrameVideo;
    }
    EXPECT_EQ(FfprobeCount("clip.avi.count"), n);
  }
}

// ---- packet stream ----

namespace {

Bytes PacketStream(const Bytes& es, std::vector<Cut>* audio, int skip_packet = -1) {
  Bytes padded = es;
  padded.resize((es.size() + 1023) / 1024 * 1024, 0);
  Bytes stream;
  for (size_t k = 0; k * 1024 < padded.size(); ++k) {
    if (int(k) != skip_packet) Append(stream, PacketVideo(25, 352, 288, uint32_t(k), padded.data() + k * 1024));
    if (k % 5 == 4) {
      const Bytes sound = Pattern(160, uint32_t(k));
      Append(stream, PacketAudio(kAudioG711ALaw, 2, sound));
      audio->push_back({kFrameAudio, 0, kAudioG711ALaw, 0, 0, 0, 1, 16, 8000, 176, 160, sound});
    }
  }
  return stream;
}

}  // namespace

TEST(Packet, CarriedMpeg4PicturesAndTheSoundBetweenThem) {
  const std::vector<Cut> pictures = Mpeg4Pictures();
  std::vector<Cut> audio;
  const Bytes stream = PacketStream(ReadFile(MediaPath("mpeg4.m4v")), &audio);
  StreamFormat format;
  const std::vector<Cut> cuts = FeedAll(stream, 0, &format);
  EXPECT_EQ(StreamFormat::kPacket, format);
  // The last picture waits for a start code that never comes.
  EXPECT_EQ(std::vector<Cut>(pictures.begin(), pictures.end() - 1), Only(cuts, kFrameVideo));
  EXPECT_EQ(audio, Only(cuts, kFrameAudio));
  EXPECT_EQ(cuts, FeedBlocks(stream, 2048));
  for (uint32_t seed = 41; seed <= 44; ++seed) EXPECT_EQ(cuts, FeedAll(stream, seed)) << seed;
}

TEST(Packet, AMissingPacketDropsThePictureItBelongedTo) {
  std::vector<Bytes> raw;
  std::vector<Cut> pictures = Mpeg4Pictures(&raw);
  // Packet 30 lies wholly inside the second key frame (bytes 23884 to 40430).
  size_t lost = 0;
  for (size_t at = 0; lost < raw.size(); at += raw[lost++].size())
    if (at + raw[lost].size() > 30 * 1024) break;
  ASSERT_EQ(kVideoKey, pictures[lost].video_kind);
  std::vector<Cut> audio;
  const std::vector<Cut> video =
      Only(FeedAll(PacketStream(ReadFile(MediaPath("mpeg4.m4v")), &audio, 30)), kFrameVideo);
  ASSERT_EQ(pictures.size() - 1, video.size());
  for (size_t i = 0; i + 1 < pictures.size(); ++i) {
    if (i == lost)
      EXPECT_EQ(0u, video[i].payload_length);
    else
      EXPECT_EQ(pictures[i], video[i]) << i;
  }
}

// ---- program stream ----

TEST(ProgramStream, PicturesAndSoundFromPacks) {
  std::vector<Bytes> raw;
  const std::vector<Cut> pictures = Mpeg4Pictures(&raw);
  Bytes stream;
  std::vector<Cut> expected;
  for (size_t i = 0; i < raw.size(); ++i) {
    const bool key = pictures[i].video_kind == kVideoKey;
    Append(stream, PsPack(0xE0, raw[i], key));
    Cut want = pictures[i];
    want.total_length = uint32_t(raw[i].size() + 14 + (key ? 18 : 0) + 14);
    if (want.video_kind != kVideoKey) want.width = want.height = want.frame_rate = 0;
    expected.push_back(want);
    const Bytes sound = Pattern(i % 2 ? 288 : 100, uint32_t(i));
    Append(stream, PsPack(0xC0, sound, false));
    expected.push_back({kFrameAudio, 0, kAudioMpegAudio, 0, 0, 0, 1, 16, i % 2 ? 32000u : 16000u,
                        uint32_t(sound.size() + 14 + 14), uint32_t(sound.size()), sound});
  }
  ExpectSameCutsInAnyChunks(stream, expected, StreamFormat::kProgramStream, 51);
}

TEST(ProgramStream, APictureOverSeveralPacketsIsJoined) {
  std::vector<Bytes> raw;
  Mpeg4Pictures(&raw);
  Bytes picture = raw[0];  // a key frame with its layer header
  Append(picture, Pattern(200000 - picture.size(), 7));
  Bytes stream = PsLongPicture(picture, true);
  Append(stream, PsPack(0xE0, raw[1], false));
  for (uint32_t seed : {0u, 61u, 62u}) {
    const std::vector<Cut> cuts = FeedAll(stream, seed);
    const std::vector<Cut> video = Only(cuts, kFrameVideo);
    ASSERT_EQ(2u, video.size()) << seed;
    EXPECT_EQ(kVideoKey, video[0].video_kind);
    EXPECT_EQ(picture, video[0].payload);
    EXPECT_EQ(352u, video[0].width);
    EXPECT_EQ(raw[1], video[1].payload);
    EXPECT_EQ(3u, Only(cuts, kFrameOther).size());  // the pieces before the last
  }
}

TEST(ProgramStream, APackHeaderOfNeitherKindIsDamagedVideo) {
  Bytes stream = PsPack(0xE0, Pattern(40, 2), true);
  stream[4] = 0x00;  // neither an MPEG-2 nor an MPEG-1 pack header
  Append(stream, PsPack(0xE0, Pattern(30, 3), true));
  std::vector<uint8_t> area(kReassemblyAreaSize);
  StreamParser p(area.data());
  EXPECT_EQ(0, p.Input(stream.data(), uint32_t(stream.size())));
  const FrameInfo* bad = p.NextFrame();
  ASSERT_NE(nullptr, bad);
  EXPECT_EQ(0u, bad->payload_length);
  EXPECT_EQ(kFrameVideo, bad->frame_type);  // a fresh record still says what it stood for
  // Scanning resumes inside: the pack's own media packet is still found, then the next pack.
  std::vector<uint32_t> rest;
  while (const FrameInfo* f = p.NextFrame()) rest.push_back(f->payload_length);
  EXPECT_EQ((std::vector<uint32_t>{40, 30}), rest);
}

TEST(ProgramStream, HeaderDataLongerThanThePacketIsDamaged) {
  Bytes bad = PsPack(0xE0, Pattern(10, 1), true);
  bad[14 + 18 + 8] = 200;  // header data of 200 bytes in a 18-byte packet
  Bytes stream = bad;
  Append(stream, PsPack(0xE0, Pattern(40, 2), true));
  const std::vector<Cut> cuts = FeedAll(stream);
  ASSERT_FALSE(cuts.empty());
  EXPECT_EQ(0u, cuts.front().payload_length);
  EXPECT_EQ(40u, cuts.back().payload_length);
}

// ---- ASF ----

namespace {

Bytes AsfStream(uint32_t packet_size, bool multiple, uint32_t video_stream, std::vector<Cut>* expected,
                size_t sound_bytes = 320, bool sound_inside_video = false) {
  std::vector<bool> keys;
  const std::vector<Bytes> pictures = Pictures("h264.h264", &keys);
  const Bytes alaw = ReadFile(MediaPath("alaw.raw"));
  const uint32_t audio_stream = video_stream == 1 ? 2 : 1;
  std::vector<AsfUnit> units;
  for (size_t i = 0; i < 20; ++i) {
    const Bytes& p = pictures[i];
    if (keys[i]) {
      units.push_back({video_stream, StartKey(0xFD, 25, 352, 288, p, uint8_t(i + 1))});
      expected->push_back({kFrameVideo, kVideoKey, kCodecH264Alt, 352, 288, 25, 0, 0, 0,
                           uint32_t(p.size() + 16), uint32_t(p.size()), p});
    } else {
      units.push_back({video_stream, StartPredicted(0xFC, p, uint8_t(i + 1))});
      expected->push_back({kFrameVideo, kVideoPredicted, kCodecH264Alt, 0, 0, 0, 0, 0, 0,
                           uint32_t(p.size() + 8), uint32_t(p.size()), p});
    }
    const Bytes sound(alaw.begin() + sound_bytes * i, alaw.begin() + sound_bytes * (i + 1));
    units.push_back({audio_stream, sound});
    expected->push_back({kFrameAudio, 0, kAudioG711ALaw, 0, 0, 0, 1, 16, 8000, uint32_t(sound_bytes + 8),
                         uint32_t(sound_bytes), sound});
  }
  return AsfFile(packet_size, video_stream, audio_stream, units, multiple, sound_inside_video);
}

}  // namespace

// Sound sent between the pieces of a video unit is kept apart from the video bytes: the
// picture stays whole and the sound follows it.
TEST(Asf, PayloadsBecomeAStartCodeStreamWithSoundAsCodec14) {
  struct Case {
    uint32_t packet_size;
    bool multiple;
    uint32_t video_stream;
    size_t sound;
    bool sound_inside_video;
  };
  const Case cases[] = {{2000, false, 1, 320, false}, {3000, true, 1, 320, false},
                        {1500, false, 2, 200, false}, {4096, true, 2, 240, false},
                        {1500, false, 1, 320, true},  {2000, true, 2, 240, true}};
  for (const Case& c : cases) {
    std::vector<Cut> expected;
    const Bytes stream =
        AsfStream(c.packet_size, c.multiple, c.video_stream, &expected, c.sound, c.sound_inside_video);
    StreamFormat format;
    EXPECT_EQ(expected, FeedAll(stream, 0, &format)) << c.packet_size;
    EXPECT_EQ(StreamFormat::kAsf, format);
    EXPECT_EQ(expected, FeedBlocks(stream, 2048)) << c.packet_size;
    EXPECT_EQ(expected, FeedAll(stream, 70 + c.packet_size)) << c.packet_size;
  }
}

TEST(Asf, PacketPaddingLongerThanThePacketIsDroppedCleanly) {
  std::vector<Cut> expected;
  Bytes stream = AsfStream(2000, false, 1, &expected);
  // The first data packet follows the header and data objects; claim 60000 bytes of padding.
  size_t first = 0;
  for (size_t i = 0; i + 5 <= stream.size(); ++i)
    if (stream[i] == 0x82 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 4] == 0x5D) {
      first = i;
      break;
    }
  ASSERT_NE(0u, first);
  stream[first + 5] = 0x60;
  stream[first + 6] = 0xEA;
  const std::vector<Cut> cuts = FeedAll(stream);
  // The first picture lost its first piece; every later frame is intact.
  ASSERT_FALSE(cuts.empty());
  EXPECT_EQ(expected.back(), cuts.back());
  EXPECT_LT(cuts.size(), expected.size());
}

// ---- files as ffmpeg writes them ----

// Each picture ffprobe counts is cut whole (none reported damaged), in 2048-byte blocks as
// the player feeds, with the end of the input completing the last one; sound where the
// file has it.
TEST(Containers, FfmpegFilesYieldEveryPicture) {
  struct Row {
    const char* file;
    StreamFormat format;
    bool sound;
  };
  const Row rows[] = {
      {"table_vob.mpg", StreamFormat::kProgramStream, true},   // 2 KB packs, MPEG-2 headers
      {"table_mpeg.mpg", StreamFormat::kProgramStream, true},  // MPEG-1 packs, B-frames
      {"table_bframes.m4v", StreamFormat::kMpeg4, false},
      {"clip.avi", StreamFormat::kMpeg4, true},
  };
  for (const Row& r : rows) {
    std::ifstream count(MediaPath(std::string(r.file) + ".count"));
    size_t want = 0;
    count >> want;
    ASSERT_GT(want, 0u) << r.file;
    const Bytes file = ReadFile(MediaPath(r.file));
    std::vector<uint8_t> area(kReassemblyAreaSize);
    StreamParser parser(area.data());
    size_t pictures = 0, keys = 0, damaged = 0, sound = 0;
    auto drain = [&] {
      while (const FrameInfo* f = parser.NextFrame()) {
        if (f->payload_length == 0) ++damaged;
        else if (f->frame_type == kFrameVideo) ++pictures, keys += f->video_kind == kVideoKey;
        else if (f->frame_type == kFrameAudio) ++sound;
      }
    };
    for (size_t at = 0; at < file.size(); at += 2048) {
      const Bytes block(file.begin() + at, file.begin() + std::min(file.size(), at + 2048));
      parser.Input(block.data(), uint32_t(block.size()));
      drain();
    }
    parser.Finish();
    drain();
    EXPECT_EQ(parser.Format(), r.format) << r.file;
    EXPECT_EQ(pictures, want) << r.file;
    EXPECT_GE(keys, 4u) << r.file;
    EXPECT_EQ(damaged, 0u) << r.file;
    EXPECT_EQ(sound > 0, r.sound) << r.file;
  }
}
