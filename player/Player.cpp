#include "player/Player.h"

#include "player/PlayerInstance.h"

int32_t Player_Init() { return player::ThePlayer().Init(); }
int32_t Player_Cleanup() { return player::ThePlayer().Cleanup(); }
int32_t Player_Play(platform::VideoWindow* window) { return player::ThePlayer().Play(window); }
int32_t Player_Stop() { return player::ThePlayer().Stop(); }
int32_t Player_InputData(const uint8_t* bytes, uint32_t count) {
  return player::ThePlayer().InputData(bytes, count);
}
int32_t Player_GetFrameRate() { return player::ThePlayer().GetFrameRate(); }
int32_t Player_IsAboveCif() { return player::ThePlayer().IsAboveCif(); }
void Player_SetRotate(int32_t rotate) { player::ThePlayer().SetRotate(rotate); }
void Player_EnableAudio(int32_t enable) { player::ThePlayer().EnableAudio(enable); }
void Player_SetAudioDevice(const char* device) { player::ThePlayer().SetAudioDevice(device); }
