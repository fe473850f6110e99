// A grid of sixteen live channels over two logins, one tile's player stalled on purpose (its
// window never returns from a picture): the network thread never waits for it, so the
// other fifteen keep their frame rate and both logins their keep-alive beat.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/reliability/Client.h"
#include "tests/support/Devsim.h"

namespace reliability {
namespace {

using devsim_test::DevsimProcess;

// A window whose Present, once shut, waits until it is opened again.
class GateWindow : public CountingWindow {
 public:
  void Present(const uint8_t* b, int w, int h, int s) override {
    std::unique_lock<std::mutex> lock(mutex_);
    open_cv_.wait(lock, [this] { return open_; });
    lock.unlock();
    CountingWindow::Present(b, w, h, s);
  }
  void Shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    open_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_cv_;
  bool open_ = true;
};

TEST(GridStall, OneStalledTileLeavesTheOthersAtFullRateAndTheKeepAlivesOnTheirBeat) {
  constexpr int kPerDevice = 8;
  const std::vector<std::string> args = {"--channels", std::to_string(kPerDevice), "--size",
                                         "176x144", "--fps", "25", "--gop", "25",
                                         "--audio", "none"};
  DevsimProcess sims[2] = {DevsimProcess(args), DevsimProcess(args)};
  for (auto& sim : sims) ASSERT_TRUE(sim.Running()) << sim.Error();
  Session sessions[2];
  for (int d = 0; d < 2; ++d) ASSERT_EQ(sessions[d].Login(sims[d].Port()), 0);

  std::vector<std::unique_ptr<GateWindow>> windows;
  std::vector<std::unique_ptr<session::LiveChannel>> tiles;
  for (int d = 0; d < 2; ++d)
    for (int c = 0; c < kPerDevice; ++c) {
      windows.push_back(std::make_unique<GateWindow>());
      tiles.push_back(std::make_unique<session::LiveChannel>(*sessions[d].link()));
    }
  // One owner for both links, as the window program has: sessions[0]'s loop runs both.
  sessions[0].owner().on_tick = [&] {
    for (auto& s : sessions) s.link()->Tick();
    for (auto& t : tiles) t->Tick();
  };
  auto run_both = [&](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      sessions[0].owner().Run(50);
      sessions[1].owner().Run(0);
    }
  };
  // Whatever ends the test, the stalled window lets its player go before the players stop.
  struct Reopen {
    GateWindow* w;
    std::function<void()>* tick;
    ~Reopen() {
      w->Open();
      *tick = nullptr;
    }
  } reopen{windows[0].get(), &sessions[0].owner().on_tick};
  for (size_t i = 0; i < tiles.size(); ++i)
    ASSERT_TRUE(tiles[i]->Start(static_cast<int32_t>(i % kPerDevice), windows[i].get()));
  // Every tile plays; then the first one's window stops taking pictures.
  const bool all_playing = sessions[0].owner().RunUntil(
      [&] {
        sessions[1].owner().Run(0);
        for (auto& w : windows)
          if (w->Pictures() < 10) return false;
        return true;
      },
      20000);
  ASSERT_TRUE(all_playing);
  windows[0]->Shut();
  run_both(3000);  // the stalled player fills up and starts refusing

  std::vector<size_t> before;
  for (auto& w : windows) before.push_back(w->Pictures());
  const auto t0 = std::chrono::steady_clock::now();
  run_both(6000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<double> fps;
  for (size_t i = 1; i < windows.size(); ++i)
    fps.push_back((windows[i]->Pictures() - before[i]) / seconds);
  const double slowest = *std::min_element(fps.begin(), fps.end());
  std::printf("other tiles: slowest %.1f F/s; stalled tile dropped %llu pieces\n", slowest,
              static_cast<unsigned long long>(tiles[0]->Dropped()));
  RecordProperty("slowest_tile_fps", std::to_string(slowest));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr double kFloor = 12;  // fifteen decoders under a sanitizer
#else
  constexpr double kFloor = 24;
#endif
  for (size_t i = 0; i < fps.size(); ++i) EXPECT_GE(fps[i], kFloor) << "tile " << i + 2;
  EXPECT_GT(tiles[0]->Dropped(), 0u) << "the stalled tile's pieces were dropped, not waited for";

  // Each login's keep-alives, from its login to now: never more than a beat and a bit apart.
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  for (auto& sim : sims) {
    std::vector<devsim_test::LogEntry> alive;
    const auto is_alive = devsim_test::Received(0xA1);
    for (const auto& e : sim.ReadLog())
      if (is_alive(e)) alive.push_back(e);
    ASSERT_GE(alive.size(), 2u);
    for (size_t i = 1; i < alive.size(); ++i)
      EXPECT_LT(alive[i].time_ms - alive[i - 1].time_ms, 6500) << "keep-alive " << i;
    EXPECT_LT(now_ms - alive.back().time_ms, 6500) << "and the last one lately";
  }
}

}  // namespace
}  // namespace reliability
