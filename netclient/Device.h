// The device object behind a login handle, its channel objects, and the interface tables
// through which the rest of the client reaches them as plain handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "netclient/DeviceConnection.h"
#include "netclient/DeviceInfo.h"
#include "netclient/NetClient.h"
#include "netclient/PollWake.h"
#include "transport/RefCount.h"

class CDevice;
class CChannel;
class CRealPlayChannel;

constexpr int32_t kKindRealPlay = 1;
constexpr int32_t kKindPtz = 7;
constexpr int32_t kMediaSlots = NET_MAX_STREAM_CHANNELS;

// Delivers a live stream's piece to whoever started it: (object, bytes, count, 0, user).
using RealDataFunction = int32_t (*)(CRealPlayChannel* object, const uint8_t* bytes,
                                     int32_t count, int32_t reserved, uintptr_t user);

// What opening a channel object takes: a live stream (kind 1) uses the first four fields,
// a pan/tilt/zoom command (kind 7) all of them.
struct OpenParams {
  RealDataFunction data_function = nullptr;
  uintptr_t data_user = 0;
  int32_t channel = 0;
  int32_t form = 0;  // stream type for a live stream, 2 for pan/tilt/zoom
  int32_t command = 0;
  int32_t param1 = 0;
  int32_t param2 = 0;
  int32_t param3 = 0;
  int32_t reserved = 0;
};

// The numbered properties of a login (GetProperty and SetProperty codes). SetProperty
// ignores codes outside 1 to 25 and those not listed.
enum DeviceProperty : int32_t {
  kPropertyReplyHighBits = 1,      // get and set: the login reply's byte 3, high four bits
  kPropertyLoginId = 5,            // set: the login id (the reply's bytes 16..19)
  kPropertyFamilyText = 12,        // get: the family identifier text
  kPropertyDeviceFlags = 14,       // get and set: the login reply's device flag byte (byte 1)
  kPropertyControlKeepAlive = 15,  // set: the control connection's keep-alive when due; a
                                   // 1 ms sleep after one went out
  kPropertyMediaKeepAlive = 17,    // set: the keep-alives of the polled media connections
  kPropertyUserName = 22,          // get: the stored user name
};

// The device's operations as plain function pointers; the first three have no user and
// keep their places so that the table's order stays as the client's handles expect.
struct DeviceInterface {
  int32_t (*Reserved1)(CDevice*);
  int32_t (*Reserved2)(CDevice*);
  int32_t (*Reserved3)(CDevice*);
  const char* (*Address)(CDevice*);
  int32_t (*Port)(CDevice*);
  int32_t (*TypeIndex)(CDevice*);
  int32_t (*Close)(CDevice*);
  int32_t (*ChannelCount)(CDevice*);
  int32_t (*FamilyAttributeA)(CDevice*);
  int32_t (*FamilyAttributeB)(CDevice*);
  CChannel* (*GetChannel)(CDevice*, int32_t kind, int32_t index);
  CChannel* (*Open)(CDevice*, int32_t kind, const OpenParams* params);
  int32_t (*OpenOk)(CDevice*, int32_t kind, const OpenParams* params);
  int32_t (*GetProperty)(CDevice*, int32_t code, void* out);
  int32_t (*SetProperty)(CDevice*, int32_t code, const void* in);
  int32_t (*AddRef)(CDevice*);
  int32_t (*Release)(CDevice*);
};

struct ChannelInterface {
  CDevice* (*GetDevice)(CChannel*);
  int32_t (*CloseAndRelease)(CChannel*);
  // No user; kept in their places.
  int32_t (*Reserved1)(CChannel*);
  int32_t (*Reserved2)(CChannel*);
  int32_t (*Reserved3)(CChannel*);
};

// Counts shared by the device and its channel objects: AddRef refuses (0) to revive an
// object whose count has reached 0; Release reports when the caller must destroy it.
int32_t AddRefLive(std::atomic<int32_t>& count);
int32_t ReleaseCount(std::atomic<int32_t>& count, bool* destroy);

class CChannel {
 public:
  CChannel(CDevice* device, int32_t kind);
  virtual ~CChannel();
  virtual int32_t Close() = 0;
  // Operations without a user, returning 0.
  virtual int32_t Reserved1() { return 0; }
  virtual int32_t Reserved2() { return 0; }
  virtual int32_t Reserved3() { return 0; }
  virtual void OnData(const uint8_t*, int32_t) {}

  // Refuses (0) once the count has reached 0: the object is going away.
  int32_t AddRef();
  int32_t Release();
  int32_t Kind() const { return kind_; }
  CDevice* Device() const { return device_; }

  const ChannelInterface* itf;
  CSectionLock channel_lock;

 protected:
  CDevice* device_;
  int32_t kind_;
  std::atomic<int32_t> refs_{1};
};

class CRealPlayChannel : public CChannel {
 public:
  CRealPlayChannel(CDevice* device, const OpenParams& params);
  int32_t Close() override;
  void OnData(const uint8_t* bytes, int32_t count) override;
  // The stream's media connection is gone: told once, through the data function with no
  // bytes and the reason as the count.
  void OnLost(int32_t reason);
  int32_t Channel() const { return channel_; }
  int32_t StreamType() const { return stream_type_; }
  // False once closed; on the poll thread during a delivery (channel_lock held), whether a
  // callback closed it meanwhile.
  bool Delivering() const { return data_function_ != nullptr; }

 private:
  RealDataFunction data_function_;  // guarded by channel_lock
  uintptr_t data_user_;
  int32_t channel_;
  int32_t stream_type_;
  bool active_ = true;  // guarded by channel_lock
  bool lost_ = false;   // guarded by channel_lock
};

class CPtzChannel : public CChannel {
 public:
  CPtzChannel(CDevice* device, const OpenParams& params);
  int32_t Close() override;
  const OpenParams& Params() const { return params_; }

 private:
  OpenParams params_;
};

class CDevice : public IPacketDevice {
 public:
  static constexpr int32_t kAddressSize = 120;
  static constexpr int32_t kCredentialSize = 20;
  static constexpr int32_t kMediaConnectTimeoutS = 5;
  static constexpr uint32_t kPtzStepMs = 200;

  // How long opening a stream waits for the device to answer a new media connection's
  // binding (the fuzz harness's device never answers: it waits 0). Before any Open.
  void SetBindWait(uint32_t ms) { bind_wait_ms_ = ms; }

  // Takes the control connection. The stored user name and password are cut to their
  // 20-byte fields; the login itself is sent with the caller's full strings.
  CDevice(CDeviceConnection* control, const char* address, int32_t port, const char* user,
          const char* password);
  virtual ~CDevice();

  // Operations without a user, returning 0.
  virtual int32_t Reserved1() { return 0; }
  virtual int32_t Reserved2() { return 0; }
  virtual int32_t Reserved3() { return 0; }
  virtual int32_t Close();
  virtual CChannel* Open(int32_t kind, const OpenParams* params);
  virtual int32_t IsOpen(int32_t kind, const OpenParams* params);
  virtual int32_t GetProperty(int32_t code, void* out);
  virtual int32_t SetProperty(int32_t code, const void* in);

  void StoreRecord(const DeviceInfoRecord& record);
  int32_t AddRef();
  int32_t Release();
  int32_t RefCount() const { return refs_.load(); }
  bool Initialised() const { return initialised_.load(std::memory_order_acquire); }
  CChannel* GetChannel(int32_t kind, int32_t index);
  void RemoveChannel(CChannel* channel);

  const char* Address() const { return address_; }
  int32_t Port() const { return port_; }
  CDeviceConnection* Control() { return control_; }
  CDeviceConnection* Media(int32_t channel) {
    return channel >= 0 && channel < kMediaSlots ? media_[channel].load() : nullptr;
  }
  const DeviceInfoRecord& Record() const { return record_; }

  // IPacketDevice
  int32_t TypeIndex() override { return record_.TypeIndex(); }
  int32_t ChannelCount() override { return record_.ChannelCount(); }
  bool OpenStream(int32_t channel, int32_t* stream_type) override;

  // The poll thread's share of this login: the connections to wait on (shortening
  // *wait_ms to the next keep-alive), then one pass over them with what poll() reported.
  void CollectPoll(PollSet& set, uint32_t now, uint32_t* wait_ms);
  void ServicePoll(PollSet& set);

  // The media handler of every connection of this device (context: the device).
  static void OnMedia(const uint8_t* bytes, int32_t count, uint8_t channel, uintptr_t context);
  // The loss notice of every media connection of this device (tag: its channel).
  static void OnMediaLost(uintptr_t context, int32_t channel, int32_t reason);
  // The control connection's loss (context: the device): the client's disconnect
  // callback, then the login's own.
  static void OnControlLost(uintptr_t context, int32_t reserved, int32_t minus_one);
  void SetDisconnectCallback(NetDisconnectCallback callback, uintptr_t user);
  // Calls it at once, on this thread, when the control connection is lost already.
  void SetLoginLostCallback(NetLoginLostCallback callback, uintptr_t user);
  // Closes the channel's media connection; the next stream of it connects afresh.
  void DropMedia(int32_t channel);

  // The login's own id, kept from its reply: later replies do not change it.
  uint32_t LoginId() const { return static_cast<uint32_t>(login_id_.load()); }
  // Set while a logout is under way, so that no stream starts on a login being closed.
  void SetClosing(bool on) { closing_.store(on); }
  bool Closing() const { return closing_.load(); }

  const DeviceInterface* itf;

 private:
  CChannel* OpenRealPlay(const OpenParams& p);
  CChannel* OpenPtz(const OpenParams& p);
  int32_t MediaSlotsInUse() const;
  // Puts a replaced media connection aside; the poll thread deletes it after its pass,
  // when nothing uses it any more.
  void Retire(CDeviceConnection* connection);
  void DeleteRetired();

  DeviceInfoRecord record_;
  std::atomic<int32_t> refs_{0};
  char address_[kAddressSize] = {};
  int32_t port_ = 0;
  char user_[kCredentialSize] = {};
  char password_[kCredentialSize] = {};
  CSectionLock table_lock_;  // guards live_
  std::vector<CRealPlayChannel*> live_;
  // Written on application threads, read by the poll thread.
  std::atomic<CDeviceConnection*> media_[kMediaSlots] = {};
  std::mutex media_open_lock_;  // one thread at a time replaces a media connection
  std::mutex retired_lock_;     // guards retired_
  std::vector<CDeviceConnection*> retired_;
  CDeviceConnection* control_;
  int32_t reply_high_bits_ = 0;      // kPropertyReplyHighBits
  std::atomic<int32_t> login_id_{0};  // kPropertyLoginId
  std::atomic<bool> closing_{false};
  // Taken last and never held across a call: the loss callbacks and their users.
  std::mutex notice_lock_;
  NetDisconnectCallback disconnect_ = nullptr;  // guarded by notice_lock_
  uintptr_t disconnect_user_ = 0;               // guarded by notice_lock_
  NetLoginLostCallback login_lost_ = nullptr;   // guarded by notice_lock_
  uintptr_t login_lost_user_ = 0;               // guarded by notice_lock_
  int32_t device_flags_ = 0;          // kPropertyDeviceFlags
  std::atomic<bool> initialised_{false};
  uint32_t bind_wait_ms_ = CDeviceConnection::kBindWaitMs;
};
