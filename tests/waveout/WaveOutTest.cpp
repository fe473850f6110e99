// The wave output: the WAV backend's bytes and pacing, header rules, reset, and the ALSA
// backend on its null device and on a device that does not exist.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "platform/WaveOut.h"

namespace {

using platform::WaveFormat;
using platform::WaveHeader;
using platform::WaveOut;
using platform::WaveResult;
using Clock = std::chrono::steady_clock;

// Collects completions as the player's callback would: record and signal, nothing more.
struct Completions {
  std::mutex mutex;
  std::vector<uintptr_t> order;
  std::vector<Clock::time_point> times;
  std::vector<std::thread::id> threads;
  platform::Event any{false, false};
  WaveOut* out = nullptr;  // when set, the callback tries a Reset from inside
  WaveResult resetFromCallback = WaveResult::Ok;

  static void OnDone(WaveHeader* h, uintptr_t user) {
    auto* self = reinterpret_cast<Completions*>(user);
    if (self->out) self->resetFromCallback = self->out->Reset();
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->order.push_back(h->user);
      self->times.push_back(Clock::now());
      self->threads.push_back(std::this_thread::get_id());
    }
    self->any.Set();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size();
  }
  bool WaitFor(size_t n, int timeoutMs = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Count() < n)
      if (Clock::now() > end) return false;
      else any.Wait(20);
    return true;
  }
};

std::string TempPath(const char* name) {
  return ::testing::TempDir() + "waveout_" + std::to_string(getpid()) + "_" + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

struct Buffers {
  std::vector<std::vector<uint8_t>> data;
  std::vector<WaveHeader> headers;
  Buffers(size_t count, size_t bytes) : data(count), headers(count) {
    for (size_t i = 0; i < count; ++i) {
      data[i].resize(bytes);
      for (size_t j = 0; j < bytes; ++j) data[i][j] = static_cast<uint8_t>(i * 37 + j * 11);
      headers[i].data = data[i].data();
      headers[i].length = static_cast<uint32_t>(bytes);
      headers[i].user = i + 1;
    }
  }
  void WriteAll(WaveOut& out) {
    for (WaveHeader& h : headers) {
      ASSERT_EQ(out.Prepare(&h), WaveResult::Ok);
      ASSERT_EQ(out.Write(&h), WaveResult::Ok);
    }
  }
};

TEST(WaveOutWav, FileHoldsTheHeaderAndEveryBufferInOrder) {
  const WaveFormat formats[] = {{1, 8000, 16}, {2, 16000, 16}, {1, 8000, 8}};
  for (const WaveFormat& f : formats) {
    const std::string path = TempPath("order.wav");
    Completions done;
    WaveResult result;
    auto out = WaveOut::Open("wav:" + path, f, Completions::OnDone,
                             reinterpret_cast<uintptr_t>(&done), &result);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(result, WaveResult::Ok);
    // 10 ms each, the last one with a partial sample frame that is not played.
    Buffers buffers(3, f.BytesPerSecond() / 100);
    buffers.headers[2].length += f.BlockAlign() > 1 ? 1 : 0;
    buffers.data[2].resize(buffers.headers[2].length, 0xEE);
    buffers.headers[2].data = buffers.data[2].data();
    buffers.WriteAll(*out);
    ASSERT_TRUE(done.WaitFor(3));
    out->Close();

    const std::vector<uint8_t> file = ReadFile(path);
    const uint32_t dataBytes = 3 * f.BytesPerSecond() / 100;
    ASSERT_EQ(file.size(), 44u + dataBytes);
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(Le(file, 4, 4), 36u + dataBytes);
    EXPECT_EQ(std::memcmp(&file[8], "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le(file, 16, 4), 16u);
    EXPECT_EQ(Le(file, 20, 2), 1u);
    EXPECT_EQ(Le(file, 22, 2), f.channels);
    EXPECT_EQ(Le(file, 24, 4), f.samplesPerSecond);
    EXPECT_EQ(Le(file, 28, 4), f.BytesPerSecond());
    EXPECT_EQ(Le(file, 32, 2), f.BlockAlign());
    EXPECT_EQ(Le(file, 34, 2), f.bitsPerSample);
    EXPECT_EQ(std::memcmp(&file[36], "data", 4), 0);
    EXPECT_EQ(Le(file, 40, 4), dataBytes);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i)
      expected.insert(expected.end(), buffers.data[i].begin(),
                      buffers.data[i].begin() + f.BytesPerSecond() / 100);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));

    EXPECT_EQ(done.order, (std::vector<uintptr_t>{1, 2, 3}));
    for (std::thread::id id : done.threads) EXPECT_NE(id, std::this_thread::get_id());
    for (WaveHeader& h : buffers.headers) {
      EXPECT_EQ(h.flags.load() & platform::kWaveHeaderInQueue, 0u);
      EXPECT_NE(h.flags.load() & platform::kWaveHeaderDone, 0u);
      EXPECT_EQ(out->Unprepare(&h), WaveResult::Ok);
    }
    std::remove(path.c_str());
  }
}

TEST(WaveOutWav, CompletesAtTheDevicesPace) {
  const std::string path = TempPath("pace.wav");
  Completions done;
  const WaveFormat f{1, 8000, 16};
  auto out = WaveOut::Open("wav:" + path, f, Completions::OnDone, reinterpret_cast<uintptr_t>(&done));
  ASSERT_NE(out, nullptr);
  Buffers buffers(4, f.BytesPerSecond() / 10);  // 100 ms each
  const Clock::time_point start = Clock::now();
  buffers.WriteAll(*out);
  ASSERT_TRUE(done.WaitFor(4));
  for (size_t i = 0; i < 4; ++i) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(done.times[i] - start).count();
    // Never early (the caller would run ahead of the sound); late only by scheduling.
    EXPECT_GE(ms, 100 * long(i + 1) - 5) << "buffer " << i;
    EXPECT_LT(ms, 100 * long(i + 1) + 500) << "buffer " << i;
  }

  // After the device ran dry it starts again at once, with the same pace.
  platform::Sleep(150);
  const Clock::time_point again = Clock::now();
  ASSERT_EQ(out->Write(&buffers.headers[0]), WaveResult::Ok);
  ASSERT_TRUE(done.WaitFor(5));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(done.times[4] - again).count();
  EXPECT_GE(ms, 95);
  EXPECT_LT(ms, 600);
  out.reset();
  std::remove(path.c_str());
}

TEST(WaveOutWav, ResetAndCloseReturnEveryPendingBuffer) {
  const std::string path = TempPath("reset.wav");
  const WaveFormat f{1, 8000, 16};
  Completions done;
  auto out = WaveOut::Open("wav:" + path, f, Completions::OnDone, reinterpret_cast<uintptr_t>(&done));
  ASSERT_NE(out, nullptr);
  Buffers buffers(3, f.BytesPerSecond());  // a second each
  buffers.WriteAll(*out);
  EXPECT_EQ(out->Unprepare(&buffers.headers[1]), WaveResult::StillPlaying);

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(out->Reset(), WaveResult::Ok);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(done.Count(), 3u);  // all reported before Reset returned
  EXPECT_EQ(done.order, (std::vector<uintptr_t>{1, 2, 3}));
  for (WaveHeader& h : buffers.headers) EXPECT_EQ(out->Unprepare(&h), WaveResult::Ok);

  // Writing needs a prepared header; a queued one cannot be written again.
  EXPECT_EQ(out->Write(&buffers.headers[0]), WaveResult::InvalidHeader);
  EXPECT_EQ(out->Write(nullptr), WaveResult::InvalidHeader);
  for (WaveHeader& h : buffers.headers) ASSERT_EQ(out->Prepare(&h), WaveResult::Ok);
  ASSERT_EQ(out->Write(&buffers.headers[0]), WaveResult::Ok);
  EXPECT_EQ(out->Write(&buffers.headers[0]), WaveResult::InvalidHeader);
  ASSERT_EQ(out->Write(&buffers.headers[1]), WaveResult::Ok);

  // Close returns what is still queued, and the callback may not reset from inside.
  done.out = out.get();
  out->Close();
  EXPECT_EQ(done.Count(), 5u);
  EXPECT_EQ(done.resetFromCallback, WaveResult::WrongThread);
  EXPECT_EQ(out->Reset(), WaveResult::Ok);  // closed: nothing to do
  EXPECT_EQ(out->Write(&buffers.headers[2]), WaveResult::InvalidHeader);
  out.reset();
  std::remove(path.c_str());
}

// The volume scales a copy, channel by channel; the caller's buffer stays as it was.
TEST(WaveOutWav, VolumeScalesEachChannel) {
  const struct {
    WaveFormat format;
    uint32_t volume;
    std::vector<uint8_t> in, out;
  } cases[] = {
      // 16-bit stereo: left halved, right a quarter; 0x7FFF and -0x8000 at the ends.
      {{2, 8000, 16}, platform::WaveVolume(0x8000, 0x4000),
       {0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x80},
       {0xFF, 0x3F, 0xFF, 0x1F, 0x00, 0xC0, 0x00, 0xE0}},
      // 16-bit mono takes the low word.
      {{1, 8000, 16}, platform::WaveVolume(0x8000, 0), {0x00, 0x10, 0x00, 0xF0}, {0x00, 0x08, 0x00, 0xF8}},
      // 8-bit unsigned around 128; silence stays silence.
      {{2, 8000, 8}, platform::WaveVolume(0, 0x8000), {228, 28, 128, 128}, {128, 78, 128, 128}},
  };
  for (const auto& c : cases) {
    const std::string path = TempPath("volume.wav");
    Completions done;
    auto out = WaveOut::Open("wav:" + path, c.format, Completions::OnDone, reinterpret_cast<uintptr_t>(&done));
    ASSERT_NE(out, nullptr);
    out->SetVolume(c.volume);
    EXPECT_EQ(out->Volume(), c.volume);
    std::vector<uint8_t> data = c.in;
    WaveHeader h;
    h.data = data.data();
    h.length = static_cast<uint32_t>(data.size());
    ASSERT_EQ(out->Prepare(&h), WaveResult::Ok);
    ASSERT_EQ(out->Write(&h), WaveResult::Ok);
    ASSERT_TRUE(done.WaitFor(1));
    out->Close();
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 44u + c.out.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), c.out) << std::hex << c.volume;
    EXPECT_EQ(data, c.in);
    std::remove(path.c_str());
  }
}

TEST(WaveOutWav, UnwritablePathAndBadFormatFail) {
  WaveResult result = WaveResult::Ok;
  EXPECT_EQ(WaveOut::Open("wav:/nonexistent-dir/x.wav", {1, 8000, 16}, nullptr, 0, &result), nullptr);
  EXPECT_EQ(result, WaveResult::NoDevice);
  const WaveFormat bad[] = {{0, 8000, 16}, {1, 0, 16}, {1, 8000, 12}};
  for (const WaveFormat& f : bad) {
    EXPECT_EQ(WaveOut::Open("wav:" + TempPath("bad.wav"), f, nullptr, 0, &result), nullptr);
    EXPECT_EQ(result, WaveResult::BadFormat);
  }
}

TEST(WaveOutAlsa, MissingDeviceFailsAtOnceWithOneLine) {
  testing::internal::CaptureStdout();
  auto open_missing = [] {
    WaveResult result = WaveResult::Ok;
    EXPECT_EQ(WaveOut::Open("tarvo_no_such_device", {1, 8000, 16}, nullptr, 0, &result), nullptr);
    EXPECT_EQ(result, WaveResult::NoDevice);
  };
  // The first open reads ALSA's configuration and loads its plugins, once per process; on a
  // busy machine with cold caches that alone can take a second. The opens after it are timed.
  open_missing();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 20; ++i) open_missing();
  const auto elapsed = Clock::now() - start;
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_NE(printed.find("no sound"), std::string::npos) << printed;
}

// ALSA's null device takes data without hardware, so the ALSA path runs everywhere.
TEST(WaveOutAlsa, NullDevicePlaysAndResets) {
  Completions done;
  WaveResult result;
  auto out = WaveOut::Open("null", {1, 8000, 16}, Completions::OnDone,
                           reinterpret_cast<uintptr_t>(&done), &result);
  ASSERT_NE(out, nullptr) << platform::WaveResultText(result);
  Buffers buffers(3, 2560);
  buffers.WriteAll(*out);
  ASSERT_TRUE(done.WaitFor(3));
  EXPECT_EQ(done.order, (std::vector<uintptr_t>{1, 2, 3}));
  for (WaveHeader& h : buffers.headers) ASSERT_EQ(out->Write(&h), WaveResult::Ok);
  EXPECT_EQ(out->Reset(), WaveResult::Ok);
  EXPECT_EQ(done.Count(), 6u);
  out.reset();
}

// The player's rotation: three headers rewritten as they complete on one thread, while
// another resets now and then. Every write is reported exactly once.
TEST(WaveOutWav, RotationSurvivesResetsFromAnotherThread) {
  const std::string path = TempPath("rotate.wav");
  struct Slot {
    WaveHeader header;
    std::atomic<bool> done{false};
    platform::Event event{true, false};
  };
  static Slot slots[3];
  static std::atomic<int> completions{0};
  completions = 0;
  auto onDone = [](WaveHeader* h, uintptr_t) {
    Slot& s = slots[h->user];
    s.done = true;
    s.event.Set();
    ++completions;
  };
  auto out = WaveOut::Open("wav:" + path, {2, 48000, 16}, onDone, 0);
  ASSERT_NE(out, nullptr);
  std::vector<uint8_t> pcm(192, 0x5A);  // 0.5 ms of sound
  std::atomic<int> writes{0};
  std::atomic<bool> running{true};
  platform::Thread rotation;
  ASSERT_TRUE(rotation.Start([&] {
    for (size_t i = 0; i < 3; ++i) {
      slots[i].header.data = pcm.data();
      slots[i].header.length = static_cast<uint32_t>(pcm.size());
      slots[i].header.user = i;
      slots[i].done = true;
    }
    while (running) {
      for (Slot& s : slots) {
        if (!s.done) continue;
        s.done = false;
        s.event.Reset();
        out->Unprepare(&s.header);
        out->Prepare(&s.header);
        if (out->Write(&s.header) == WaveResult::Ok) ++writes;
      }
      slots[0].event.Wait(5);
    }
  }, "rotation"));
  // Resets keep coming while the rotation writes, however slowly a loaded machine lets it.
  for (int i = 0; i < 20 || (writes <= 20 && i < 2000); ++i) {
    platform::Sleep(3);
    EXPECT_EQ(out->Reset(), WaveResult::Ok);
  }
  running = false;
  ASSERT_TRUE(rotation.Join(5000));
  out->Close();
  EXPECT_GT(writes.load(), 20);
  EXPECT_EQ(completions.load(), writes.load());
  for (Slot& s : slots) EXPECT_EQ(s.header.flags.load() & platform::kWaveHeaderInQueue, 0u);
  out.reset();
  std::remove(path.c_str());
}

}  // namespace
