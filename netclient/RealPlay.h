// Live streams and remembered pan/tilt/zoom commands of every login.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "netclient/Device.h"
#include "netclient/DeviceRegistry.h"
#include "netclient/NetClient.h"
#include "netclient/TimerThread.h"

struct RealPlayRecord {
  // Set under the stream object's channel lock, where the poll thread reads it.
  CRealPlayChannel* handle = nullptr;
  int32_t channel = 0;
  // The application's callback. Its lock is taken last and held only to copy or change
  // the pair, never across the call: a callback may call the client while the poll
  // thread holds the stream's channel lock.
  std::mutex callback_lock;
  NetRealDataCallback callback = nullptr;  // guarded by callback_lock
  uintptr_t user = 0;                      // guarded by callback_lock
  NetStreamLostCallback lost = nullptr;    // guarded by callback_lock
  uintptr_t lost_user = 0;                 // guarded by callback_lock
  // The device starts sending as soon as the stream is asked for, often before the
  // application has set its callback; those first pieces (the stream's first key frame)
  // are held and handed over, in order and on the poll thread, with the first piece after
  // it. Only until the first callback and at most kEarlyLimit bytes: past that the stream
  // starts where the callback finds it, as it would without them.
  static constexpr size_t kEarlyLimit = 512 * 1024;
  std::vector<std::vector<uint8_t>> early;  // guarded by callback_lock
  size_t early_bytes = 0;                    // guarded by callback_lock
  bool holding = true;                       // guarded by callback_lock
};

struct PtzRepeatEntry {
  CDevice* device;
  OpenParams params;
};

// The device command code of an API command, or -1 when the command is refused.
int32_t PtzDeviceCommand(int32_t command);
// Continuous commands are remembered until their stop call.
bool PtzIsContinuous(int32_t command);

class CRealPlayManager {
 public:
  static constexpr uint32_t kPtzTimerPeriodMs = 100;

  explicit CRealPlayManager(IDeviceRegistry* manager) : manager_(manager) {}
  ~CRealPlayManager();

  // stream_type 0: 1, the main stream.
  NetRealPlayHandle Start(CDevice* device, int32_t channel, int32_t stream_type = 0);
  uint32_t SetCallback(NetRealPlayHandle handle, NetRealDataCallback callback, uintptr_t user);
  uint32_t SetLostCallback(NetRealPlayHandle handle, NetStreamLostCallback callback,
                           uintptr_t user);
  uint32_t Stop(NetRealPlayHandle handle);
  // The device of a listed stream, referenced (the caller releases it), and its channel;
  // null when the handle is not listed.
  CDevice* DeviceOf(NetRealPlayHandle handle, int32_t* channel);
  int32_t StopAllOf(CDevice* device);
  int32_t StopAll();

  // 0 or an error code.
  uint32_t Ptz(CDevice* device, int32_t channel, int32_t command, int32_t p1, int32_t p2,
               int32_t p3, int32_t stop);
  uint32_t Forget(CDevice* device, int32_t channel);

  size_t RememberedCount();
  bool TimerRunning();
  int32_t TimerId();

  static int32_t Dispatch(CRealPlayChannel* object, const uint8_t* bytes, int32_t count,
                          int32_t reserved, uintptr_t record);

 private:
  // Stop step shared by Stop, StopAllOf and StopAll: true when the stream closed. Runs
  // without the real-play lock, since closing waits for a delivery that may need it.
  static bool CloseRecord(RealPlayRecord* record);
  // Runs change on the record of handle under both locks; false when there is none.
  template <typename Change>
  bool WithRecord(NetRealPlayHandle handle, Change change);
  void StopPtzOf(CDevice* device);  // null: every login
  void EndTimerIfIdle(bool join);

  CSectionLock real_play_lock_;  // guards records_
  std::list<std::unique_ptr<RealPlayRecord>> records_;

  CSectionLock ptz_lock_;  // guards remembered_, timer_id_
  std::list<std::unique_ptr<PtzRepeatEntry>> remembered_;
  int32_t timer_id_ = -1;
  std::atomic<int32_t> next_timer_id_{1};
  CTimerThread timer_;

  IDeviceRegistry* manager_;
};
