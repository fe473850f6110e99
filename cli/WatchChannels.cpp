// watch --channels: several channels of one login played at once, headless, each on a
// player of its own; one line a second with every channel's figures.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "session/ChannelPlayer.h"
#include "session/DeviceSession.h"
#include "session/Disconnect.h"
#include "session/StatusText.h"
#include "cli/Commands.h"
#include "cli/Runtime.h"

namespace cli {

namespace {

class DisconnectFlag : public core::IDeviceDisconnectHost {
 public:
  void PostDeviceDisconnected() override {
    pending_ = true;
    Wake();
  }
  bool Take() { return pending_.exchange(false); }

 private:
  std::atomic<bool> pending_{false};
};

// Counts pictures; keeps none.
class CountWindow : public platform::VideoWindow {
 public:
  void ClientSize(int* width, int* height) const override { *width = *height = 0; }
  bool Visible() const override { return true; }
  void Present(const uint8_t*, int, int, int) override { ++count_; }
  // Pictures shown since the last call.
  uint64_t TakeCount() {
    const uint64_t now = count_.load();
    const uint64_t n = now - taken_;
    taken_ = now;
    return n;
  }

 private:
  std::atomic<uint64_t> count_{0};
  uint64_t taken_ = 0;  // main thread only
};

struct Tile {
  int32_t channel;  // 1-based
  core::ChannelPlayer player;
  CountWindow window;
  std::string told_refusal;  // said once on standard error
};

}  // namespace

int RunWatchChannels(const Options& o, const std::string& password) {
  DisconnectFlag flag;
  core::DeviceSession* session = core::DeviceSession::Instance();
  if (!session) return kExitFailed;
  struct Done {
    core::DeviceSession* s;
    ~Done() {
      s->Logout();
      core::DeviceSession::Destroy();
    }
  } done{session};
  session->Init(&core::OnDeviceDisconnected, core::DisconnectContext(&flag));
  // Off this thread, so that Ctrl-C is heard during a login that gets no answer.
  if (const int32_t result = LoginUntilStopped(session, o, password); result != 0)
    return result == kLoginInterrupted ? kExitOk : kExitLoginFailed;
  for (const int32_t c : o.channels) {
    if (c <= session->ChannelCount()) continue;
    Complain("the device has " + std::to_string(session->ChannelCount()) +
             " channels; there is no channel " + std::to_string(c));
    return kExitFailed;
  }

  std::vector<std::unique_ptr<Tile>> tiles;
  for (const int32_t c : o.channels) {
    auto t = std::make_unique<Tile>();
    t->channel = c;
    t->player.SetMaxPicture(o.max_width, o.max_height);
    tiles.push_back(std::move(t));
  }
  // Headless: sound only into a file, from the first channel.
  if (!o.wav.empty()) {
    tiles[0]->player.SetAudioDevice(("wav:" + o.wav).c_str());
    tiles[0]->player.SetSound(true);
  }
  auto start_all = [&] {
    for (auto& t : tiles) {
      if (!t->player.Start(session->LoginHandle(), t->channel - 1, &t->window)) return false;
    }
    return true;
  };
  if (!start_all()) {
    Complain("the player cannot open its picture");
    return kExitFailed;
  }
  Say(core::kTextBuffering);

  const Clock::time_point end = EndAfter(o.seconds);
  Clock::time_point next_tick = Clock::now() + std::chrono::seconds(1);
  bool logged_out = false;
  auto pause = std::chrono::seconds(1);
  Clock::time_point retry_at{};
  while (!StopRequested() && Clock::now() < end) {
    WaitUntil(std::min(next_tick, end));
    if (StopRequested()) break;
    if (flag.Take() && !logged_out) {
      for (auto& t : tiles) t->player.Stop();
      session->Logout();
      logged_out = true;
      retry_at = Clock::now();
    }
    const Clock::time_point now = Clock::now();
    if (logged_out && now >= retry_at) {
      const int32_t result = LoginUntilStopped(session, o, password, true);
      if (result == kLoginInterrupted) break;
      if (result == 0 && start_all()) {
        logged_out = false;
        pause = std::chrono::seconds(1);
        Say(core::kTextBuffering);
      } else {
        retry_at = Clock::now() + pause;
        pause = std::min<std::chrono::seconds>(pause * 2, std::chrono::seconds(30));
      }
    }
    if (now < next_tick) continue;
    next_tick += std::chrono::seconds(1);
    if (next_tick < now) next_tick = now + std::chrono::seconds(1);
    if (logged_out) {
      Say(core::kTextDisconnected);
      continue;
    }
    std::string line, storage;
    for (auto& t : tiles) {
      t->player.Tick();
      const std::string refusal = t->player.Refusal();
      if (refusal != t->told_refusal) {
        if (!refusal.empty()) Complain(std::to_string(t->channel) + ": " + refusal);
        t->told_refusal = refusal;
      }
      if (!line.empty()) line += " | ";
      line += std::to_string(t->channel) + ": " + t->player.StatusText(&storage) + ", " +
              std::to_string(t->window.TakeCount()) + " shown";
    }
    Say(line);
  }
  for (auto& t : tiles) t->player.Stop();
  return kExitOk;
}

}  // namespace cli
