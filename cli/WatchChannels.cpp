// watch --channels: several channels of one login, and cameras by URL, played at once,
// headless, each on a player of its own; one line a second with every tile's figures.
// The recorder and each camera are links of their own, each healing on its own.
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
    // The counter is never reset, so a picture arriving during this call falls into the next
    // figure. With count_ at 50 and taken_ at 25 the result is 25.
    const uint64_t now = count_.load();
    const uint64_t n = now - taken_;
    taken_ = now;
    return n;
  }

 private:
  std::atomic<uint64_t> count_{0};
  uint64_t taken_ = 0;  // main thread only
};

// The recorder, or one camera.
struct Source {
  std::shared_ptr<session::CameraLink> camera;  // null: the recorder
  std::unique_ptr<session::DeviceLink> link;
  std::string label;        // a camera's address as shown
  bool told = false;        // the recorder's loss is told
  std::string told_reason;  // a camera's refusal, said once on standard error
};

struct Tile {
  Tile(Source& s, int32_t c, std::string l) : source(&s), channel(c), label(std::move(l)), player(*s.link) {}
  Source* source;
  int32_t channel;  // 1-based
  std::string label;
  CountWindow window;
  session::LiveChannel player;
  std::string told_refusal;  // said once on standard error
};

}  // namespace

int RunWatchChannels(const Options& o, const std::string& password, const std::vector<ListedCamera>& cameras) {
  // Held by pointer: gcc 12 under -fsanitize=thread takes an optional's flag for unset here.
  std::unique_ptr<DeviceClient> client;
  PostedJobs jobs;
  std::vector<std::unique_ptr<Source>> sources;
  Source* recorder = nullptr;
  if (!o.host.empty()) {
    client = std::make_unique<DeviceClient>();
    if (!client->Ready()) return kExitFailed;
    sources.push_back(std::make_unique<Source>());
    recorder = sources.back().get();
    recorder->link = std::make_unique<session::DeviceLink>(MakeRecorder(o, password), jobs.MakeHost());
    if (const int32_t result = LoginFirst(*recorder->link, jobs); result != 0) return LoginExit(result);
    const int32_t count = recorder->link->Info().channel_count;
    for (const int32_t c : o.channels) {
      if (c <= count) continue;
      Complain("the device has " + std::to_string(count) + " channels; there is no channel " +
               std::to_string(c));
      return kExitFailed;
    }
  }
  // A camera away at the start is looked for as one lost later: the others play meanwhile.
  for (const ListedCamera& c : cameras) {
    session::CameraOptions options;
    options.user = c.user;
    options.password = c.password;
    options.udp = o.udp;
    options.ca_file = o.ca_file;
    auto s = std::make_unique<Source>();
    s->camera = std::make_shared<session::CameraLink>(c.address, options);
    s->link = std::make_unique<session::DeviceLink>(s->camera, jobs.MakeHost());
    s->label = c.address.Shown();
    sources.push_back(std::move(s));
  }

  std::vector<std::unique_ptr<Tile>> tiles;
  for (const int32_t c : o.channels) {
    tiles.push_back(std::make_unique<Tile>(*recorder, c, std::to_string(c)));
    tiles.back()->player.SetMaxPicture(o.max_width, o.max_height);
  }
  for (auto& s : sources)
    if (s->camera) tiles.push_back(std::make_unique<Tile>(*s, 1, s->label));
  // Headless: sound only into a file, from the first tile.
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

  // The recorder's loss is told once an attempt to log in again failed, then every second.
  bool back = false;
  for (auto& src : sources) {
    Source* s = src.get();
    s->link->AddObserver([s, &back](const session::LinkStatus& st) {
      if (s->camera) {
        if (st.state == session::LinkState::kRefused && st.reason != s->told_reason) {
          s->told_reason = st.reason;
          Complain(s->label + ": " + st.reason);
        }
        if (st.state == session::LinkState::kOnline) s->told_reason.clear();
        return;
      }
      if (st.state == session::LinkState::kRefused || (st.state == session::LinkState::kLost && st.dead))
        s->told = true;
      if (st.state == session::LinkState::kOnline) {
        s->told = false;
        back = true;
      }
    });
    if (s->camera) s->link->Start();
  }
  std::vector<session::LiveChannel*> players;
  for (auto& t : tiles) players.push_back(&t->player);
  std::vector<session::DeviceLink*> links;
  for (auto& s : sources) links.push_back(s->link.get());
  const bool recorder_alone = cameras.empty();
  RunSeconds(o, links, jobs, players, back, nullptr, [&] {
    if (recorder_alone && !recorder->link->Online()) {
      if (recorder->told) Say(core::kTextDisconnected);
      return;
    }
    std::string line;
    for (auto& t : tiles) {
      std::string status;
      const session::DeviceLink& link = *t->source->link;
      if (link.Online()) {
        status = *ChannelStatus(t->player, StatusRules::kFigures, t->told_refusal, t->label + ": ");
      } else {
        // Off line: what the link says ("Reconnecting in N s...", the camera's reason).
        status = !t->source->camera && t->source->told ? std::string(core::kTextDisconnected) : link.Status().Text();
        if (status.empty()) status = core::kTextConnecting;
      }
      if (!line.empty()) line += " | ";
      line += t->label + ": " + status + ", " + std::to_string(t->window.TakeCount()) + " shown";
    }
    Say(line);
  });
  tiles.clear();
  return kExitOk;
}

}  // namespace cli
