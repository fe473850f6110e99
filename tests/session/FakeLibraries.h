// Stand-ins for the device client and the player that record every call, linked in
// place of the real libraries.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "netclient/NetClient.h"

namespace fake {

struct Call {
  std::string op;
  std::string text;  // user name for logins
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
};

struct LoginReply {
  NetLoginHandle handle;
  int32_t result;
  int32_t channels;
};

extern std::vector<Call> calls;
extern std::deque<LoginReply> login_replies;  // consumed one per NetClient_Login
extern NetRealPlayHandle next_stream;
extern NetRealDataCallback data_callback;
extern uintptr_t data_user;
extern NetStreamLostCallback lost_callback;
extern uintptr_t lost_user;
extern int32_t play_result;
extern std::vector<uint8_t> player_bytes;

void Reset();
std::vector<std::string> Ops();

}  // namespace fake
