/*
 * Replaces the device client's and the player's functions with versions that log most calls to one
 * shared list and answer from variables the test sets beforehand. Registered callbacks and their
 * user values are kept in globals, so a test raises stream data, a lost stream or a lost login by
 * calling them itself. The globals outlive a test, so Reset has to run before each test that
 * relies on them. Nothing here locks, so calls and test code belong on one thread.
 */
#include "FakeLibraries.h"

#include "player/Player.h"

namespace fake {

std::vector<Call> calls;
std::deque<LoginReply> login_replies;
// Every StartRealPlay returns this same handle, so two streams cannot be told apart by it. Zero
// means refused, which is also the state before the first Reset.
NetRealPlayHandle next_stream = 0;
NetRealDataCallback data_callback = nullptr;
uintptr_t data_user = 0;
NetStreamLostCallback lost_callback = nullptr;
uintptr_t lost_user = 0;
int32_t play_result = 0;
std::vector<uint8_t> player_bytes;
NetLoginLostCallback login_lost_callback = nullptr;
uintptr_t login_lost_user = 0;
int32_t link_in_doubt = 0;

// Restores every global of this namespace; one added later must be reset here too, or its value
// leaks into the next test. The stream handle becomes nonzero so that opening succeeds unless a
// test sets it to 0.
void Reset() {
  calls.clear();
  login_replies.clear();
  next_stream = 0x5000;
  data_callback = nullptr;
  data_user = 0;
  lost_callback = nullptr;
  lost_user = 0;
  play_result = 0;
  player_bytes.clear();
  login_lost_callback = nullptr;
  login_lost_user = 0;
  link_in_doubt = 0;
}

// Keeps only the names, in call order, so a test can compare a sequence without spelling out
// arguments.
std::vector<std::string> Ops() {
  std::vector<std::string> ops;
  for (const auto& c : calls) ops.push_back(c.op);
  return ops;
}

}  // namespace fake

using fake::calls;

namespace {
void Rec(const char* op, std::string text = {}, int32_t a = 0, int32_t b = 0, int32_t c = 0,
         int32_t d = 0, int32_t e = 0) {
  calls.push_back(fake::Call{op, std::move(text), a, b, c, d, e});
}
}  // namespace

int32_t NetClient_Init(NetDisconnectCallback, uintptr_t) {
  Rec("Init");
  return 1;
}
int32_t NetClient_Cleanup() {
  Rec("Cleanup");
  return 0;
}
NetLoginHandle NetClient_Login(const char*, int32_t port, const char* user, const char*,
                               NetDeviceInfo* info, int32_t* result) {
  Rec("Login", user, port);
  // With no reply queued the login fails with code 9, so a test queues one reply for each login it
  // expects to succeed.
  fake::LoginReply r{0, 9, 0};
  if (!fake::login_replies.empty()) {
    r = fake::login_replies.front();
    fake::login_replies.pop_front();
  }
  // A refused login leaves the caller's info untouched, whatever channel count the reply holds.
  if (info && r.handle) info->channelCount = r.channels;
  if (result) *result = r.result;
  return r.handle;
}
int32_t NetClient_Logout(NetLoginHandle login) {
  Rec("Logout", "", static_cast<int32_t>(login));
  return 1;
}
NetRealPlayHandle NetClient_StartRealPlay(NetLoginHandle login, int32_t channel, int32_t) {
  Rec("StartRealPlay", "", static_cast<int32_t>(login), channel);
  return fake::next_stream;
}
int32_t NetClient_StopRealPlay(NetRealPlayHandle real_play) {
  Rec("StopRealPlay", "", static_cast<int32_t>(real_play));
  return 1;
}
int32_t NetClient_SetRealDataCallback(NetRealPlayHandle real_play, NetRealDataCallback cb,
                                      uintptr_t user) {
  Rec("SetRealDataCallback", "", static_cast<int32_t>(real_play));
  fake::data_callback = cb;
  fake::data_user = user;
  return 1;
}
int32_t NetClient_SetStreamLostCallback(NetRealPlayHandle real_play, NetStreamLostCallback cb,
                                        uintptr_t user) {
  Rec("SetStreamLostCallback", "", static_cast<int32_t>(real_play));
  fake::lost_callback = cb;
  fake::lost_user = user;
  return 1;
}
int32_t NetClient_PTZControl(NetLoginHandle login, int32_t channel, int32_t command,
                             int32_t param1, uint8_t param2, uint8_t param3, int32_t stop) {
  // The login is kept as decimal text (0x100 becomes "256") and the two byte parameters share one
  // field: 6 and 0 are stored as 6 * 256 + 0 = 1536.
  Rec("PTZControl", std::to_string(static_cast<int>(login)), channel, command,
                   param1, param2 * 256 + param3, stop);
  return 1;
}
int32_t NetClient_CloseRealPlay(NetRealPlayHandle real_play) {
  Rec("CloseRealPlay", "", static_cast<int32_t>(real_play));
  return 1;
}
int32_t NetClient_SetLoginLostCallback(NetLoginHandle login, NetLoginLostCallback cb, uintptr_t user) {
  Rec("SetLoginLostCallback", "", static_cast<int32_t>(login));
  fake::login_lost_callback = cb;
  fake::login_lost_user = user;
  return 1;
}
// Not recorded, so asking it does not disturb the call lists that tests compare.
int32_t NetClient_LinkInDoubt(NetLoginHandle) { return fake::link_in_doubt; }
uint32_t NetClient_GetLastError() { return 0; }
int32_t NetClient_GetDeviceFamily(NetLoginHandle, char*, size_t) { return 0; }

int32_t Player_Init() {
  Rec("Player_Init");
  return 0;
}
int32_t Player_Cleanup() {
  Rec("Player_Cleanup");
  return 0;
}
int32_t Player_Play(platform::VideoWindow*) {
  Rec("Player_Play");
  return fake::play_result;
}
int32_t Player_Stop() {
  Rec("Player_Stop");
  return 0;
}
int32_t Player_InputData(const uint8_t* bytes, uint32_t count) {
  // Pieces are joined in arrival order, and the call itself is not recorded.
  fake::player_bytes.insert(fake::player_bytes.end(), bytes, bytes + count);
  return 0;
}
int32_t Player_EndOfInput() { return 0; }
int32_t Player_GetFrameRate() { return 25; }
int32_t Player_GetBacklog(uint32_t* blocks, uint32_t* frames) {
  *blocks = *frames = 0;
  return 0;
}
int32_t Player_IsAboveCif() { return 0; }
int32_t Player_GetShownRate() { return 25; }
int32_t Player_GetRefusal(char* text, uint32_t size) {
  if (text && size) text[0] = 0;
  return 1;
}
void Player_SetRotate(int32_t rotate) { Rec("Player_SetRotate", "", rotate); }
void Player_EnableAudio(int32_t enable) { Rec("Player_EnableAudio", "", enable); }
// Only the low 16 bits are recorded: 0x1FFFF shows up as 65535.
void Player_SetVolume(uint32_t volume) { Rec("Player_SetVolume", "", static_cast<int32_t>(volume & 0xFFFF)); }
int32_t Player_NoSoundDevice() { return 0; }
