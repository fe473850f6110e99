// The media player: one instance behind flat operations. Results: 0 success, 1 failure.
#pragma once

#include <cstdint>

namespace platform {
class VideoWindow;
}

// The player's video codec codes: what a frame is coded in, as the stream splitters report it
// and as frames given to the player say.
enum : uint32_t {
  PLAYER_CODEC_MPEG4 = 1,  // MPEG-4 Part 2
  PLAYER_CODEC_H264 = 2,
  PLAYER_CODEC_H265 = 5,  // ZKAV frames say H.265 with coding type 5
  PLAYER_CODEC_MJPEG = 6,  // one JPEG picture per frame, every one a key frame
};

int32_t Player_Init();
int32_t Player_Cleanup();
// Starts playing into the window; 1 when the renderer cannot be opened.
int32_t Player_Play(platform::VideoWindow* window);
int32_t Player_Stop();
// Copies the bytes into the player's own blocks, waiting while its buffer is full.
// 1 for a null pointer, a zero count, a stopped player or a chunk that can never fit.
int32_t Player_InputData(const uint8_t* bytes, uint32_t count);
// No more bytes follow (a file played out): the last frame is cut from what is buffered,
// and pictures the decoder still holds are shown. Bytes given later start afresh.
// 1 when stopped.
int32_t Player_EndOfInput();
int32_t Player_GetFrameRate();
// Pictures shown within the last second: what the user reads as "F/s". The frame rate above
// is the pace the display keeps; this one falls to 0 while the picture is frozen.
int32_t Player_GetShownRate();
// What waits inside the player: input blocks not yet parsed, and frames not yet shown
// (queued for decoding, or decoded). A file player feeds while both are small, so that
// nothing piles up into a backlog the player would skip. 1 for a null pointer.
int32_t Player_GetBacklog(uint32_t* blocks, uint32_t* frames);
int32_t Player_IsAboveCif();
void Player_SetRotate(int32_t rotate);
void Player_EnableAudio(int32_t enable);
// The wave device sound plays on: "default" (ALSA) or "wav:/path/file.wav"; from the next
// opening of the sound path on.
void Player_SetAudioDevice(const char* device);
// Why the stream's pictures are not shown, e.g. "H.265 10-bit pictures are not shown":
// copied into text (cut to size, always terminated), 0; 1 with text "" when nothing is
// refused now. Cleared by the next picture shown and by Player_Play.
int32_t Player_GetRefusal(char* text, uint32_t size);
// The largest picture shown, in pixels (width x height): key frames declaring more are not
// shown, with a reason. 0 x 0 (the default) is the recorders' CIF rule, whose key frames
// above CIF set Player_IsAboveCif instead. Cameras that send HD raise it.
void Player_SetMaxPicture(uint32_t width, uint32_t height);

// Demuxed frames (a camera by URL, a container file) enter the player here, beside the byte
// input: no stream parser, one whole frame a call.
enum : uint32_t {
  PLAYER_FRAME_VIDEO = 1,
  PLAYER_FRAME_AUDIO = 2,
};
// Sound codec codes of frames: G.711 is Voxdec's codec type, AAC and Opus are decoded by
// libavcodec. Video frames carry the video codec codes above.
enum : uint32_t {
  PLAYER_CODEC_G711A = 14,
  PLAYER_CODEC_G711U = 22,
  PLAYER_CODEC_AAC = 40,
  PLAYER_CODEC_OPUS = 41,
};

struct PLAYER_FRAME {
  uint32_t kind;   // PLAYER_FRAME_VIDEO or PLAYER_FRAME_AUDIO
  uint32_t codec;  // PLAYER_CODEC_...
  // One whole access unit, JPEG picture or sound packet. H.264 and H.265 in Annex B form,
  // or length-prefixed when the extradata is an avcC/hvcC record.
  const uint8_t* data;
  uint32_t length;
  uint32_t key;     // 1 for a frame decodable on its own (MJPEG: always)
  int64_t pts_us;   // presentation time in microseconds, or INT64_MIN when unknown
  // Codec configuration: SPS/PPS (Annex B or avcC/hvcC), AudioSpecificConfig, Opus head;
  // may be null. Read at each call; a change takes effect with the next key frame.
  const uint8_t* extradata;
  uint32_t extradata_length;
  uint32_t width, height;  // 0 when not known
  uint32_t sample_rate, channels;
};

// 0 taken, 1 refused (null or empty frame, unknown kind or codec, stopped player). Never
// waits: while the player is full, video is dropped up to the next key frame, and every
// frame dropped is counted. Sound is dropped while the sound path is full.
int32_t Player_InputFrame(const PLAYER_FRAME* frame);

// Many players in one process. Each handle is a player of its own: its threads, decoders,
// queues and display timer. The operations above act on the default player, whose handle
// is Player_Default(). A handle is a number, never a pointer: a stale or made-up one is
// refused (1, 0 or nothing), not followed.
using PLAYER_HANDLE = uintptr_t;

// A new, initialised player; 0 when it could not be made.
PLAYER_HANDLE Player_Create();
// Stops it, closes its decoders and frees it; 1 for an unknown handle or the default one.
int32_t Player_Destroy(PLAYER_HANDLE player);
PLAYER_HANDLE Player_Default();

int32_t Player_Play(PLAYER_HANDLE player, platform::VideoWindow* window);
int32_t Player_Stop(PLAYER_HANDLE player);
int32_t Player_InputData(PLAYER_HANDLE player, const uint8_t* bytes, uint32_t count);
// The live path's byte input: never waits. 0 taken; 1 refused (full, stopped, unknown
// handle, a null pointer or zero count). After a refusal for a full buffer the stream
// resumes at its next key frame, nothing torn by the gap is shown.
int32_t Player_InputDataNoWait(PLAYER_HANDLE player, const uint8_t* bytes, uint32_t count);
// Pictures drawn since the last Player_Play (also while the window is hidden); 0 for an
// unknown handle.
uint64_t Player_GetPictureCount(PLAYER_HANDLE player);
int32_t Player_InputFrame(PLAYER_HANDLE player, const PLAYER_FRAME* frame);
// Video frames dropped since Play: by the frame input (full player, waiting for a key
// frame, too large), and by the byte input those too large to reassemble (over 3 MiB);
// 0 for an unknown handle.
uint32_t Player_GetDroppedFrames(PLAYER_HANDLE player);
// 0 for an unknown handle.
int32_t Player_GetFrameRate(PLAYER_HANDLE player);
int32_t Player_GetShownRate(PLAYER_HANDLE player);
// 1 for an unknown handle or a null pointer.
int32_t Player_GetBacklog(PLAYER_HANDLE player, uint32_t* blocks, uint32_t* frames);
int32_t Player_IsAboveCif(PLAYER_HANDLE player);
void Player_SetRotate(PLAYER_HANDLE player, int32_t rotate);
// Sound plays from one player at a time: enabling it here closes it on whichever player
// had it.
void Player_EnableAudio(PLAYER_HANDLE player, int32_t enable);
void Player_SetAudioDevice(PLAYER_HANDLE player, const char* device);
// 1 (and text "") for an unknown handle as well.
int32_t Player_GetRefusal(PLAYER_HANDLE player, char* text, uint32_t size);
void Player_SetMaxPicture(PLAYER_HANDLE player, uint32_t width, uint32_t height);
// The wave output's volume of every player: low word the left channel, high word the
// right, each 0 to 0xFFFF; kept for later openings. 0 mutes without closing the sound path.
void Player_SetVolume(uint32_t volume);
// 1 when the player that has the sound could not open the sound device at its last
// attempt (nothing is heard), else 0.
int32_t Player_NoSoundDevice();
