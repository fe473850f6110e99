/*
 * Makes the media the player tests run on and the reference results they compare with. Encoded
 * streams come from the ffmpeg program, are kept in a cache directory of the build tree, and are
 * cut in memory into coded frames with their key flags. Those frames can then be wrapped as ZKAV
 * frames or decoded by libavcodec into planar pictures, which become BGR for comparison with shown
 * pictures. Sound has a parallel path: a byte pattern, a Voxdec decode and a WAV reader. A failed
 * ffmpeg run shows up as an empty path or an empty list of frames, so callers check for that
 * first.
 */
#include "tests/player/MediaFixtures.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "voxdec/Voxdec.h"
#include "tests/support/WaitFor.h"

namespace testmedia {

bool WaitFor(const std::function<bool()>& cond, uint32_t ms) {
  return testsupport::WaitFor(cond, static_cast<int>(ms));
}


namespace {

std::string CacheDir() {
  const std::string dir = std::string(TARVO_BINARY_DIR) + "/tests/player/media-cache";
  std::filesystem::create_directories(dir);
  return dir;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Serialises threads of this process only, in CachedPath and WrittenFile. Between processes it is
// the process id in the temporary name and the final rename that keep writers apart.
std::mutex cache_mutex;

// Makes the file once per build tree; concurrent test programs write to a temporary
// name first, so a half-written file is never read.
std::string CachedPath(const std::string& name, const std::string& ffmpeg_args) {
  // Held while ffmpeg runs, so a second thread asking for the same file waits and then finds it
  // made.
  std::lock_guard<std::mutex> lock(cache_mutex);
  const std::string path = CacheDir() + "/" + name;
  // Existence is the whole test: the arguments are not compared. Changed arguments under an old
  // name return the old file, so whatever affects the content has to be part of the name.
  if (!std::filesystem::exists(path)) {
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    // The muxer is named by the arguments: the temporary name says nothing.
    const std::string cmd = "ffmpeg -nostdin -y -loglevel error " + ffmpeg_args + " " + tmp;
    // On failure nothing appears under the final name, so the next call tries again.
    if (std::system(cmd.c_str()) != 0) return "";
    std::filesystem::rename(tmp, path);
  }
  return path;
}

std::vector<uint8_t> Cached(const std::string& name, const std::string& ffmpeg_args) {
  const std::string path = CachedPath(name, ffmpeg_args);
  return path.empty() ? std::vector<uint8_t>{} : ReadFile(path);
}

// Unlike LavfiSource, this fixes the pixel format to yuv420p, so the encoder options that follow
// need not.
std::string Source(int w, int h, int rate, int count, const std::string& source = "testsrc") {
  return "-f lavfi -i " + source + "=size=" + std::to_string(w) + "x" + std::to_string(h) +
         ":rate=" + std::to_string(rate) + " -frames:v " + std::to_string(count) + " -pix_fmt yuv420p";
}

// Offsets of every 00 00 01 start code.
std::vector<size_t> StartCodes(const std::vector<uint8_t>& b) {
  std::vector<size_t> at;
  // The bound leaves at least one byte after each start code, which lets the cutters read b[at +
  // 3] unchecked. A four-byte code 00 00 00 01 is reported at its second zero.
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) at.push_back(i);
  return at;
}

// Least significant byte first: 0x12345678 is stored as 78 56 34 12. The four bytes must already
// exist in the vector.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> ZkavFrame(uint8_t type, uint32_t seq, const std::vector<uint8_t>& ext,
                               const std::vector<uint8_t>& payload) {
  // A 24-byte header, the extension, the payload and 8 closing bytes: an extension of 8 and a
  // payload of 100 give 140. The closing bytes keep the zeros of the fill.
  const uint32_t total = 24 + static_cast<uint32_t>(ext.size() + payload.size()) + 8;
  std::vector<uint8_t> f(total, 0);
  f[0] = 'Z';
  f[1] = 'K';
  f[2] = 'A';
  f[3] = 'V';
  f[4] = type;
  Put32(f, 8, seq);
  Put32(f, 12, total);
  // 2026-12-21 10:30:15
  Put32(f, 16, (26u << 26) | (12u << 22) | (21u << 17) | (10u << 12) | (30u << 6) | 15u);
  // The extension's length has a single byte, so it must stay below 256; the callers here pass 0,
  // 4, 8 or 12 bytes.
  f[22] = static_cast<uint8_t>(ext.size());
  // The checksum is the sum of the first 23 bytes modulo 256. It has to come after every header
  // field is set, the extension length included, or it would not match.
  uint32_t sum = 0;
  for (int i = 0; i < 23; ++i) sum += f[i];
  f[23] = static_cast<uint8_t>(sum);
  std::copy(ext.begin(), ext.end(), f.begin() + 24);
  std::copy(payload.begin(), payload.end(), f.begin() + 24 + ext.size());
  return f;
}

// Puts the encoding parameters into the cache name, so different ones never share a file: h264,
// 352x288, 25, 50, 25 gives h264_352x288_25_50_25.
std::string Name(const std::string& kind, int w, int h, int rate, int count, int gop) {
  return kind + "_" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(rate) +
         "_" + std::to_string(count) + "_" + std::to_string(gop);
}

// One frame per access unit, each starting at its delimiter.
std::vector<CodedFrame> CutH264(const std::vector<uint8_t>& bytes) {
  // Each frame is first taken from its delimiter to the end of the stream, then shortened when the
  // next delimiter turns up. Units before the first delimiter belong to no frame and are left out,
  // and a stream without delimiters gives no frames.
  std::vector<CodedFrame> frames;
  const auto codes = StartCodes(bytes);
  for (size_t k = 0; k < codes.size(); ++k) {
    const size_t at = codes[k];
    const int type = bytes[at + 3] & 0x1F;
    // Each access unit starts at its delimiter; a 4-byte start code's leading zero
    // belongs to the unit it starts.
    if (type == 9) {
      const size_t start = at > 0 && bytes[at - 1] == 0 ? at - 1 : at;
      // Takes off what now belongs to the next frame. With 1000 bytes in all, a frame from 0 and
      // the next start at 300, the size goes from 1000 to 1000 - 700 = 300.
      if (!frames.empty()) frames.back().bytes.resize(frames.back().bytes.size() - (bytes.size() - start));
      frames.push_back({std::vector<uint8_t>(bytes.begin() + start, bytes.end()), false});
    } else if (type == 5 && !frames.empty()) {
      // Type 5 is an IDR slice. A picture of several slices sets the flag several times, which
      // does no harm.
      frames.back().key = true;
    } else if (type == 6 && !frames.empty() && at + 4 < bytes.size() && bytes[at + 4] == 6) {
      frames.back().recovery = true;  // the unit's first message is a recovery point
    }
  }
  return frames;
}

// The same for H.265: access unit delimiters are NAL type 35; key frames IRAP (16-23).
std::vector<CodedFrame> CutH265(const std::vector<uint8_t>& bytes) {
  std::vector<CodedFrame> frames;
  const auto codes = StartCodes(bytes);
  for (size_t k = 0; k < codes.size(); ++k) {
    const size_t at = codes[k];
    // The H.265 NAL type sits in bits 1 to 6 of the first header byte, not in the low five as in
    // H.264: 0x46 >> 1 is 35, the delimiter.
    const int type = (bytes[at + 3] >> 1) & 0x3F;
    if (type == 35) {
      const size_t start = at > 0 && bytes[at - 1] == 0 ? at - 1 : at;
      if (!frames.empty()) frames.back().bytes.resize(frames.back().bytes.size() - (bytes.size() - start));
      frames.push_back({std::vector<uint8_t>(bytes.begin() + start, bytes.end()), false});
    } else if (type >= 16 && type <= 23 && !frames.empty()) {
      frames.back().key = true;
    }
  }
  return frames;
}

// JPEG pictures one after the other: each starts with its start-of-image marker.
std::vector<CodedFrame> CutMjpeg(const std::vector<uint8_t>& bytes) {
  std::vector<CodedFrame> frames;
  std::vector<size_t> at;
  // Looking for the FF of the following marker as well makes the match stricter. Within
  // entropy-coded data an FF is followed by a stuffed 00 or a restart marker, so picture data does
  // not look like a start.
  for (size_t i = 0; i + 2 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF) at.push_back(i);
  for (size_t k = 0; k < at.size(); ++k) {
    const size_t end = k + 1 < at.size() ? at[k + 1] : bytes.size();
    frames.push_back({std::vector<uint8_t>(bytes.begin() + at[k], bytes.begin() + end), true});
  }
  return frames;
}

// Cuts at the first header or picture code after a complete picture. For the codes B0 B6 B3 B6 B6
// the frames are B0 B6, then B3 B6, then B6. Other start codes, such as those of the layer
// headers, do not cut and stay in the frame they are in.
std::vector<CodedFrame> CutMpeg4(const std::vector<uint8_t>& bytes) {
  std::vector<CodedFrame> frames;
  size_t start = 0;
  bool have_vop = false;
  for (size_t at : StartCodes(bytes)) {
    const uint8_t code = bytes[at + 3];
    // A frame runs from the headers before its picture up to the next frame's headers.
    if (code == 0xB6 || code == 0xB0 || code == 0xB3) {
      if (have_vop) {
        frames.push_back({std::vector<uint8_t>(bytes.begin() + start, bytes.begin() + at), false});
        start = at;
        have_vop = false;
      }
    }
    // Set after the cut above, so that a picture code first closes the frame before it and only
    // then counts for its own.
    if (code == 0xB6) have_vop = true;
  }
  // The last frame has no successor to close it. Headers at the end with no picture after them are
  // dropped.
  if (have_vop) frames.push_back({std::vector<uint8_t>(bytes.begin() + start, bytes.end()), false});
  for (auto& f : frames) {
    // The top two bits after the picture's start code are its coding type, 0 being intra: 0x10 >>
    // 6 is 0, a key frame, while 0x56 >> 6 is 1, a predicted one.
    for (size_t at : StartCodes(f.bytes))
      if (f.bytes[at + 3] == 0xB6 && at + 4 < f.bytes.size()) f.key = (f.bytes[at + 4] >> 6) == 0;
  }
  return frames;
}

}  // namespace

// The delimiters inserted by the bitstream filter are required, as CutH264 cuts nowhere else.
// Without B-frames, coded order is also display order.
std::vector<CodedFrame> H264Frames(int w, int h, int rate, int count, int gop) {
  return CutH264(Cached(Name("h264", w, h, rate, count, gop) + ".h264",
                        Source(w, h, rate, count) +
                            " -c:v libx264 -profile:v baseline -preset veryfast -tune zerolatency"
                            " -g " + std::to_string(gop) +
                            " -bf 0 -bsf:v h264_metadata=aud=insert -f h264"));
}

std::vector<CodedFrame> Mpeg4Frames(int w, int h, int rate, int count, int gop) {
  return CutMpeg4(Cached(Name("mpeg4", w, h, rate, count, gop) + ".m4v",
                         Source(w, h, rate, count) + " -c:v mpeg4 -q:v 4 -bf 0 -g " +
                             std::to_string(gop) + " -f m4v"));
}

// Profile, B-frame count and source all go into the name, since each changes the stream. With
// B-frames the list is in decoding order, which is not the order of display.
std::vector<CodedFrame> H264BFrames(int w, int h, int rate, int count, int gop,
                                    const std::string& profile, int b_frames,
                                    const std::string& source) {
  const std::string name = Name("h264" + profile + "b" + std::to_string(b_frames) + source, w, h,
                                rate, count, gop) + ".h264";
  return CutH264(Cached(name, Source(w, h, rate, count, source) + " -c:v libx264 -profile:v " +
                                  profile + " -preset veryfast -g " + std::to_string(gop) +
                                  " -bf " + std::to_string(b_frames) +
                                  " -bsf:v h264_metadata=aud=insert -f h264"));
}

std::vector<CodedFrame> Mpeg4BFrames(int w, int h, int rate, int count, int gop, int b_frames,
                                     const std::string& source) {
  const std::string name =
      Name("mpeg4b" + std::to_string(b_frames) + source, w, h, rate, count, gop) + ".m4v";
  return CutMpeg4(Cached(name, Source(w, h, rate, count, source) + " -c:v mpeg4 -q:v 4 -bf " +
                                   std::to_string(b_frames) + " -g " + std::to_string(gop) +
                                   " -f m4v"));
}

// The options themselves do not enter the cache name, only the tag does. Every distinct set of
// options needs its own tag, or it gets the stream made for another.
std::vector<CodedFrame> Mpeg4FramesWith(int w, int h, int rate, int count, int gop,
                                        const std::string& tag, const std::string& options) {
  return CutMpeg4(Cached(Name("mpeg4" + tag, w, h, rate, count, gop) + ".m4v",
                         Source(w, h, rate, count) + " -c:v mpeg4 -q:v 4 -bf 0 -g " +
                             std::to_string(gop) + " " + options + " -f m4v"));
}

// Leaves the pixel format to the caller's own options, so that formats other than 4:2:0 can be
// encoded too.
std::string LavfiSource(int w, int h, int rate, int count, const std::string& source) {
  return "-f lavfi -i " + source + "=size=" + std::to_string(w) + "x" + std::to_string(h) +
         ":rate=" + std::to_string(rate) + " -frames:v " + std::to_string(count);
}

// The tag alone names the file, so it must be unique to its arguments within a codec. An unknown
// codec gives an empty path, just as a failed encoding does.
std::string EncodedFile(const std::string& codec, const std::string& tag, const std::string& args) {
  if (codec == "h264") return CachedPath(tag + ".h264", args + " -bsf:v h264_metadata=aud=insert -f h264");
  if (codec == "h265") return CachedPath(tag + ".h265", args + " -bsf:v hevc_metadata=aud=insert -f hevc");
  if (codec == "mpeg4") return CachedPath(tag + ".m4v", args + " -f m4v");
  if (codec == "mjpeg") return CachedPath(tag + ".mjpeg", args + " -f mjpeg");
  return "";
}

std::vector<CodedFrame> EncodedFrames(const std::string& codec, const std::string& tag,
                                      const std::string& args) {
  const std::string path = EncodedFile(codec, tag, args);
  // Also catches an unknown codec, which is why the last return below can take MJPEG for granted.
  if (path.empty()) return {};
  const std::vector<uint8_t> bytes = ReadFile(path);
  if (codec == "h264") return CutH264(bytes);
  if (codec == "h265") return CutH265(bytes);
  if (codec == "mpeg4") return CutMpeg4(bytes);
  return CutMjpeg(bytes);
}

std::string MediaFile(const std::string& name, const std::string& ffmpeg_args) {
  return CachedPath(name, ffmpeg_args);
}

// Writes anew on each call, unlike CachedPath, because the bytes come from the caller and may
// differ under the same name.
std::string WrittenFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(cache_mutex);
  const std::string path = CacheDir() + "/" + name;
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    // The stream lives in its own block so that it is flushed and closed before the rename makes
    // the file visible.
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::rename(tmp, path);
  return path;
}

// Counts the packets of the first video stream without decoding them. The result is -1 if the
// command cannot be started or prints no number.
int FfprobePictures(const std::string& path) {
  const std::string cmd = "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                          "stream=nb_read_packets -of csv=p=0 '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  int n = -1;
  if (std::fscanf(p, "%d", &n) != 1) n = -1;
  ::pclose(p);
  return n;
}

// Pictures of different luma size, or empty ones, score 0, and identical ones 99 in place of
// infinity. If every sample is off by 1, the result is 10 * log10(65025), about 48.1 dB.
double LumaPsnr(const YuvPicture& a, const YuvPicture& b) {
  if (a.y.size() != b.y.size() || a.y.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.y.size(); ++i) {
    const double d = static_cast<double>(a.y[i]) - b.y[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.y.size() / sum);
}

std::vector<YuvPicture> ReferenceDecode(const std::vector<CodedFrame>& frames, bool h264) {
  return ReferenceDecodeOf(frames, h264 ? "h264" : "mpeg4");
}

std::vector<YuvPicture> ReferenceDecodeOf(const std::vector<CodedFrame>& frames,
                                          const std::string& name) {
  std::vector<YuvPicture> out;
  const AVCodecID id = name == "h264"   ? AV_CODEC_ID_H264
                       : name == "h265" ? AV_CODEC_ID_HEVC
                       : name == "mjpeg" ? AV_CODEC_ID_MJPEG
                                         : AV_CODEC_ID_MPEG4;
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // A single thread avoids the extra frames of delay that frame threading brings.
  ctx->thread_count = 1;
  // As the player decodes H.264: no reordering delay the stream does not declare.
  if (id == AV_CODEC_ID_H264) ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  // Runs one pass more than there are frames; the last one sends the null packet that drains the
  // decoder.
  for (size_t i = 0; i <= frames.size(); ++i) {
    std::vector<uint8_t> padded;
    if (i < frames.size()) {
      padded = frames[i].bytes;
      // libavcodec may read past the end of the data, so zeroed padding follows it, while the
      // packet's size stays that of the frame itself.
      padded.resize(frames[i].bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      pkt->data = padded.data();
      pkt->size = static_cast<int>(frames[i].bytes.size());
      // The index serves as the timestamp, so each output picture tells which coded frame it came
      // from even when the decoder reorders them.
      pkt->pts = static_cast<int64_t>(i);
      avcodec_send_packet(ctx, pkt);
    } else {
      avcodec_send_packet(ctx, nullptr);  // the end: what the decoder still holds
    }
    while (avcodec_receive_frame(ctx, fr) == 0) {
      YuvPicture p;
      p.width = fr->width;
      p.height = fr->height;
      p.frame = static_cast<int>(fr->pts);
      p.type = av_get_picture_type_char(fr->pict_type);
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(fr->format));
      // Negating around the shift rounds up, as odd sizes need: for a width of 353 and a shift of
      // 1, -353 >> 1 is -177, giving 177 chroma columns.
      const int cw = -((-p.width) >> d->log2_chroma_w), ch = -((-p.height) >> d->log2_chroma_h);
      if (!fr->data[1]) {
        // Gray: the neutral chroma of a 4:2:0 picture.
        p.u.assign(size_t((p.width + 1) / 2) * ((p.height + 1) / 2), 128);
        p.v = p.u;
      }
      // Copied row by row because the decoder's lines may be longer than the picture; the result
      // has no gaps between rows.
      for (int r = 0; r < p.height; ++r)
        p.y.insert(p.y.end(), fr->data[0] + r * fr->linesize[0], fr->data[0] + r * fr->linesize[0] + p.width);
      for (int r = 0; r < ch && fr->data[1]; ++r) {
        p.u.insert(p.u.end(), fr->data[1] + r * fr->linesize[1], fr->data[1] + r * fr->linesize[1] + cw);
        p.v.insert(p.v.end(), fr->data[2] + r * fr->linesize[2], fr->data[2] + r * fr->linesize[2] + cw);
      }
      out.push_back(std::move(p));
      av_frame_unref(fr);
    }
  }
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<uint8_t> ZkavKeyFrame(uint32_t seq, uint8_t codec_byte, int w, int h, int rate,
                                  const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> ext;
  // The short form holds each side in units of 8 in one byte: 352x288 becomes 44 and 36. From 2048
  // on, the quotient no longer fits, and the long form carries both sides in pixels as 16-bit
  // little-endian values.
  if (w / 8 < 256 && h / 8 < 256) {
    ext = {0x80, 0, static_cast<uint8_t>(w / 8), static_cast<uint8_t>(h / 8),
           0x81, 0, codec_byte, static_cast<uint8_t>(rate)};
  } else {
    ext = {0x82, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
           static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
           0x81, 0, codec_byte, static_cast<uint8_t>(rate)};
  }
  return ZkavFrame(0xFD, seq, ext, payload);
}

std::vector<uint8_t> ZkavPredictedFrame(uint32_t seq, const std::vector<uint8_t>& payload) {
  return ZkavFrame(0xFC, seq, {}, payload);
}

std::vector<uint8_t> ZkavAudioFrame(uint32_t seq, uint8_t codec, uint8_t rate_code,
                                    const std::vector<uint8_t>& payload) {
  return ZkavFrame(0xF0, seq, {0, 1, codec, rate_code}, payload);
}

std::vector<uint8_t> ZkavOtherFrame(const std::vector<uint8_t>& payload) {
  return ZkavFrame(0xF2, 0, {}, payload);
}

// The caller's counter moves on by one for each frame, so several calls can build one continuous
// sequence: starting at 5, three frames get 5, 6 and 7 and leave 8.
std::vector<uint8_t> ZkavStream(const std::vector<CodedFrame>& frames, uint8_t codec_byte, int w,
                                int h, int rate, uint32_t* seq) {
  std::vector<uint8_t> out;
  for (const auto& f : frames) {
    const auto z = f.key ? ZkavKeyFrame((*seq)++, codec_byte, w, h, rate, f.bytes)
                         : ZkavPredictedFrame((*seq)++, f.bytes);
    out.insert(out.end(), z.begin(), z.end());
  }
  return out;
}

// Repeatable bytes, different for different seeds: for i = 10 and seed 1, (370 + 11) ^ 1 = 380,
// stored as 124. The shifted index keeps the pattern from simply repeating every 256 bytes.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + seed * 11) ^ (i >> 3));
  return b;
}

std::vector<uint8_t> DecodeAudio(const std::vector<uint8_t>& in, uint32_t codec) {
  ADEC_FRAME open{8000, 16, static_cast<int32_t>(codec), 0, nullptr, 0};
  ADEC_HANDLE h = ADEC_Open(&open);
  std::vector<uint8_t> out;
  // Feeds the decoder in pieces of up to 1000 bytes, the last one shorter, through one handle.
  // Each piece's output is copied before the next call.
  for (size_t at = 0; at < in.size(); at += 1000) {
    ADEC_FRAME f = open;
    f.data = in.data() + at;
    f.length = static_cast<uint32_t>(std::min<size_t>(1000, in.size() - at));
    ADEC_OUTPUT o{nullptr, 0};
    ADEC_Decode(h, &f, &o);
    out.insert(out.end(), o.data, o.data + o.length);
  }
  ADEC_Close(h);
  return out;
}

// Assumes a plain 44-byte header and takes all that follows as samples, without consulting the
// header's data length, so a file still being written can be read. The rate is little-endian at
// byte 24: 40 1F 00 00 is 8000. A shorter file gives a default Wav.
Wav ReadWav(const std::string& path) {
  const auto b = ReadFile(path);
  Wav w;
  if (b.size() < 44) return w;
  w.rate = b[24] | b[25] << 8 | b[26] << 16 | static_cast<uint32_t>(b[27]) << 24;
  w.data.assign(b.begin() + 44, b.end());
  return w;
}

bool WaitForWavBytes(const std::string& path, size_t bytes) {
  return WaitFor([&] { return ReadWav(path).data.size() >= bytes; }, 10000);
}

// Expects 4:2:0 chroma and a stride of at least three bytes per pixel. Rows are stored bottom
// first, and bytes beyond the width stay 0.
std::vector<uint8_t> ReferenceBgr(const YuvPicture& p, int stride) {
  auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : static_cast<int>(x); };
  std::vector<uint8_t> out(static_cast<size_t>(stride) * p.height, 0);
  const int cw = (p.width + 1) / 2;
  for (int r = 0; r < p.height; ++r) {
    uint8_t* row = out.data() + static_cast<size_t>(p.height - 1 - r) * stride;
    for (int x = 0; x < p.width; ++x) {
      const int64_t yy = p.y[r * p.width + x] - 16;
      // One chroma sample serves a block of 2x2 pixels: pixels 4 and 5 of rows 2 and 3 all use
      // column 2 of chroma row 1.
      const int64_t uu = p.u[(r / 2) * cw + x / 2] - 128;
      const int64_t vv = p.v[(r / 2) * cw + x / 2] - 128;
      // Floor division by 65536 of the exact 16.16 sums.
      auto fdiv = [](int64_t a) { return static_cast<double>(a >> 16); };
      // The factors are 16.16 fixed point, 76309 being about 1.164. For luma 235 with neutral
      // chroma, 219 * 76309 = 16711671, which floors to 254, not 255. Negative sums floor below
      // zero and are clamped to 0.
      row[3 * x + 0] = static_cast<uint8_t>(clamp(fdiv(yy * 76309 + uu * 132201)));
      row[3 * x + 1] = static_cast<uint8_t>(clamp(fdiv(yy * 76309 - uu * 25675 - vv * 53279)));
      row[3 * x + 2] = static_cast<uint8_t>(clamp(fdiv(yy * 76309 + vv * 104597)));
    }
  }
  return out;
}

}  // namespace testmedia
