// The device client: log in to a recorder, open live streams, steer pan/tilt/zoom cameras.
// Every operation may be called from any thread. Operations return 1 (or a handle) for
// success and 0 for failure, and record the failure's code as the calling thread's last
// error (NetClient_GetLastError).
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque, pointer-sized; 0 means failure.
using NetLoginHandle = uintptr_t;
using NetRealPlayHandle = uintptr_t;

struct NetDeviceInfo {
  uint8_t reserved[60];  // always 0
  int32_t typeIndex;     // the device's type index
  int32_t channelCount;  // number of video channels
};
static_assert(sizeof(NetDeviceInfo) == 68, "NetDeviceInfo is a 68-byte record");

// Called once per lost control connection, on the poll thread: (user value, 0, -1).
using NetDisconnectCallback = void (*)(uintptr_t user, int32_t reserved, int32_t minus_one);
// Called for each piece of a live stream, on the poll thread. The bytes are valid only
// during the call. data_type is always 0.
using NetRealDataCallback = void (*)(NetRealPlayHandle real_play, uint32_t data_type,
                                     const uint8_t* bytes, uint32_t count, uintptr_t user);

// Called once when a live stream's media connection is lost (closed or reset by the
// device, a dead link, or 10 s without a byte), on the poll thread: (real-play handle,
// reason, user). The stream delivers nothing more; stop it and start it again.
using NetStreamLostCallback = void (*)(NetRealPlayHandle real_play, int32_t reason,
                                       uintptr_t user);
enum : int32_t {
  NET_STREAM_CLOSED = 1,  // closed, reset, or a dead link
  NET_STREAM_SILENT = 2,  // connected, but nothing arrived for 10 s
};

// Error codes recorded as a thread's last error.
enum : uint32_t {
  NET_NOERROR = 0,
  NET_ERROR_NO_MEMORY = 0x80000001,       // also: a real-play record without a stream
  NET_ERROR_INVALID_HANDLE = 0x80000004,
  NET_ERROR_OPEN_CHANNEL = 0x80000005,
  NET_ERROR_CLOSE_CHANNEL = 0x80000006,
  NET_ERROR_INVALID_ARGUMENT = 0x80000007,
  NET_ERROR_START_THREAD = 0x80000008,
  NET_ERROR_NOT_ALL_STOPPED = 0x80000009,
  NET_ERROR_START_PTZ_TIMER = 0x80000014,
  NET_ERROR_LOGIN_BASE = 0x80000064,  // 0x80000064..0x8000006D by login result
};

// Login results (the out value of NetClient_Login).
enum : int32_t {
  NET_LOGIN_OK = 0,
  // 1..256: the device refused; reason + 1
  NET_LOGIN_NO_REPLY = 3,
  NET_LOGIN_NO_MEMORY = 7,
  NET_LOGIN_CONNECT_FAILED = 9,
};

int32_t NetClient_Init(NetDisconnectCallback on_disconnect, uintptr_t user);
int32_t NetClient_Cleanup();

// address: dotted IPv4 or host name; user and password in the narrow code page.
// info and login_result may be null.
NetLoginHandle NetClient_Login(const char* address, int32_t port, const char* user,
                               const char* password, NetDeviceInfo* info,
                               int32_t* login_result);
int32_t NetClient_Logout(NetLoginHandle login);

// channel counts from 0; a device's channels from 64 on have no live stream, whatever
// channel count it claims.
enum : int32_t { NET_MAX_STREAM_CHANNELS = 64 };
// stream_type: the byte the channel request carries for it, 1 the device's main stream, 2 its
// sub stream; 0 means 1. One login streams one type of a channel at a time.
enum : int32_t { NET_STREAM_MAIN = 1, NET_STREAM_SUB = 2 };
NetRealPlayHandle NetClient_StartRealPlay(NetLoginHandle login, int32_t channel, int32_t stream_type);
int32_t NetClient_StopRealPlay(NetRealPlayHandle real_play);
int32_t NetClient_SetRealDataCallback(NetRealPlayHandle real_play, NetRealDataCallback callback,
                                      uintptr_t user);

// Stops the stream as NetClient_StopRealPlay does and closes its channel's media
// connection as well, so that the next start of the channel connects afresh (a stream
// whose bytes never made a picture). Never waits for the device.
int32_t NetClient_CloseRealPlay(NetRealPlayHandle real_play);

// Called when this login's control connection is lost, after the disconnect callback of
// NetClient_Init: (login, user). On the poll thread; or at once on the setting thread when
// the connection was already lost (a device that closes it right after the login reply).
// May come twice for one loss; it may only post or wake. Logging out ends it.
using NetLoginLostCallback = void (*)(NetLoginHandle login, uintptr_t user);
int32_t NetClient_SetLoginLostCallback(NetLoginHandle login, NetLoginLostCallback callback,
                                       uintptr_t user);

// 1 when the login's control connection is lost, or has stopped acknowledging its
// keep-alives (the link is gone though TCP has not given up yet); 0 while it works or for
// an unknown login. Never waits.
int32_t NetClient_LinkInDoubt(NetLoginHandle login);

// Optional; set right after the start, like the data callback.
int32_t NetClient_SetStreamLostCallback(NetRealPlayHandle real_play,
                                        NetStreamLostCallback callback, uintptr_t user);

// param1: only its low byte is sent.
int32_t NetClient_PTZControl(NetLoginHandle login, int32_t channel, int32_t command,
                             int32_t param1, uint8_t param2, uint8_t param3, int32_t stop);
// Press-and-hold steering without the built-in 200 ms step: stop 0 sends only the
// command's control packet (the head keeps moving), stop 1 only its stop packet. Does not
// wait and remembers nothing; 1 when sent, 0 for an unknown login or command.
int32_t NetClient_PTZMove(NetLoginHandle login, int32_t channel, int32_t command,
                          int32_t param1, uint8_t param2, uint8_t param3, int32_t stop);

// The calling thread's last error code (0 when it never failed).
uint32_t NetClient_GetLastError();
// Copies the device's family identifier (with terminator, truncated to size) and
// returns 1, or 0 for an unknown login.
int32_t NetClient_GetDeviceFamily(NetLoginHandle login, char* text, size_t size);
