// One logged-in device with its reconnect policy: a recorder through the device client,
// or another kind of source behind the same small backend. The login runs off the
// owner's thread; every change of state is told on the owner's thread, through the
// host's poster. A lost or failed login is tried again after the back-off pause, which
// grows also when a login dies soon after it succeeded. Any number of links at once.
//
// Lock order: a link has no lock of its own; its state lives on the owner's thread.
// Backends are called on the link's worker and tell losses from the network thread,
// where they may only post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/Player.h"
#include "session/Backoff.h"
#include "session/Clock.h"

namespace session {

class Worker;

// Where a stream's pieces go. Called on the network thread: must never wait.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void OnStreamBytes(const uint8_t* bytes, uint32_t count) = 0;
  // A demuxed frame (a camera by URL), for the player's frame input. Must never wait.
  virtual void OnStreamFrame(const PLAYER_FRAME& frame) { (void)frame; }
  // The stream's connection is gone (closed, reset or silent); nothing more comes.
  virtual void OnStreamLost(int32_t reason) = 0;
};

// An open stream of a link. Close may wait briefly for a delivery in progress, never for
// the device; after it returns the sink is not called any more. fresh: the connection
// the stream came on is closed too, so that the next stream of the channel gets a new one.
class LinkStream {
 public:
  virtual ~LinkStream() = default;
  virtual void Close(bool fresh) = 0;
};

// Which of a channel's two streams: the full one for one view, the small one for many tiles.
// A device with one stream serves the same for both.
enum class StreamKind { kMain, kSub };
const char* StreamKindName(StreamKind kind);  // "main", "sub"

struct LinkInfo {
  int32_t channel_count = 0;
  int32_t type_index = 0;
};

// One kind of device behind a link.
class LinkBackend {
 public:
  virtual ~LinkBackend() = default;
  // Set once, before the first Login. Called on any thread when the login is lost; may
  // only post. Told at least once per lost login (a second notice is harmless). dead: the
  // device stopped answering (a dead link), rather than closing the connection.
  using LostNotice = std::function<void(bool dead)>;
  virtual void SetLostNotice(LostNotice notice) = 0;
  // Blocking, on the link's worker: 0, or the login result with its text in *reason.
  virtual int32_t Login(LinkInfo* info, std::string* reason) = 0;
  // Ends the login Login made, if any; on the link's worker.
  virtual void Logout() = 0;
  // Blocking, on a worker; channel counts from 0. Null when it cannot be opened now.
  virtual std::unique_ptr<LinkStream> OpenStream(int32_t channel, StreamKind kind,
                                                 std::shared_ptr<StreamSink> sink) = 0;
  std::unique_ptr<LinkStream> OpenStream(int32_t channel, std::shared_ptr<StreamSink> sink) {
    return OpenStream(channel, StreamKind::kMain, std::move(sink));
  }
  // Whether the sub stream is another stream than the main one (a second URL, another
  // stream type); when not, a switch between them has nothing to do.
  virtual bool HasSubStream() const { return false; }
  // The device client's handle of the login, for the operations only a recorder has
  // (pan/tilt/zoom, the device family); 0 for other kinds or when logged out.
  virtual uintptr_t LoginHandle() const { return 0; }
  // Gives up a Login under way at once (the link stops); on the owner's thread, must not
  // wait. A backend whose Login ends soon by itself needs none.
  virtual void Cancel() {}
  // Once a second while the link waits after a lost login: whether the device is seen to
  // be back, so that the next attempt need not wait out the whole pause. Must not wait
  // longer than a moment.
  virtual bool SeenBack() { return false; }
};

enum class LinkState {
  kIdle,        // not started, or stopped
  kConnecting,  // a login is under way
  kOnline,
  kLost,        // the login was lost; the next attempt is being planned
  kWaiting,     // the next attempt waits for the pause: "Reconnecting in N s..."
  kRefused,     // the attempt failed; reason says why (the next attempt follows)
};

struct LinkStatus {
  LinkState state = LinkState::kIdle;
  int seconds = 0;       // kWaiting: seconds left of the pause
  bool dead = false;     // kLost: the device stopped answering, it did not close
  int32_t result = 0;    // kRefused: the login result
  std::string reason;    // kRefused: its text
  // What a status line says about it ("" while online or idle).
  std::string Text() const;
};

class DeviceLink {
 public:
  using Observer = std::function<void(const LinkStatus&)>;

  DeviceLink(std::shared_ptr<LinkBackend> backend, Host host);
  // Logs out, off the owner's thread; nothing is told any more.
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Logs in (again after Stop); a failed or lost login is tried again until Stop.
  void Start();
  // Starts with a login the backend already holds (the login window's), as if Start had
  // just made it.
  void StartOnline(const LinkInfo& info);
  // Logs out; no more attempts.
  void Stop();
  // The pause is cut short: the next attempt starts now (a channel chosen by the user).
  void RetryNow();
  // Once a second on the owner's thread: the pause counts down and the next attempt
  // starts when it is over.
  void Tick();

  const LinkStatus& Status() const { return status_; }
  bool Online() const { return status_.state == LinkState::kOnline; }
  const LinkInfo& Info() const { return info_; }
  // Counts successful logins; a channel opened on an earlier one is stale.
  uint64_t Generation() const { return generation_; }
  LinkBackend& Backend() { return *backend_; }
  std::shared_ptr<LinkBackend> SharedBackend() const { return backend_; }
  const Host& HostOf() const { return host_; }

  // Told on the owner's thread after each change; may add or remove observers.
  int AddObserver(Observer observer);
  void RemoveObserver(int id);

 private:
  struct Alive {};
  void RunOff(Job job);
  void Attempt();
  void OnLoginDone(uint64_t attempt, int32_t result, const LinkInfo& info,
                   const std::string& reason);
  void OnLost(bool dead);
  void Set(LinkStatus status);
  void WaitBeforeNextAttempt();

  std::shared_ptr<LinkBackend> backend_;
  Host host_;
  std::unique_ptr<Worker> worker_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  LinkStatus status_;
  LinkInfo info_;
  ReconnectBackoff backoff_;
  Clock::time_point retry_at_{};
  uint64_t attempt_ = 0;  // the login under way; a result of an older one is dropped
  uint64_t lost_attempt_ = 0;  // lost before its login had even been reported
  bool lost_dead_ = false;
  uint64_t generation_ = 0;
  bool started_ = false;
  struct Entry {
    int id;
    Observer observer;
  };
  std::vector<Entry> observers_;
  int next_observer_ = 1;
};

}  // namespace session
