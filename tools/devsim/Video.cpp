/*
 * Produces short synthetic test videos as lists of encoded frames and keeps them on disk between
 * runs. A request turns its settings into a text key, looks for a cache file named after the hash
 * of that key, and on a miss draws numbered pictures, encodes them through libavcodec and stores
 * the result. Frames are drawn and encoded one at a time in a single reused picture buffer. The
 * cache is optional: a failed read leads to encoding and a failed write is ignored, so only an
 * encoding failure reaches the caller.
 */
#include "tools/devsim/Video.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "tools/devsim/Glyphs.h"

// libx265 does not free all it allocates for an encoder (its frame filters' buffers) when the
// encoder is closed: a leak in the library, not here, which the leak checker of sanitizer
// builds would otherwise blame on every program that encodes H.265.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace devsim {

// Identifies a loop in the cache: its hash names the file and the full text is stored inside. The
// libavcodec version is part of it, so a build against another version encodes afresh.
std::string VideoSettings::Key() const {
  return "loop3 codec=" + CodecName(codec) + " size=" + std::to_string(width) + "x" +
         std::to_string(height) + " fps=" + std::to_string(fps) + " gop=" + std::to_string(gop) +
         " bitrate=" + std::to_string(bitrate) + " channel=" + std::to_string(channel) +
         " frames=" + std::to_string(frames) + (high ? " high" : "") + (mark_every ? " white-every=" + std::to_string(mark_every) : "") +
         " lavc=" + std::to_string(LIBAVCODEC_VERSION_INT);
}

// Rounds four seconds up to whole key frame intervals, so wrapping from the last frame to the
// first keeps the key frame spacing. With fps 25 and gop 40, 100 wanted frames become 3 intervals,
// 120 frames. gop must not be 0.
int LoopFrames(int fps, int gop) {
  int wanted = fps * 4;
  int gops = (wanted + gop - 1) / gop;
  return gops * gop;
}

namespace {

// 5 x 7 glyphs, one row per byte, bit 4 leftmost.
const uint8_t* Glyph(char c) {
  static const uint8_t kC[7] = {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E};
  static const uint8_t kH[7] = {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
  static const uint8_t kBlank[7] = {};
  if (c >= '0' && c <= '9') return kDigitGlyphs[c - '0'];
  if (c == 'C') return kC;
  if (c == 'H') return kH;
  return kBlank;
}

// Each character takes a cell 6 units wide, 5 for the glyph and 1 for the gap, so at scale 2 the
// second one starts at x0 + 12. The glyph loop clips only at the right and bottom edges, so x0 and
// y0 must not be negative.
void DrawText(uint8_t* y, int stride, int width, int height, int x0, int y0, int scale,
              const char* text) {
  const int len = int(std::strlen(text));
  // A dark box behind the text keeps it readable on any background.
  for (int yy = y0 - scale; yy < y0 + 8 * scale; ++yy)
    for (int xx = x0 - scale; xx < x0 + len * 6 * scale; ++xx)
      if (yy >= 0 && yy < height && xx >= 0 && xx < width) y[yy * stride + xx] = 16;
  for (int i = 0; i < len; ++i) {
    const uint8_t* g = Glyph(text[i]);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        // Column 0 tests bit 4: a row of 0x0E lights columns 1 to 3.
        if (!(g[row] & (0x10 >> col))) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            int xx = x0 + (i * 6 + col) * scale + dx, yy = y0 + row * scale + dy;
            if (xx < width && yy < height) y[yy * stride + xx] = 235;
          }
      }
  }
}

}  // namespace

// Fills one 4:2:0 picture from its arguments alone, so the same index and channel give the same
// picture. When mark_every is positive, frame 0 and each multiple of it are plain white, with
// neutral chroma and no text.
void DrawPattern(uint8_t* y, int y_stride, uint8_t* u, uint8_t* v, int c_stride, int width,
                 int height, int index, int channel, int mark_every) {
  if (mark_every > 0 && index % mark_every == 0) {
    for (int r = 0; r < height; ++r) std::memset(y + r * y_stride, 235, size_t(width));
    for (int r = 0; r < height / 2; ++r) {
      std::memset(u + r * c_stride, 128, size_t(width / 2));
      std::memset(v + r * c_stride, 128, size_t(width / 2));
    }
    return;
  }
  // Diagonal bands drifting right, a bright block bouncing across: motion everywhere.
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      y[r * y_stride + c] = uint8_t(40 + ((c + r / 2 + index * 3) & 127));
  const int box = height / 5 > 8 ? height / 5 : 8;
  // At least 1, so the modulo below never divides by zero when the picture is no wider than the
  // block.
  const int span = width - box > 1 ? width - box : 1;
  // A triangle wave: at 320 x 240 the block is 48 wide and span is 272, so frame 60 gives 300,
  // which folds back to 244.
  int bx = (index * 5) % (2 * span);
  if (bx >= span) bx = 2 * span - bx;
  const int by = height / 2 - box / 2;
  for (int r = by; r < by + box && r < height; ++r)
    for (int c = bx; c < bx + box && c < width; ++c) y[r * y_stride + c] = 220;
  // Each channel has its own tint.
  const uint8_t cu = uint8_t(128 + ((channel * 37) % 96) - 48);
  // Both tints stay within 80 to 175, so the ripple of -8 to +7 added to U below cannot wrap.
  // Channel 0 gets 80 and 80, channel 1 gets 117 and 151.
  const uint8_t cv = uint8_t(128 + ((channel * 71) % 96) - 48);
  for (int r = 0; r < height / 2; ++r)
    for (int c = 0; c < width / 2; ++c) {
      u[r * c_stride + c] = uint8_t(cu + ((c + index) & 15) - 8);
      v[r * c_stride + c] = cv;
    }
  const int scale = height >= 144 ? height / 72 : 1;
  char text[32];
  std::snprintf(text, sizeof text, "CH %d", channel + 1);
  DrawText(y, y_stride, width, height, 2 * scale, 2 * scale, scale, text);
  std::snprintf(text, sizeof text, "%05d", index);
  // The first line's box ends at 10 * scale and this one's begins at 11 * scale, so they do not
  // overlap.
  DrawText(y, y_stride, width, height, 2 * scale, 12 * scale, scale, text);
}

namespace {

// The libav free functions take the address of a pointer and null it; here that is only the
// deleter's own copy.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Moves finished packets into the loop until the encoder wants more input (EAGAIN) or has been
// flushed (EOF); both count as success.
bool Drain(AVCodecContext* ctx, AVPacket* pkt, VideoLoop* out, std::string* error) {
  for (;;) {
    int r = avcodec_receive_packet(ctx, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      *error = "encoder failed";
      return false;
    }
    EncodedFrame f;
    // Copied, because the packet's buffer is released below and the packet is reused.
    f.data.assign(pkt->data, pkt->data + pkt->size);
    f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    out->frames.push_back(std::move(f));
    av_packet_unref(pkt);
  }
}

}  // namespace

// Encodes s.frames pictures into *out, replacing what it held. On failure *error is set and *out
// may hold only part of the loop.
bool EncodeLoop(const VideoSettings& s, VideoLoop* out, std::string* error) {
  out->settings = s;
  out->frames.clear();
  const bool h264 = s.codec == VideoCodec::kH264, h265 = s.codec == VideoCodec::kH265;
  // Any codec other than H.264 and H.265 is encoded as MPEG-4.
  const char* encoder = h264 ? "libx264" : h265 ? "libx265" : "mpeg4";
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) {
    *error = std::string("libavcodec has no ") + encoder + " encoder";
    return false;
  }
  std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  if (!ctx || !frame || !pkt) {
    *error = "out of memory";
    return false;
  }
  ctx->width = s.width;
  ctx->height = s.height;
  // One tick per frame, so the frame index serves directly as its pts.
  ctx->time_base = AVRational{1, s.fps};
  ctx->framerate = AVRational{s.fps, 1};
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->gop_size = s.gop;
  // Without B-frames, packets come out in the order the pictures went in.
  ctx->max_b_frames = 0;
  ctx->bit_rate = s.bitrate;
  ctx->thread_count = 1;  // loops are encoded side by side instead
  if (h264) {
    // A capped rate, as a recorder's encoder keeps: no frame far above the average.
    ctx->rc_max_rate = s.bitrate;
    ctx->rc_buffer_size = s.bitrate;
    av_opt_set(ctx->priv_data, "profile", s.high ? "high" : "baseline", 0);
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    // Makes the I-frames requested in the loop below IDR frames, where a decoder can start afresh;
    // scenecut=0 keeps the encoder from adding key frames at scene changes.
    av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
    av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:log=-1", 0);
  } else if (h265) {
    // As a camera's H.265 encoder: capped rate, no B-frames, a key frame each interval.
    ctx->rc_max_rate = s.bitrate;
    ctx->rc_buffer_size = s.bitrate;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
    av_opt_set(ctx->priv_data, "x265-params",
               ("log-level=none:scenecut=0:bframes=0:keyint=" + std::to_string(s.gop)).c_str(), 0);
  } else {
    // Key frames only where the interval says, so the loop's layout is predictable.
    av_opt_set_int(ctx.get(), "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  }
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    *error = "could not open the " + CodecName(s.codec) + " encoder";
    return false;
  }
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = s.width;
  frame->height = s.height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    *error = "out of memory";
    return false;
  }
  for (int i = 0; i < s.frames; ++i) {
    // The encoder may still hold a reference to the previous picture; this gives the frame a
    // buffer of its own before it is drawn over.
    if (av_frame_make_writable(frame.get()) < 0) {
      *error = "out of memory";
      return false;
    }
    DrawPattern(frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
                frame->linesize[1], s.width, s.height, i, s.channel, s.mark_every);
    frame->pts = i;
    // Requests an I-frame at each interval start (0, 50, 100 for gop 50) and leaves the type of
    // the others to the encoder.
    frame->pict_type = i % s.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0) {
      *error = "encoder refused a frame";
      return false;
    }
    // Emptied after each frame, since an encoder with unread output may refuse the next one.
    if (!Drain(ctx.get(), pkt.get(), out, error)) return false;
  }
  // A null frame starts the flush; the drain after it collects delayed packets until EOF.
  avcodec_send_frame(ctx.get(), nullptr);
  if (!Drain(ctx.get(), pkt.get(), out, error)) return false;
  if (out->frames.empty() || !out->frames.front().key) {
    *error = "encoded loop does not start with a key frame";
    return false;
  }
  return true;
}

namespace {

// Begins a cache file. After it come the key's length and text, the frame count, then per frame a
// size, a key flag byte and the data.
constexpr char kMagic[8] = {'T', 'D', 'S', 'L', 'O', 'O', 'P', '1'};

// Unlike std::hash, this gives the same value in each run, as a file name needs. A collision is
// harmless because ReadCache compares the full key.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Least significant byte first on any machine: 0x0102 is stored as 02 01 00 00.
void Put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(char(v >> (8 * i)));
}

// Needs *pos to be within s, or the subtraction wraps. When fewer than 4 bytes are left, *pos and
// *v stay as they were.
bool Get32(const std::string& s, size_t* pos, uint32_t* v) {
  if (s.size() - *pos < 4) return false;
  *v = 0;
  for (int i = 0; i < 4; ++i) *v |= uint32_t(uint8_t(s[*pos + size_t(i)])) << (8 * i);
  *pos += 4;
  return true;
}

// Returns true only for a complete file with exactly this key. A false return may leave *out
// partly filled, which EncodeLoop clears.
bool ReadCache(const std::string& path, const VideoSettings& s, VideoLoop* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = s.Key();
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic))
    return false;
  size_t pos = sizeof kMagic;
  uint32_t key_len = 0, count = 0;
  if (!Get32(bytes, &pos, &key_len) || key_len != key.size() || bytes.size() - pos < key_len ||
      bytes.compare(pos, key_len, key) != 0)
    return false;
  pos += key_len;
  if (!Get32(bytes, &pos, &count) || count == 0 || count > 100000) return false;
  out->settings = s;
  out->frames.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    // The extra byte is the key flag. Comparing with what remains, not adding to pos, keeps a huge
    // size from overflowing the check.
    if (!Get32(bytes, &pos, &size) || bytes.size() - pos < size_t(size) + 1) return false;
    EncodedFrame f;
    f.key = bytes[pos++] != 0;
    f.data.assign(bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(pos + size));
    pos += size;
    out->frames.push_back(std::move(f));
  }
  // Leftover bytes also reject the file. front() is valid because a count of 0 was refused above.
  return pos == bytes.size() && out->frames.front().key;
}

// A shared /tmp folder is only trusted when it is ours and nobody else may write to it.
bool CacheDirUsable(const std::string& dir) {
  // The error is ignored because lstat decides: a folder that could not be made fails there, and
  // so does a symbolic link, which lstat does not follow.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 022) == 0;
}

// Written to a private temporary name and renamed, so simulators started side by side
// never read half a file.
void WriteCache(const std::string& path, const VideoLoop& loop) {
  std::string bytes(kMagic, sizeof kMagic);
  const std::string key = loop.settings.Key();
  Put32(&bytes, uint32_t(key.size()));
  bytes += key;
  Put32(&bytes, uint32_t(loop.frames.size()));
  for (const auto& f : loop.frames) {
    Put32(&bytes, uint32_t(f.data.size()));
    bytes.push_back(f.key ? 1 : 0);
    bytes.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
  }
  std::string tmp = path + ".XXXXXX";
  // mkstemp fills in the X's in place. The temporary file sits beside its target, so the rename
  // stays within one file system and replaces it in one step.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write carries on from where it stopped; an error or a zero count ends the loop.
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  // close comes first so that it runs even after a failed write; its own failure also discards the
  // file.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

// Returns null only when encoding fails, with *error set. An empty cache_dir turns caching off.
std::shared_ptr<const VideoLoop> LoadOrEncode(const VideoSettings& settings,
                                              const std::string& cache_dir, std::string* error) {
  auto loop = std::make_shared<VideoLoop>();
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.loop",
                static_cast<unsigned long long>(Fnv1a(settings.Key())));
  // Says that the folder can be used, not that the loop was found in it.
  const bool cached = !cache_dir.empty() && CacheDirUsable(cache_dir);
  const std::string path = cache_dir + "/" + name;
  if (cached && ReadCache(path, settings, loop.get())) return loop;
  if (!EncodeLoop(settings, loop.get(), error)) return nullptr;
  if (cached) WriteCache(path, *loop);
  return loop;
}

std::string DefaultCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative or empty XDG_CACHE_HOME is ignored. The fallback carries the user id, so users of
  // one machine get separate folders.
  if (xdg && *xdg == '/') return std::string(xdg) + "/tarvo-devsim";
  return "/tmp/tarvo-devsim-" + std::to_string(::getuid());
}

}  // namespace devsim
