// A recorder reached through the device client: the link backend of DeviceLink for a
// login by address, port, user and password. The device client keeps one media
// connection per channel, so the channels that show the same channel (two grid tiles)
// share one stream of it.
//
// Lock order: streams_mutex_, then a shared stream's open lock, then its delivery lock
// (taken on the poll thread too, last, around the calls into the sinks).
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
  std::unique_ptr<LinkStream> OpenStream(int32_t channel,
                                         std::shared_ptr<StreamSink> sink) override;
  uintptr_t LoginHandle() const override { return login_.load(); }

  // Takes over a login made elsewhere (the login window's), as if Login had made it.
  void Adopt(NetLoginHandle login);

 private:
  struct Shared;
  friend class SharedStreamHandle;
  static void OnLoginLost(NetLoginHandle login, uintptr_t user);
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
};

}  // namespace session
