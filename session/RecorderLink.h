// A recorder reached through the device client: the link backend of DeviceLink for a
// login by address, port, user and password. The device client keeps one media
// connection per channel, so the channels that show the same channel (two grid tiles)
// share one stream of it.
//
// The main and the sub stream are the stream types the device is asked for (the byte of
// the channel request), set per device; both are 1 unless set, as a device with a single
// stream wants. A login streams one type of a channel at a time: while one type of a
// channel plays, the other opens on a second login of the link's own, made when first
// needed and kept until Logout.
//
// Lock order: second_mutex_, then streams_mutex_, then a shared stream's open lock, then
// its delivery lock (taken on the poll thread too, last, around the calls into the sinks).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "netclient/NetClient.h"
#include "session/DeviceLink.h"

namespace session {

// One login attempt as the programs make it: a device that does not know the user is
// asked once more under the altered user name. 0 with the handle and the device's
// description, else the login result of the last attempt (-1 when there is none).
int32_t LoginDevice(const char* address, int32_t port, const char* user, const char* password,
                    NetLoginHandle* login, NetDeviceInfo* info);

// The device client from NetClient_Init to NetClient_Cleanup: a program holds one for as
// long as it has links.
class DeviceClient {
 public:
  DeviceClient() : ready_(NetClient_Init(nullptr, 0) == 1) {}
  // Only a client started here is stopped here.
  ~DeviceClient() {
    if (ready_) NetClient_Cleanup();
  }
  DeviceClient(const DeviceClient&) = delete;
  DeviceClient& operator=(const DeviceClient&) = delete;
  bool Ready() const { return ready_; }

 private:
  bool ready_;
};

// One pan/tilt/zoom command (stop 0) or its stop (1) with the parameters the programs
// use; nothing is sent without a login.
void PtzControl(NetLoginHandle login, int32_t channel, int32_t command, int32_t stop);
// One short step: the command and at once its stop.
void PtzStep(NetLoginHandle login, int32_t channel, int32_t command);

class RecorderLink : public LinkBackend {
 public:
  RecorderLink(std::string address, int32_t port, std::string user, std::string password);
  ~RecorderLink() override;

  void SetLostNotice(LostNotice notice) override;
  int32_t Login(LinkInfo* info, std::string* reason) override;
  void Logout() override;
  using LinkBackend::OpenStream;
  std::unique_ptr<LinkStream> OpenStream(int32_t channel, StreamKind kind,
                                         std::shared_ptr<StreamSink> sink) override;
  uintptr_t LoginHandle() const override { return login_.load(); }

  // The stream types asked for as the main and the sub stream, 1 to 255 (others: 1); for
  // the streams opened from then on.
  void SetStreamTypes(int32_t main, int32_t sub);
  bool HasSubStream() const override { return main_type_.load() != sub_type_.load(); }
  int32_t StreamType(StreamKind kind) const {
    return kind == StreamKind::kSub ? sub_type_.load() : main_type_.load();
  }
  // The second login, while there is one (tests).
  NetLoginHandle SecondLogin() const { return second_.load(); }

  // Takes over a login made elsewhere (the login window's), as if Login had made it.
  void Adopt(NetLoginHandle login);

 private:
  struct Shared;
  friend class SharedStreamHandle;
  static void OnLoginLost(NetLoginHandle login, uintptr_t user);
  static void OnSecondLost(NetLoginHandle login, uintptr_t user);
  // The second login, made now when there is none or it was lost; 0 when it fails.
  NetLoginHandle Second();
  // The last sink of a shared stream went: it is closed and forgotten.
  void Release(const std::shared_ptr<Shared>& shared, bool fresh);

  std::mutex streams_mutex_;  // guards streams_
  std::map<std::pair<NetLoginHandle, int32_t>, std::shared_ptr<Shared>> streams_;

  const std::string address_;
  const int32_t port_;
  const std::string user_;
  std::string password_;
  LostNotice notice_;  // set before the first login, then only read
  std::atomic<NetLoginHandle> login_{0};
  std::atomic<int32_t> main_type_{NET_STREAM_MAIN}, sub_type_{NET_STREAM_MAIN};
  std::mutex second_mutex_;  // held while the second login is made or ended
  std::atomic<NetLoginHandle> second_{0};
  std::atomic<bool> second_lost_{false};
};

}  // namespace session
