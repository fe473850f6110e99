/*
 * Flat functions that forward to player instances, addressed by number. Calls without a handle act
 * on the built-in default player; calls with one look it up in a process-wide registry, hold a
 * shared reference for the length of the call, and return a fixed value when the handle is
 * unknown. The registry also keeps what players have in common: the volume and which one owns the
 * sound. A created player comes back already initialised, while the default one waits for
 * Player_Init.
 */
#include "player/Player.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "player/PlayerInstance.h"
#include "player/stream/StreamParser.h"

// Two enumerations of the same codes: compared as the integers they are.
static_assert(uint32_t{PLAYER_CODEC_MPEG4} == uint32_t{kCodecMpeg4} &&
              uint32_t{PLAYER_CODEC_H264} == uint32_t{kCodecH264} &&
              uint32_t{PLAYER_CODEC_H265} == uint32_t{kCodecH265} &&
              uint32_t{PLAYER_CODEC_MJPEG} == uint32_t{kCodecMjpeg});

namespace {

constexpr PLAYER_HANDLE kDefaultHandle = 1;

// Handles map to shared owners, so an operation in progress on one thread (a waiting
// Player_InputData on the receive thread) keeps its player alive while another destroys
// the handle.
class Registry {
 public:
  // The default player is not in the map and needs no lock. For others mutex_ is held only for the
  // lookup, so a call that then waits inside its player does not block calls to the rest.
  std::shared_ptr<player::PlayerInstance> Find(PLAYER_HANDLE h) {
    if (h == kDefaultHandle) return Default();
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = players_.find(h);
    return it == players_.end() ? nullptr : it->second;
  }

  PLAYER_HANDLE Add(std::shared_ptr<player::PlayerInstance> p) {
    std::lock_guard<std::mutex> guard(mutex_);
    const PLAYER_HANDLE h = next_++;
    // Set under the same lock that SetVolume takes, so a volume change racing with this call
    // reaches the new player either here or in SetVolume's loop.
    p->Sound().SetVolume(volume_);
    players_.emplace(h, std::move(p));
    return h;
  }

  std::shared_ptr<player::PlayerInstance> Remove(PLAYER_HANDLE h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = players_.find(h);
    if (it == players_.end()) return nullptr;
    // Moved out before the erase, so the last reference cannot go while mutex_ is held: the
    // destructor calls Stop, which joins threads.
    auto p = std::move(it->second);
    players_.erase(it);
    return p;
  }

  // Sound has one owner; taking it closes the previous owner's sound path. Held across
  // the close so that two players enabling at once cannot both end up owning it.
  void EnableAudio(PLAYER_HANDLE h, player::PlayerInstance& p, int32_t enable) {
    std::lock_guard<std::mutex> guard(sound_mutex_);
    if (enable && sound_owner_ != h) {
      // Find takes mutex_ while sound_mutex_ is held, so nothing may take them in the opposite
      // order. With no owner the handle is 0, which finds nothing. Example: 2 owns the sound and 3
      // enables, so 2 is closed, 3 is recorded, then 3 opens.
      if (auto previous = Find(sound_owner_)) previous->EnableAudio(0);
      sound_owner_ = h;
    }
    // Disabling a player that is not the owner leaves the owner's claim alone.
    if (!enable && sound_owner_ == h) sound_owner_ = 0;
    p.EnableAudio(enable);
  }

  // One volume for the program, on every player and on those made later.
  void SetVolume(uint32_t volume) {
    // The default player is not in players_, so the loop below would miss it.
    Default()->Sound().SetVolume(volume);
    std::lock_guard<std::mutex> guard(mutex_);
    volume_ = volume;
    for (auto& [h, p] : players_) p->Sound().SetVolume(volume);
  }

  bool NoSoundDevice() {
    PLAYER_HANDLE owner;
    {
      std::lock_guard<std::mutex> guard(sound_mutex_);
      // With no owner the question goes to the default player.
      owner = sound_owner_ ? sound_owner_ : kDefaultHandle;
    }
    auto p = Find(owner);
    return p && p->Sound().NoDevice();
  }

  // Without this, a destroyed owner would still be looked up by NoSoundDevice, which would answer
  // false instead of asking the default player.
  void Forget(PLAYER_HANDLE h) {
    std::lock_guard<std::mutex> guard(sound_mutex_);
    if (sound_owner_ == h) sound_owner_ = 0;
  }

 private:
  static std::shared_ptr<player::PlayerInstance> Default() {
    // Not owned: the default player lives as long as the program.
    static const std::shared_ptr<player::PlayerInstance> p(&player::ThePlayer(),
                                                           [](player::PlayerInstance*) {});
    return p;
  }

  std::mutex mutex_;  // guards players_, next_
  std::unordered_map<PLAYER_HANDLE, std::shared_ptr<player::PlayerInstance>> players_;
  // Counts up from 2 and is not wound back, so a destroyed player's handle is not handed to the
  // next one. 0 stays free to mean no player.
  PLAYER_HANDLE next_ = kDefaultHandle + 1;
  // Also guarded by mutex_.
  uint32_t volume_ = platform::kWaveVolumeFull;
  std::mutex sound_mutex_;  // guards sound_owner_
  PLAYER_HANDLE sound_owner_ = 0;
};

Registry& TheRegistry() {
  // Made on first use and never destroyed: a player still referenced at exit must not
  // find it gone.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

int32_t Player_Init() { return player::ThePlayer().Init(); }
int32_t Player_Cleanup() { return player::ThePlayer().Cleanup(); }
int32_t Player_Play(platform::VideoWindow* window) { return player::ThePlayer().Play(window); }
int32_t Player_Stop() { return player::ThePlayer().Stop(); }
int32_t Player_InputData(const uint8_t* bytes, uint32_t count) {
  return player::ThePlayer().InputData(bytes, count);
}
int32_t Player_InputFrame(const PLAYER_FRAME* frame) {
  // The null check belongs here because the instance takes the frame by reference.
  return frame ? player::ThePlayer().InputFrame(*frame) : 1;
}
int32_t Player_EndOfInput() { return player::ThePlayer().EndOfInput(); }
int32_t Player_GetFrameRate() { return player::ThePlayer().GetFrameRate(); }
int32_t Player_GetShownRate() { return player::ThePlayer().GetShownRate(); }
int32_t Player_GetBacklog(uint32_t* blocks, uint32_t* frames) {
  return Player_GetBacklog(Player_Default(), blocks, frames);
}
int32_t Player_IsAboveCif() { return player::ThePlayer().IsAboveCif(); }
void Player_SetRotate(int32_t rotate) { player::ThePlayer().SetRotate(rotate); }
void Player_EnableAudio(int32_t enable) {
  // Goes through the registry rather than straight to the player, so that the previous sound owner
  // is closed.
  TheRegistry().EnableAudio(kDefaultHandle, player::ThePlayer(), enable);
}
void Player_SetAudioDevice(const char* device) { player::ThePlayer().SetAudioDevice(device); }
int32_t Player_GetRefusal(char* text, uint32_t size) {
  return Player_GetRefusal(Player_Default(), text, size);
}
void Player_SetMaxPicture(uint32_t width, uint32_t height) {
  player::ThePlayer().SetMaxPicture(width, height);
}

PLAYER_HANDLE Player_Create() {
  std::shared_ptr<player::PlayerInstance> p(new (std::nothrow) player::PlayerInstance);
  if (!p) return 0;
  if (p->Init() != 0) {
    // The destructor only stops the player; Cleanup also frees whichever queue was allocated and
    // gives back the share in the decoder libraries.
    p->Cleanup();
    return 0;
  }
  return TheRegistry().Add(std::move(p));
}

int32_t Player_Destroy(PLAYER_HANDLE player) {
  if (player == kDefaultHandle) return 1;
  // Removed first, so no new call can find the player while it shuts down, and of two threads
  // destroying the same handle only one gets it. Calls already in progress keep their own
  // reference.
  auto p = TheRegistry().Remove(player);
  if (!p) return 1;
  TheRegistry().Forget(player);
  // Stops the threads here; the memory goes with the last reference.
  p->Cleanup();
  return 0;
}

PLAYER_HANDLE Player_Default() { return kDefaultHandle; }

int32_t Player_Play(PLAYER_HANDLE player, platform::VideoWindow* window) {
  auto p = TheRegistry().Find(player);
  return p ? p->Play(window) : 1;
}
int32_t Player_Stop(PLAYER_HANDLE player) {
  auto p = TheRegistry().Find(player);
  return p ? p->Stop() : 1;
}
int32_t Player_InputData(PLAYER_HANDLE player, const uint8_t* bytes, uint32_t count) {
  auto p = TheRegistry().Find(player);
  return p ? p->InputData(bytes, count) : 1;
}
int32_t Player_InputDataNoWait(PLAYER_HANDLE player, const uint8_t* bytes, uint32_t count) {
  auto p = TheRegistry().Find(player);
  return p ? p->InputDataNoWait(bytes, count) : 1;
}
uint64_t Player_GetPictureCount(PLAYER_HANDLE player) {
  auto p = TheRegistry().Find(player);
  return p ? p->PictureCount() : 0;
}
int32_t Player_InputFrame(PLAYER_HANDLE player, const PLAYER_FRAME* frame) {
  if (!frame) return 1;
  auto p = TheRegistry().Find(player);
  return p ? p->InputFrame(*frame) : 1;
}
uint32_t Player_GetDroppedFrames(PLAYER_HANDLE player) {
  auto p = TheRegistry().Find(player);
  return p ? p->DroppedFrames() : 0;
}
int32_t Player_GetFrameRate(PLAYER_HANDLE player) {
  auto p = TheRegistry().Find(player);
  return p ? p->GetFrameRate() : 0;
}
int32_t Player_GetShownRate(PLAYER_HANDLE player) {
  auto p = TheRegistry().Find(player);
  return p ? p->GetShownRate() : 0;
}
int32_t Player_GetBacklog(PLAYER_HANDLE player, uint32_t* blocks, uint32_t* frames) {
  // Checked before the lookup because the instance writes through both pointers.
  if (!blocks || !frames) return 1;
  auto p = TheRegistry().Find(player);
  if (!p) return 1;
  p->GetBacklog(blocks, frames);
  return 0;
}
int32_t Player_IsAboveCif(PLAYER_HANDLE player) {
  auto p = TheRegistry().Find(player);
  return p ? p->IsAboveCif() : 0;
}
void Player_SetRotate(PLAYER_HANDLE player, int32_t rotate) {
  if (auto p = TheRegistry().Find(player)) p->SetRotate(rotate);
}
void Player_EnableAudio(PLAYER_HANDLE player, int32_t enable) {
  if (auto p = TheRegistry().Find(player)) TheRegistry().EnableAudio(player, *p, enable);
}
void Player_SetAudioDevice(PLAYER_HANDLE player, const char* device) {
  if (auto p = TheRegistry().Find(player)) p->SetAudioDevice(device);
}
int32_t Player_GetRefusal(PLAYER_HANDLE player, char* text, uint32_t size) {
  std::string reason;
  if (auto p = TheRegistry().Find(player)) reason = p->Refusal();
  if (text && size > 0) {
    // One byte is kept for the terminator: with size 6, "H.265 10-bit pictures are not shown"
    // gives n = 5, so text becomes "H.265". The size > 0 test keeps size - 1 from wrapping around.
    const size_t n = std::min<size_t>(reason.size(), size - 1);
    std::memcpy(text, reason.data(), n);
    text[n] = 0;
  }
  // Depends on the reason alone, so a null text or zero size still tells whether something is
  // refused.
  return reason.empty() ? 1 : 0;
}
void Player_SetMaxPicture(PLAYER_HANDLE player, uint32_t width, uint32_t height) {
  if (auto p = TheRegistry().Find(player)) p->SetMaxPicture(width, height);
}
void Player_SetVolume(uint32_t volume) { TheRegistry().SetVolume(volume); }
int32_t Player_NoSoundDevice() { return TheRegistry().NoSoundDevice() ? 1 : 0; }
