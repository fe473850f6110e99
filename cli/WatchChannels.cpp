// watch --channels: several channels of one login played at once, headless, each on a
// player of its own; one line a second with every channel's figures.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Link.h"
#include "cli/Runtime.h"
#include "cli/WatchLoop.h"
#include "session/LiveChannel.h"
#include "session/StatusText.h"

namespace cli {

namespace {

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
  Tile(session::DeviceLink& link, int32_t c) : channel(c), player(link) {}
  int32_t channel;  // 1-based
  CountWindow window;
  session::LiveChannel player;
  std::string told_refusal;  // said once on standard error
};

}  // namespace

int RunWatchChannels(const Options& o, const std::string& password) {
  DeviceClient client;
  if (!client.Ready()) return kExitFailed;
  PostedJobs jobs;
  session::DeviceLink link(MakeRecorder(o, password), jobs.MakeHost());
  if (const int32_t result = LoginFirst(link, jobs); result != 0) return LoginExit(result);
  const int32_t count = link.Info().channel_count;
  for (const int32_t c : o.channels) {
    if (c <= count) continue;
    Complain("the device has " + std::to_string(count) + " channels; there is no channel " +
             std::to_string(c));
    return kExitFailed;
  }

  std::vector<std::unique_ptr<Tile>> tiles;
  for (const int32_t c : o.channels) {
    tiles.push_back(std::make_unique<Tile>(link, c));
    tiles.back()->player.SetMaxPicture(o.max_width, o.max_height);
  }
  // Headless: sound only into a file, from the first channel.
  if (!o.wav.empty()) {
    tiles[0]->player.SetAudioDevice(("wav:" + o.wav).c_str());
    tiles[0]->player.SetSound(true);
  }
  for (auto& t : tiles) {
    if (t->player.Start(t->channel - 1, &t->window, StreamKindOf(o))) continue;
    Complain("the player cannot open its picture");
    return kExitFailed;
  }
  Say(core::kTextBuffering);

  // The loss is told once an attempt to log in again failed, then every second.
  bool told = false, back = false;
  link.AddObserver([&](const session::LinkStatus& s) {
    if (s.state == session::LinkState::kRefused || (s.state == session::LinkState::kLost && s.dead))
      told = true;
    if (s.state == session::LinkState::kOnline) {
      told = false;
      back = true;
    }
  });
  std::vector<session::LiveChannel*> players;
  for (auto& t : tiles) players.push_back(&t->player);
  RunSeconds(o, link, jobs, players, back, nullptr, [&](bool online) {
    if (!online) {
      if (told) Say(core::kTextDisconnected);
      return;
    }
    std::string line;
    for (auto& t : tiles) {
      const std::string status =
          *ChannelStatus(t->player, StatusRules::kFigures, t->told_refusal, std::to_string(t->channel) + ": ");
      if (!line.empty()) line += " | ";
      line += std::to_string(t->channel) + ": " + status + ", " + std::to_string(t->window.TakeCount()) +
              " shown";
    }
    Say(line);
  });
  tiles.clear();
  return kExitOk;
}

}  // namespace cli
