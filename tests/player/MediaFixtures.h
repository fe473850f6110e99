// Real coded video made at test time by the ffmpeg command (cached in the build tree),
// cut into frames, wrapped in ZKAV frames by a small writer of our own, and decoded by
// libavcodec alone for reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testmedia {

// Polls cond every 5 ms until it holds (true) or ms milliseconds have passed (false).
bool WaitFor(const std::function<bool()>& cond, uint32_t ms);

struct CodedFrame {
  std::vector<uint8_t> bytes;
  bool key = false;
  bool recovery = false;  // H.264: carries a recovery point (an open GOP's I frame, a refresh)
};

struct YuvPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;  // tightly packed planes, chroma (w + 1) / 2 wide
  int frame = -1;  // ReferenceDecode: the index of the coded frame it came from
  char type = '?';  // ReferenceDecode: I, P, B...
};

// H.264 baseline (Annex B, one access unit per frame) or MPEG-4 Part 2 elementary frames of
// the ffmpeg test pattern; empty when ffmpeg is missing or fails.
std::vector<CodedFrame> H264Frames(int width, int height, int rate, int count, int gop);
std::vector<CodedFrame> Mpeg4Frames(int width, int height, int rate, int count, int gop);
// Frames in decoding order as real encoders send them: H.264 of the given profile
// ("high", "main") and MPEG-4 Part 2, each with b_frames B-frames; source picks the
// ffmpeg test picture ("testsrc", "testsrc2", ...), so that two streams can be told apart.
std::vector<CodedFrame> H264BFrames(int width, int height, int rate, int count, int gop,
                                    const std::string& profile, int b_frames,
                                    const std::string& source = "testsrc");
std::vector<CodedFrame> Mpeg4BFrames(int width, int height, int rate, int count, int gop,
                                     int b_frames, const std::string& source = "testsrc");
// MPEG-4 Part 2 with further encoder options, e.g. "-data_partitioning 1"; tag names the
// cached file.
std::vector<CodedFrame> Mpeg4FramesWith(int width, int height, int rate, int count, int gop,
                                        const std::string& tag, const std::string& options);

// Frames of any codec ffmpeg encodes: codec "h264" or "h265" (one access unit per frame,
// cut at the delimiters inserted for the purpose), "mpeg4", "mjpeg" (one JPEG each). args
// are ffmpeg's input and encoder options; the output format is added. tag names the cached
// file. Empty when ffmpeg fails.
std::vector<CodedFrame> EncodedFrames(const std::string& codec, const std::string& tag,
                                      const std::string& args);
// The file EncodedFrames cuts (ffmpeg reads it too), "" when ffmpeg fails.
std::string EncodedFile(const std::string& codec, const std::string& tag, const std::string& args);
// The ffmpeg test picture as input options: "-f lavfi -i testsrc=size=WxH:rate=R -frames:v N"
// (no pixel format).
std::string LavfiSource(int width, int height, int rate, int count,
                        const std::string& source = "testsrc");
// libavcodec's own decoding by codec name as above (4:2:0 pictures as they come; others
// with their planes at their own chroma size).
std::vector<YuvPicture> ReferenceDecodeOf(const std::vector<CodedFrame>& frames,
                                          const std::string& codec);

// A file made once per build tree by `ffmpeg <args> FILE` (its path), "" when ffmpeg failed.
std::string MediaFile(const std::string& name, const std::string& ffmpeg_args);
// The same with bytes of our own making.
std::string WrittenFile(const std::string& name, const std::vector<uint8_t>& bytes);
// Pictures of the file's first video stream as ffprobe counts them; -1 when it cannot.
int FfprobePictures(const std::string& path);

// libavcodec's own decoding of the frames, one picture per frame that gave one (in display
// order, the held-back ones included).
std::vector<YuvPicture> ReferenceDecode(const std::vector<CodedFrame>& frames, bool h264);

// ZKAV frames. codec_byte: 1 MPEG-4, 2 or 8 H.264.
std::vector<uint8_t> ZkavKeyFrame(uint32_t seq, uint8_t codec_byte, int width, int height,
                                  int rate, const std::vector<uint8_t>& payload);
std::vector<uint8_t> ZkavPredictedFrame(uint32_t seq, const std::vector<uint8_t>& payload);
// rate_code: 2 = 8000, 4 = 16000 samples per second.
std::vector<uint8_t> ZkavAudioFrame(uint32_t seq, uint8_t codec, uint8_t rate_code,
                                    const std::vector<uint8_t>& payload);

// A frame of a type the player ignores, as filler.
std::vector<uint8_t> ZkavOtherFrame(const std::vector<uint8_t>& payload);

// A whole stream: key frames carry the size and rate given.
std::vector<uint8_t> ZkavStream(const std::vector<CodedFrame>& frames, uint8_t codec_byte,
                                int width, int height, int rate, uint32_t* seq);

// Peak signal-to-noise ratio of the luma planes in dB (99 for equal planes).
double LumaPsnr(const YuvPicture& a, const YuvPicture& b);

// Bytes that differ from position to position and from seed to seed.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

// Voxdec's own decoding of the bytes as one stream of the codec.
std::vector<uint8_t> DecodeAudio(const std::vector<uint8_t>& in, uint32_t codec);

// A WAV file as the wave output's file backend writes it.
struct Wav {
  uint32_t rate = 0;
  std::vector<uint8_t> data;
};
Wav ReadWav(const std::string& path);
// Waits, up to 10 s, until the file holds `bytes` of sound: the file backend plays at the
// device's pace, which a loaded machine keeps late.
bool WaitForWavBytes(const std::string& path, size_t bytes);

// Bottom-up BGR of a picture, computed independently of the player (floating point free
// integer reference with the same coefficients).
std::vector<uint8_t> ReferenceBgr(const YuvPicture& p, int stride);

}  // namespace testmedia
