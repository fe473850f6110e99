// The process-wide manager behind the NetClient_ operations: the device list, the
// per-thread last errors, the poll thread and the live streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "netclient/Device.h"
#include "netclient/DeviceRegistry.h"
#include "netclient/NetClient.h"
#include "netclient/RealPlay.h"
#include "platform/Thread.h"

class CDeviceManager : public IDeviceRegistry {
 public:
  static constexpr uint32_t kPollSleepMs = 10;     // after a failed poll()
  static constexpr uint32_t kPollMaxWaitMs = 1000;  // longest wait with nothing due
  static constexpr uint32_t kPollStopWaitMs = 10000;
  static constexpr int32_t kMaxUserName = 64;

  static CDeviceManager& Instance();

  CDeviceManager();
  ~CDeviceManager();

  int32_t Init(NetDisconnectCallback callback, uintptr_t user);
  int32_t Cleanup();
  NetLoginHandle Login(const char* address, int32_t port, const char* user,
                       const char* password, NetDeviceInfo* info, int32_t* login_result);
  int32_t Logout(NetLoginHandle login);
  NetRealPlayHandle StartRealPlay(NetLoginHandle login, int32_t channel, int32_t stream_type = 0);
  int32_t StopRealPlay(NetRealPlayHandle handle);
  int32_t SetRealDataCallback(NetRealPlayHandle handle, NetRealDataCallback cb, uintptr_t user);
  int32_t SetStreamLostCallback(NetRealPlayHandle handle, NetStreamLostCallback cb,
                                uintptr_t user);
  int32_t CloseRealPlay(NetRealPlayHandle handle);
  int32_t LinkInDoubt(NetLoginHandle login);
  int32_t SetLoginLostCallback(NetLoginHandle login, NetLoginLostCallback cb, uintptr_t user);
  int32_t PTZControl(NetLoginHandle login, int32_t channel, int32_t command, int32_t p1,
                     uint8_t p2, uint8_t p3, int32_t stop);
  int32_t GetDeviceFamily(NetLoginHandle login, char* text, size_t size);

  // 0 found (and, with take_reference, referenced); -1 not in the list or not live.
  int32_t FindDevice(CDevice* device, bool take_reference) override;
  int32_t SetLastError(uint32_t code) override;
  uint32_t LastError();
  CRealPlayManager& RealPlay() { return *real_play_; }

 private:
  void PollLoop();
  // Stops the login's streams and commands, closes it and takes it out of the list; 0 or
  // an error code.
  uint32_t LogoutCore(CDevice* device);
  void RemoveDevice(CDevice* device);
  // The devices logged out from inside a callback, taken out of the list (list lock
  // held); then closed and released with no lock held.
  std::vector<CDevice*> TakeClosing();
  void FinishClosing(const std::vector<CDevice*>& done);

  std::atomic<NetDisconnectCallback> disconnect_callback_{nullptr};
  std::atomic<int32_t> init_count_{0};
  platform::Event stop_event_{true, false};
  platform::Thread poll_thread_;
  std::unique_ptr<CRealPlayManager> real_play_;
  std::atomic<uintptr_t> user_{0};
  int32_t connect_attempts_ = 1;
  int32_t connect_timeout_s_ = 5;
  // Lock order, outermost first; a thread holds a later lock only while it holds none of
  // the earlier ones or after taking them in this order:
  //   a logged-in login's service lock (the poll thread's pass over that login: the
  //     application's data and loss callbacks run here, so they may take any lock below)
  //   list_lock_ (held only to look up, add or remove, and over the pass of a login still
  //     under way, whose connections call nothing of the application's)
  //   a login's table lock, a stream's channel lock (a delivery holds it)
  //   the live streams' lock, then a stream's callback lock (held only to copy or change)
  // A logout takes the login out of the list, lets the list lock go, and only then closes
  // it under its service lock.
  CSectionLock list_lock_;  // guards devices_, closing_
  std::list<CDevice*> devices_;
  // Logged out on the poll thread, from a callback: the pass is still inside one of their
  // connections' Poll, so they are closed when it ends. No longer found meanwhile.
  std::vector<CDevice*> closing_;
  std::atomic<uint32_t> poll_thread_id_{0};
  CSectionLock error_lock_;  // guards errors_
  std::unordered_map<uint32_t, uint32_t> errors_;
};
