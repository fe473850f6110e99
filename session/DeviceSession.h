// The program's one login to a device: channel count, the live stream opened last and
// pan/tilt/zoom steps. Everything but the stream sink runs on the caller's thread and
// blocks while the device client waits for the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "netclient/NetClient.h"

namespace core {

// Receives the bytes of the live stream on the device client's poll thread.
using StreamSink = void (*)(const uint8_t* bytes, uint32_t length, uintptr_t context);

// One login attempt as the program makes it: a device that does not know the user is
// asked once more under the altered user name. 0 with the handle and the device's
// description, else the login result of the last attempt (-1 when there is none).
int32_t LoginDevice(const char* address, int32_t port, const char* user, const char* password,
                    NetLoginHandle* login, NetDeviceInfo* info);

class DeviceSession {
 public:
  // Created at the first call; nullptr when it cannot be created.
  static DeviceSession* Instance();
  // The instance if one exists; never creates it.
  static DeviceSession* Current();
  // Deletes the instance (which cleans up the device client) and forgets it.
  static void Destroy();

  virtual ~DeviceSession();

  int32_t Init(NetDisconnectCallback on_disconnect, uintptr_t context);
  // 0 on success, else the login result of the last attempt. A device that does not know
  // the user is asked once more under the altered user name.
  int32_t Login(const char* address, int32_t port, const char* user, const char* password);
  // Takes over a login made elsewhere (LoginDevice on another thread).
  void Adopt(NetLoginHandle login, const NetDeviceInfo& info);
  void Logout();
  bool LoggedIn() const { return login_ != 0; }
  NetLoginHandle LoginHandle() const { return login_; }
  int32_t ChannelCount() const { return channel_count_; }
  int32_t TypeIndex() const { return type_index_; }
  // Whether the device has this channel (from 0) and a live stream can be opened on it.
  bool Playable(int32_t channel) const {
    return channel >= 0 && channel < channel_count_ && channel < NET_MAX_STREAM_CHANNELS;
  }

  // channel counts from 0.
  bool StartStream(int32_t channel);
  // Stops the stream opened last; its handle is kept.
  void StopStream();
  int32_t Channel() const { return channel_; }
  // Points pan/tilt/zoom at a channel without opening its stream.
  void SetChannel(int32_t channel) { channel_ = channel; }
  void SetStreamSink(StreamSink sink, uintptr_t context);
  // Forgets the sink only if it still belongs to context.
  void ClearStreamSink(uintptr_t context);

  // The stream opened last lost its media connection (told on the poll thread, kept until
  // taken). TakeStreamLost answers once per loss.
  bool TakeStreamLost() { return stream_lost_.exchange(false); }
  // Called on the poll thread when the stream is lost; it may only post or wake.
  void SetStreamLostNotice(void (*notice)(uintptr_t), uintptr_t context);

  // Without a login nothing is sent.
  void PtzControl(int32_t command, int32_t stop);
  // One short step: the command and at once its stop.
  void PtzStep(int32_t command);

 protected:
  DeviceSession() = default;

 private:
  static void OnRealData(NetRealPlayHandle real_play, uint32_t data_type, const uint8_t* bytes,
                         uint32_t count, uintptr_t user);
  static void OnStreamLost(NetRealPlayHandle real_play, int32_t reason, uintptr_t user);

  bool initialised_ = false;
  NetLoginHandle login_ = 0;
  int32_t channel_count_ = 0;
  int32_t type_index_ = 0;
  NetRealPlayHandle stream_ = 0;
  int32_t channel_ = 0;
  std::mutex sink_mutex_;  // guards sink_ and sink_context_ against the poll thread
  StreamSink sink_ = nullptr;
  uintptr_t sink_context_ = 0;
  std::atomic<NetRealPlayHandle> live_stream_{0};  // the one whose loss counts
  std::atomic<bool> stream_lost_{false};
  std::mutex notice_mutex_;  // guards notice_ and notice_context_ against the poll thread
  void (*notice_)(uintptr_t) = nullptr;
  uintptr_t notice_context_ = 0;
};

}  // namespace core
