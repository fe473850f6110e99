#include "session/RecorderLink.h"

#include <algorithm>

#include "session/LoginRetry.h"
#include "session/StatusText.h"

namespace session {

int32_t LoginDevice(const char* address, int32_t port, const char* user, const char* password,
                    NetLoginHandle* login, NetDeviceInfo* info) {
  *info = NetDeviceInfo{};
  int32_t result = 0;
  *login = NetClient_Login(address, port, user, password, info, &result);
  if (!*login && result == 2) {
    const std::string altered = core::AlteredUserName(user ? user : "");
    *info = NetDeviceInfo{};
    result = 0;
    *login = NetClient_Login(address, port, altered.c_str(), password, info, &result);
  }
  if (!*login) return result != 0 ? result : -1;
  return 0;
}

void PtzControl(NetLoginHandle login, int32_t channel, int32_t command, int32_t stop) {
  if (!login) return;
  const int32_t param1 = (command >= 32 && command <= 35) ? 6 : 0;
  NetClient_PTZControl(login, channel, command, param1, 6, 0, stop);
}

void PtzStep(NetLoginHandle login, int32_t channel, int32_t command) {
  PtzControl(login, channel, command, 0);
  PtzControl(login, channel, command, 1);
}

// One stream of the device client and the sinks it goes to. The device client's user
// value points here; it outlives that stream.
struct RecorderLink::Shared {
  NetLoginHandle login = 0;
  int32_t channel = 0;
  int32_t type = NET_STREAM_MAIN;
  std::mutex open_mutex;         // held while the stream is opened or closed
  NetRealPlayHandle handle = 0;  // guarded by open_mutex
  std::mutex delivery_mutex;     // guards sinks; held across the calls into them
  std::vector<std::shared_ptr<StreamSink>> sinks;

  static void OnData(NetRealPlayHandle, uint32_t, const uint8_t* bytes, uint32_t count,
                     uintptr_t user) {
    auto* s = reinterpret_cast<Shared*>(user);
    std::lock_guard<std::mutex> lock(s->delivery_mutex);
    for (auto& sink : s->sinks) sink->OnStreamBytes(bytes, count);
  }
  static void OnLost(NetRealPlayHandle, int32_t reason, uintptr_t user) {
    auto* s = reinterpret_cast<Shared*>(user);
    std::lock_guard<std::mutex> lock(s->delivery_mutex);
    for (auto& sink : s->sinks) sink->OnStreamLost(reason);
  }
};

// One sink's share of a shared stream.
class SharedStreamHandle : public LinkStream {
 public:
  SharedStreamHandle(RecorderLink* link, std::shared_ptr<RecorderLink::Shared> shared,
                     StreamSink* sink)
      : link_(link), shared_(std::move(shared)), sink_(sink) {}
  ~SharedStreamHandle() override { Close(false); }

  void Close(bool fresh) override {
    if (!shared_) return;
    bool last;
    {
      std::lock_guard<std::mutex> lock(shared_->delivery_mutex);
      auto& sinks = shared_->sinks;
      for (auto it = sinks.begin(); it != sinks.end(); ++it) {
        if (it->get() != sink_) continue;
        sinks.erase(it);
        break;
      }
      last = sinks.empty();
    }
    if (last) link_->Release(shared_, fresh);
    shared_.reset();
  }

 private:
  RecorderLink* link_;  // a stream handle lives no longer than its backend's users
  std::shared_ptr<RecorderLink::Shared> shared_;
  StreamSink* sink_;
};


RecorderLink::RecorderLink(std::string address, int32_t port, std::string user,
                           std::string password)
    : address_(std::move(address)), port_(port), user_(std::move(user)),
      password_(std::move(password)) {}

RecorderLink::~RecorderLink() {
  Logout();
  std::fill(password_.begin(), password_.end(), '\0');
}

void RecorderLink::SetLostNotice(LostNotice notice) { notice_ = std::move(notice); }

void RecorderLink::OnLoginLost(NetLoginHandle login, uintptr_t user) {
  auto* self = reinterpret_cast<RecorderLink*>(user);
  // Only the current login's loss counts; a late one of a login already replaced does not.
  if (self->login_.load() == login && self->notice_) self->notice_(false);
}

int32_t RecorderLink::Login(LinkInfo* info, std::string* reason) {
  Logout();
  NetLoginHandle login = 0;
  NetDeviceInfo device{};
  const int32_t result =
      LoginDevice(address_.c_str(), port_, user_.c_str(), password_.c_str(), &login, &device);
  if (result != 0) {
    *reason = core::LoginResultMessage(result);
    return result;
  }
  info->channel_count = device.channelCount;
  info->type_index = device.typeIndex;
  Adopt(login);
  return 0;
}

void RecorderLink::Adopt(NetLoginHandle login) {
  login_.store(login);
  // A login lost before this is told at once, here.
  NetClient_SetLoginLostCallback(login, &RecorderLink::OnLoginLost,
                                 reinterpret_cast<uintptr_t>(this));
}

void RecorderLink::Logout() {
  // Logging out waits for a notice in progress, so none reaches this object later.
  if (const NetLoginHandle login = login_.exchange(0)) NetClient_Logout(login);
  std::lock_guard<std::mutex> lock(second_mutex_);
  if (const NetLoginHandle second = second_.exchange(0)) NetClient_Logout(second);
  second_lost_ = false;
}

void RecorderLink::SetStreamTypes(int32_t main, int32_t sub) {
  const auto byte = [](int32_t t) { return (t >= 1 && t <= 255) ? t : int32_t{NET_STREAM_MAIN}; };
  main_type_ = byte(main);
  sub_type_ = byte(sub);
}

void RecorderLink::OnSecondLost(NetLoginHandle login, uintptr_t user) {
  auto* self = reinterpret_cast<RecorderLink*>(user);
  // Its streams heal by themselves; the next of them to open logs in again.
  if (self->second_.load() == login) self->second_lost_ = true;
}

NetLoginHandle RecorderLink::Second() {
  std::lock_guard<std::mutex> lock(second_mutex_);
  if (!login_.load()) return 0;
  if (second_lost_.exchange(false)) {
    if (const NetLoginHandle old = second_.exchange(0)) NetClient_Logout(old);
  }
  if (const NetLoginHandle second = second_.load()) return second;
  NetLoginHandle login = 0;
  NetDeviceInfo device{};
  if (LoginDevice(address_.c_str(), port_, user_.c_str(), password_.c_str(), &login, &device) != 0)
    return 0;
  second_.store(login);
  NetClient_SetLoginLostCallback(login, &RecorderLink::OnSecondLost,
                                 reinterpret_cast<uintptr_t>(this));
  return login;
}

std::unique_ptr<LinkStream> RecorderLink::OpenStream(int32_t channel, StreamKind kind,
                                                     std::shared_ptr<StreamSink> sink) {
  const NetLoginHandle first = login_.load();
  if (!first || !sink) return nullptr;
  const int32_t type = StreamType(kind);
  // Where the channel streams this type already, it is shared; else on the first login
  // that does not stream the channel at all.
  const auto place = [&](NetLoginHandle second) -> std::shared_ptr<Shared> {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    const NetLoginHandle logins[] = {first, second};
    for (NetLoginHandle l : logins) {
      if (!l) continue;
      const auto it = streams_.find({l, channel});
      if (it != streams_.end() && it->second->type == type) return it->second;
    }
    for (NetLoginHandle l : logins) {
      if (!l || streams_.count({l, channel})) continue;
      auto slot = std::make_shared<Shared>();
      slot->login = l;
      slot->channel = channel;
      slot->type = type;
      streams_[{l, channel}] = slot;
      return slot;
    }
    return nullptr;
  };
  std::shared_ptr<Shared> shared = place(second_lost_ ? 0 : second_.load());
  if (!shared) {
    // The other type of the channel plays on the first login.
    const NetLoginHandle second = Second();
    if (!second) return nullptr;
    shared = place(second);
    if (!shared) return nullptr;
  }
  const NetLoginHandle login = shared->login;
  // A second opener of the channel waits here for the first, then joins its stream.
  std::lock_guard<std::mutex> open(shared->open_mutex);
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    const auto it = streams_.find({login, channel});
    if (it == streams_.end() || it->second != shared) return nullptr;  // closed meanwhile
  }
  StreamSink* raw = sink.get();
  {
    std::lock_guard<std::mutex> lock(shared->delivery_mutex);
    shared->sinks.push_back(std::move(sink));
  }
  if (!shared->handle) {
    const NetRealPlayHandle stream = NetClient_StartRealPlay(login, channel, shared->type);
    // The control connection has stopped answering too: the login is as good as lost,
    // and only a new one can bring the stream back.
    if (!stream && NetClient_LinkInDoubt(login)) {
      if (login_.load() == login && notice_) notice_(true);
      if (second_.load() == login) second_lost_ = true;
    }
    if (!stream) {
      bool last;
      {
        std::lock_guard<std::mutex> lock(shared->delivery_mutex);
        auto& sinks = shared->sinks;
        sinks.erase(std::remove_if(sinks.begin(), sinks.end(),
                                   [raw](const auto& s) { return s.get() == raw; }),
                    sinks.end());
        last = sinks.empty();
      }
      if (last) {
        std::lock_guard<std::mutex> lock(streams_mutex_);
        const auto it = streams_.find({login, channel});
        if (it != streams_.end() && it->second == shared) streams_.erase(it);
      }
      return nullptr;
    }
    shared->handle = stream;
    const auto user = reinterpret_cast<uintptr_t>(shared.get());
    NetClient_SetRealDataCallback(stream, &Shared::OnData, user);
    NetClient_SetStreamLostCallback(stream, &Shared::OnLost, user);
  }
  return std::make_unique<SharedStreamHandle>(this, shared, raw);
}

void RecorderLink::Release(const std::shared_ptr<Shared>& shared, bool fresh) {
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    const auto it = streams_.find({shared->login, shared->channel});
    if (it != streams_.end() && it->second == shared) streams_.erase(it);
  }
  // The entry is gone, so no new sink joins; a delivery in progress ends before this
  // returns, and none follows.
  std::lock_guard<std::mutex> open(shared->open_mutex);
  const NetRealPlayHandle stream = shared->handle;
  shared->handle = 0;
  if (!stream) return;
  if (fresh) NetClient_CloseRealPlay(stream);
  else NetClient_StopRealPlay(stream);
}

}  // namespace session
