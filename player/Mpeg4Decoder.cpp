#include "player/Mpeg4Decoder.h"

#include <xvid.h>

#include <cstdio>
#include <cstring>

#include "player/ColorConvert.h"

namespace player {

namespace {

constexpr size_t kReadPadding = 64;

class BitReader {
 public:
  BitReader(const uint8_t* p, uint32_t n) : p_(p), n_(n) {}
  // False once the data ran out.
  bool Read(int bits, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
      if (pos_ >= static_cast<uint64_t>(n_) * 8) return false;
      v = (v << 1) | ((p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
      ++pos_;
    }
    *value = v;
    return true;
  }

 private:
  const uint8_t* p_;
  uint32_t n_;
  uint64_t pos_ = 0;
};

enum class LayerTools { kPlain, kPartitioned, kUnplayable };

// After the picture size: whether the layer codes its pictures in data partitions, which
// the decoder cannot decode right, or with tools on which it reads past its buffers
// (other than 8 bits a sample, static sprites). kPlain where the header is cut short or says something this reader
// does not follow.
LayerTools ReadLayerTools(BitReader& br, uint32_t verid) {
  uint32_t v = 0;
  if (!br.Read(1, &v) || !br.Read(1, &v) || !br.Read(1, &v)) return LayerTools::kPlain;  // marker, interlaced, obmc
  uint32_t sprite = 0;
  if (!br.Read(verid == 1 ? 1 : 2, &sprite)) return LayerTools::kPlain;
  // Static sprites and the reserved value are not decoded right either; global motion
  // compensation is, and its fields are passed over.
  if (sprite == 1 || sprite == 3) return LayerTools::kUnplayable;
  if (sprite == 2 && (!br.Read(6, &v) || !br.Read(2, &v) || !br.Read(1, &v))) return LayerTools::kPlain;
  if (!br.Read(1, &v)) return LayerTools::kPlain;
  if (v) return LayerTools::kUnplayable;
  uint32_t quant_type = 0;
  if (!br.Read(1, &quant_type)) return LayerTools::kPlain;
  if (quant_type) {
    for (int matrix = 0; matrix < 2; ++matrix) {
      if (!br.Read(1, &v)) return LayerTools::kPlain;
      if (!v) continue;
      // Up to 64 values; a zero ends the matrix early.
      for (int k = 0; k < 64; ++k) {
        if (!br.Read(8, &v)) return LayerTools::kPlain;
        if (v == 0) break;
      }
    }
  }
  if (verid != 1 && !br.Read(1, &v)) return LayerTools::kPlain;  // quarter sample
  uint32_t no_estimation = 0;
  if (!br.Read(1, &no_estimation) || !no_estimation) return LayerTools::kPlain;
  uint32_t partitioned = 0;
  if (!br.Read(1, &v) || !br.Read(1, &partitioned)) return LayerTools::kPlain;  // resync markers, partitions
  return partitioned == 1 ? LayerTools::kPartitioned : LayerTools::kPlain;
}

bool ParseVol(const uint8_t* p, uint32_t n, int* width, int* height, LayerTools* tools) {
  BitReader br(p, n);
  uint32_t v = 0, verid = 1;
  if (!br.Read(1, &v) || !br.Read(8, &v)) return false;  // random access, object type
  if (!br.Read(1, &v)) return false;
  if (v) {
    if (!br.Read(4, &verid) || !br.Read(3, &v)) return false;
  }
  if (!br.Read(4, &v)) return false;  // aspect ratio
  if (v == 15 && (!br.Read(8, &v) || !br.Read(8, &v))) return false;
  if (!br.Read(1, &v)) return false;  // control parameters
  if (v) {
    if (!br.Read(2, &v) || !br.Read(1, &v) || !br.Read(1, &v)) return false;
    if (v) {
      static const int kVbv[] = {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1};
      for (int bits : kVbv)
        if (!br.Read(bits, &v)) return false;
    }
  }
  uint32_t shape = 0;
  if (!br.Read(2, &shape)) return false;
  if (shape == 3 && verid != 1 && !br.Read(4, &v)) return false;
  uint32_t resolution = 0;
  if (!br.Read(1, &v) || !br.Read(16, &resolution) || !br.Read(1, &v)) return false;
  if (!br.Read(1, &v)) return false;  // fixed rate
  if (v) {
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    if (!br.Read(bits, &v)) return false;
  }
  if (shape != 0) return false;  // only rectangular layers declare a size
  uint32_t w = 0, h = 0;
  if (!br.Read(1, &v) || !br.Read(13, &w) || !br.Read(1, &v) || !br.Read(13, &h)) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  *tools = ReadLayerTools(br, verid);
  return true;
}

bool HasVop(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i + 4 <= n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) return true;
  return false;
}

}  // namespace

VolPeek PeekMpeg4VolSize(const uint8_t* data, uint32_t length, int* width, int* height) {
  if (!data) return VolPeek::kNone;
  for (uint32_t i = 0; i + 4 <= length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if ((data[i + 3] & 0xF0) == 0x20) {
      LayerTools tools = LayerTools::kPlain;
      if (!ParseVol(data + i + 4, length - i - 4, width, height, &tools)) return VolPeek::kUnreadable;
      if (tools == LayerTools::kUnplayable) return VolPeek::kUnreadable;
      return tools == LayerTools::kPartitioned ? VolPeek::kPartitioned : VolPeek::kSize;
    }
    if (data[i + 3] == 0xB6) break;
  }
  return VolPeek::kNone;
}

void Mpeg4Decoder::GlobalInit() {
  xvid_gbl_init_t init;
  std::memset(&init, 0, sizeof init);
  init.version = XVID_VERSION;
  init.cpu_flags = 0;
  xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
}

bool Mpeg4Decoder::Create(int width, int height) {
  Destroy();
  xvid_dec_create_t create;
  std::memset(&create, 0, sizeof create);
  create.version = XVID_VERSION;
  // Given a size here, xvidcore decodes every stream at that size whatever its layer
  // header says; left open, it takes the size from the stream and reports it.
  create.width = 0;
  create.height = 0;
  if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || !create.handle) return false;
  handle_ = create.handle;
  refused_ = false;
  max_width_ = width;
  max_height_ = height;
  width_ = height_ = 0;
  return true;
}

void Mpeg4Decoder::Destroy() {
  if (handle_) xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
  handle_ = nullptr;
}

bool Mpeg4Decoder::SizeFits(int w, int h, uint32_t out_size) const {
  if (w <= 0 || h <= 0 || w > max_width_ || h > max_height_) return false;
  const uint64_t need = static_cast<uint64_t>(w) * h +
                        2ull * static_cast<uint64_t>(ChromaSize(w)) * ChromaSize(h);
  return need <= out_size;
}

int Mpeg4Decoder::Decode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t out_size,
                         int* width, int* height) {
  if (!handle_ || !data || length == 0 || !out) return -1;
  if (CheckLayer(data, length, out_size) < 0) return -1;

  if (padded_.size() < length + kReadPadding) padded_.resize(length + kReadPadding);
  std::memcpy(padded_.data(), data, length);
  std::memset(padded_.data() + length, 0, kReadPadding);

  uint32_t pos = 0;
  bool held = false;
  for (int guard = 0; pos < length && guard < 16; ++guard) {
    // A later layer header in the same data is checked as the first was.
    if (pos > 0 && CheckLayer(padded_.data() + pos, length - pos, out_size) < 0) return -1;
    int type = 0, vol_w = 0, vol_h = 0;
    // A picture before any layer header has no size to be decoded at.
    if (width_ == 0 && HasVop(padded_.data() + pos, length - pos) &&
        PeekMpeg4VolSize(padded_.data() + pos, length - pos, &vol_w, &vol_h) == VolPeek::kNone)
      return -1;
    const int used = DecodeOnce(padded_.data() + pos, static_cast<int>(length - pos), out, out_size,
                                &type, &vol_w, &vol_h);
    if (used < 0) return -1;
    if (type == XVID_TYPE_VOL) {
      width_ = vol_w;
      height_ = vol_h;
      if (!SizeFits(width_, height_, out_size)) return -1;
    } else if (type > 0) {
      if (!SizeFits(width_, height_, out_size)) return -1;
      *width = width_;
      *height = height_;
      return 0;
    } else if (used > 0 && width_ > 0 && HasVop(padded_.data() + pos, static_cast<uint32_t>(used))) {
      // A picture went in and none came out: the stream has B-frames, and the decoder
      // keeps its newest reference until the next one.
      held = true;
    }
    if (used == 0) break;
    pos += static_cast<uint32_t>(used);
  }
  return held ? 1 : -1;
}

// A layer header announcing more than we were created for, or one we cannot read (a shape
// or layout we do not play), never reaches the decoder, which would otherwise grow its own
// buffers to whatever the stream claims. A layer of another size starts a new decoder:
// xvidcore's references of the old size would be read past otherwise.
int Mpeg4Decoder::CheckLayer(const uint8_t* data, uint32_t length, uint32_t out_size) {
  int vol_w = 0, vol_h = 0;
  switch (PeekMpeg4VolSize(data, length, &vol_w, &vol_h)) {
    case VolPeek::kUnreadable:
      return -1;
    case VolPeek::kPartitioned:
      // xvidcore decodes such pictures into garbage: refuse the stream (the player says why).
      refused_ = true;
      return -1;
    case VolPeek::kSize:
      refused_ = false;
      if (!SizeFits(vol_w, vol_h, out_size)) return -1;
      if (width_ > 0 && (vol_w != width_ || vol_h != height_)) {
        if (!Create(max_width_, max_height_)) return -1;
      }
      return 0;
    case VolPeek::kNone:
      // The pictures of a refused layer are refused with it.
      return refused_ ? -1 : 0;
  }
  return 0;
}

int Mpeg4Decoder::Drain(uint8_t* out, uint32_t out_size, int* width, int* height) {
  if (!handle_ || !out || !SizeFits(width_, height_, out_size)) return -1;
  int type = 0, vol_w = 0, vol_h = 0;
  // A negative length asks for the picture held back, if any.
  if (DecodeOnce(nullptr, -1, out, out_size, &type, &vol_w, &vol_h) < 0 || type <= 0) return -1;
  *width = width_;
  *height = height_;
  return 0;
}

void Mpeg4Decoder::Flush() {
  // xvidcore has no call that forgets its references; a new decoder is cheap.
  if (handle_) Create(max_width_, max_height_);
}

int Mpeg4Decoder::DecodeOnce(const uint8_t* data, int length, uint8_t* out, uint32_t out_size,
                             int* type, int* vol_width, int* vol_height) {
  const bool fits = SizeFits(width_, height_, out_size);
  xvid_dec_frame_t frame;
  std::memset(&frame, 0, sizeof frame);
  frame.version = XVID_VERSION;
  frame.general = XVID_LOWDELAY;
  frame.bitstream = const_cast<uint8_t*>(data);
  frame.length = length;
  if (fits) {
    const int cw = ChromaSize(width_), ch = ChromaSize(height_);
    frame.output.csp = XVID_CSP_PLANAR;
    frame.output.plane[0] = out;
    frame.output.plane[1] = out + static_cast<size_t>(width_) * height_;
    frame.output.plane[2] = out + static_cast<size_t>(width_) * height_ + static_cast<size_t>(cw) * ch;
    frame.output.stride[0] = width_;
    frame.output.stride[1] = cw;
    frame.output.stride[2] = cw;
  } else {
    frame.output.csp = XVID_CSP_NULL;
  }
  xvid_dec_stats_t stats;
  std::memset(&stats, 0, sizeof stats);
  stats.version = XVID_VERSION;
  const int used = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
  *type = stats.type;
  if (stats.type == XVID_TYPE_VOL) {
    *vol_width = stats.data.vol.width;
    *vol_height = stats.data.vol.height;
  }
  return used;
}

const char* Mpeg4Decoder::Refusal() const {
  return refused_ ? "MPEG-4 stream with data partitioning: not shown" : "";
}

}  // namespace player
