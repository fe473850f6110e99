// A login on a thread of its own, so that the caller's thread stays responsive and may
// give up at any moment (Exit, Escape, Ctrl-C). Given up, the thread logs out a login
// that still succeeds; nothing reaches the caller any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "netclient/NetClient.h"
#include "session/DeviceLink.h"

namespace core {

class LoginTask {
 public:
  struct Outcome {
    int32_t result = -1;  // 0, or the login result (LoginResultMessage)
    NetLoginHandle login = 0;
    NetDeviceInfo info{};
    // A backend's login (a camera by URL): its channels and the reason of a failure.
    session::LinkInfo link_info;
    std::string reason;
  };

  LoginTask() = default;
  ~LoginTask();  // gives up a login still under way
  LoginTask(const LoginTask&) = delete;
  LoginTask& operator=(const LoginTask&) = delete;

  // Gives up the previous login, if any, and starts this one. on_done runs on the
  // login's thread when it ends, unless given up first; it may only post or wake (not
  // call Take).
  void Start(const std::string& address, int32_t port, const std::string& user,
             const std::string& password, std::function<void()> on_done);
  // The same for another kind of device: the backend's own Login on the task's thread;
  // Abandon cancels it, and a login that still succeeds is logged out.
  void Start(std::shared_ptr<session::LinkBackend> backend, std::function<void()> on_done);
  bool Running() const;
  // Once the login ended: its outcome, once (a login handle is the caller's from then on).
  bool Take(Outcome* outcome);
  void Abandon();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace core
