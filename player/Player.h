// The media player: one instance behind flat operations. Results: 0 success, 1 failure.
#pragma once

#include <cstdint>

namespace platform {
class VideoWindow;
}

int32_t Player_Init();
int32_t Player_Cleanup();
// Starts playing into the window; 1 when the renderer cannot be opened.
int32_t Player_Play(platform::VideoWindow* window);
int32_t Player_Stop();
// Copies the bytes into the player's own blocks, waiting while its buffer is full.
// 1 for a null pointer, a zero count, a stopped player or a chunk that can never fit.
int32_t Player_InputData(const uint8_t* bytes, uint32_t count);
int32_t Player_GetFrameRate();
int32_t Player_IsAboveCif();
void Player_SetRotate(int32_t rotate);
void Player_EnableAudio(int32_t enable);
// The wave device sound plays on: "default" (ALSA) or "wav:/path/file.wav"; from the next
// opening of the sound path on.
void Player_SetAudioDevice(const char* device);
