// WaveOut into a WAV file, at the pace of a device of the format's rate.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/UserFile.h"
#include "platform/WaveBackend.h"

namespace platform::wave {
namespace {

constexpr uint32_t kHeaderBytes = 44;
// The larger of the two stored sizes is 36 + dataBytes_; at this limit it is 0xFFFFFFD3 + 36 =
// 0xFFFFFFF7, so it cannot wrap.
constexpr uint32_t kMaxData = 0xFFFFFFFFu - kHeaderBytes;  // the RIFF size is 32 bits

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Low half first, so the bytes land little-endian, as RIFF wants them: 0x12345678 becomes 78 56 34
// 12.
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

class WavFileBackend final : public WaveBackend {
 public:
  WavFileBackend(std::FILE* file, const std::string& path, const WaveFormat& format)
      : file_(file), path_(path), format_(format), clock_(format.BytesPerSecond()) {}
  // The backend owns file_. After a failure WriteSizes returns at once and the file is only
  // closed.
  ~WavFileBackend() override {
    WriteSizes();
    std::fclose(file_);
  }

  bool WriteHeader() {
    uint8_t h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 while there is no data.
    Put32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);  // PCM
    Put16(h + 22, format_.channels);
    Put32(h + 24, format_.samplesPerSecond);
    Put32(h + 28, format_.BytesPerSecond());
    Put16(h + 32, format_.BlockAlign());
    Put16(h + 34, format_.bitsPerSample);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, 0);
    return std::fwrite(h, 1, sizeof h, file_) == sizeof h && std::fflush(file_) == 0;
  }

  void Play(const uint8_t* data, uint32_t bytes, Interrupt& interrupt) override {
    if (!failed_) {
      // Compared by subtraction because dataBytes_ + bytes could wrap, while dataBytes_ never
      // exceeds kMaxData.
      if (bytes > kMaxData - dataBytes_ || std::fwrite(data, 1, bytes, file_) != bytes) {
        Fail();
      } else {
        dataBytes_ += bytes;
        // Keep the file valid at every moment, in case the program is stopped hard.
        WriteSizes();
      }
    }
    clock_.Pace(bytes, interrupt);
  }

  // Only the clock restarts; samples already written stay in the file.
  void Discard() override { clock_.Restart(); }

 private:
  void WriteSizes() {
    if (failed_) return;
    uint8_t size[4];
    bool ok = std::fseek(file_, 4, SEEK_SET) == 0;
    Put32(size, 36 + dataBytes_);
    ok = ok && std::fwrite(size, 1, 4, file_) == 4 && std::fseek(file_, 40, SEEK_SET) == 0;
    Put32(size, dataBytes_);
    // Back to the end, or the next Play would write its samples over those at offset 44.
    ok = ok && std::fwrite(size, 1, 4, file_) == 4 && std::fseek(file_, 0, SEEK_END) == 0;
    ok = ok && std::fflush(file_) == 0;
    if (!ok) Fail();
  }

  // Both callers test failed_ before they touch the file, so the message appears once per backend.
  void Fail() {
    // The file stops growing; the timing goes on, so playback behaves the same.
    std::printf("no sound: cannot write %s\n", path_.c_str());
    std::fflush(stdout);
    failed_ = true;
  }

  std::FILE* const file_;
  const std::string path_;
  const WaveFormat format_;
  PlaybackClock clock_;
  uint32_t dataBytes_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<WaveBackend> OpenWavFile(const std::string& path, const WaveFormat& format,
                                         WaveResult* result, std::string* reason) {
  // A new file of the user's alone; the one this process wrote before is written anew.
  std::string why;
  std::FILE* file = CreateOrRewriteOwnStream(path, &why);
  if (!file) {
    *result = WaveResult::NoDevice;
    *reason = why;
    return nullptr;
  }
  auto backend = std::make_unique<WavFileBackend>(file, path, format);
  if (!backend->WriteHeader()) {
    *result = WaveResult::NoDevice;
    *reason = "cannot write the file";
    return nullptr;
  }
  return backend;
}

}  // namespace platform::wave
