#include <algorithm>
#include <cstdio>
#include <string>

#include "player/Player.h"
#include "session/MediaFile.h"
#include "session/StatusText.h"
#include "cli/PictureDump.h"
#include "cli/Runtime.h"
#include "cli/Commands.h"

namespace cli {

namespace {

// A live player skips pictures that come faster than it shows them. A file goes in only
// while almost nothing waits inside the player, so every picture is shown, at the stream's
// own pace, however slowly this machine decodes.
constexpr size_t kChunk = 1024;  // a run of tiny B-frames in one chunk stays far below a skip
constexpr uint32_t kFramesAhead = 4;
// Nothing moved inside the player for this long: feed anyway rather than wait for ever.
constexpr auto kStuck = std::chrono::seconds(5);

}  // namespace

uint32_t PlayerCodec(session::MediaCodec c) {
  switch (c) {
    case session::MediaCodec::kH264: return PLAYER_CODEC_H264;
    case session::MediaCodec::kH265: return PLAYER_CODEC_H265;
    case session::MediaCodec::kMpeg4: return PLAYER_CODEC_MPEG4;
    case session::MediaCodec::kMjpeg: return PLAYER_CODEC_MJPEG;
    default: return 0;
  }
}

int RunPlay(const Options& o) {
  // A container (Matroska, MP4, MOV, MPEG-TS, AVI) goes through the player's frame input,
  // demuxed by libavformat; the device's own stream formats through its byte input.
  session::MediaFile container;
  const bool demuxed = session::MediaFile::IsContainer(o.file);
  FILE* f = nullptr;
  if (demuxed) {
    std::string why;
    if (!container.Open(o.file, &why)) {
      Complain(why);
      return kExitFailed;
    }
  } else {
    f = std::fopen(o.file.c_str(), "rb");
    if (!f) {
      Complain("cannot read " + o.file);
      return kExitFailed;
    }
  }
  auto close_file = [&] {
    if (f) std::fclose(f);
    f = nullptr;
  };
  CountingWindow window;
  PictureDump dump(&window);
  if (!o.pictures.empty() && !dump.Open(o.pictures)) {
    close_file();
    Complain("cannot write " + o.pictures);
    return kExitFailed;
  }
  platform::VideoWindow* shown = o.pictures.empty() ? static_cast<platform::VideoWindow*>(&window) : &dump;
  int32_t fps = 0;
  int32_t above_cif = 0;
  std::string told_refusal, refusal;  // the latest refusal told, the last one seen
  {
    // A file plays on the flat operations' player with its blocking input: the file waits
    // for the player, no live stream waits behind it.
    Player_Init();
    struct Cleanup {
      ~Cleanup() { Player_Cleanup(); }
    } cleanup;
    Player_EnableAudio(0);
    Player_SetMaxPicture(static_cast<uint32_t>(o.max_width), static_cast<uint32_t>(o.max_height));
    if (Player_Play(shown) != 0) {
      close_file();
      Complain("the player cannot open its picture");
      return kExitFailed;
    }
    const Clock::time_point end = EndAfter(o.seconds);
    auto running = [&] { return !StopRequested() && Clock::now() < end; };
    // Waits until the player has room: its input parsed and few frames not yet shown.
    auto wait_for_room = [&](bool all) {
      uint32_t last_blocks = ~0u, last_frames = ~0u;
      size_t last_shown = window.Count();
      Clock::time_point moved = Clock::now();
      while (running()) {
        uint32_t blocks = 0, frames = 0;
        if (Player_GetBacklog(&blocks, &frames) != 0) blocks = frames = 0;
        if (blocks == 0 && (all ? frames == 0 : frames < kFramesAhead)) return;
        if (blocks != last_blocks || frames != last_frames || window.Count() != last_shown) {
          last_blocks = blocks;
          last_frames = frames;
          last_shown = window.Count();
          moved = Clock::now();
        } else if (Clock::now() - moved >= kStuck) {
          return;
        }
        WaitUntil(std::min(Clock::now() + std::chrono::milliseconds(1), end));
      }
    };
    // Until no new picture came for a few frame periods: the decoder may hold the last ones.
    auto play_out = [&] {
      size_t seen = window.Count();
      Clock::time_point last_change = Clock::now();
      for (;;) {
        const int32_t rate = Player_GetFrameRate();
        const auto quiet = std::chrono::milliseconds(rate > 0 ? std::max(3000 / rate, 250) : 500);
        if (!running() || Clock::now() - last_change >= quiet) return;
        WaitUntil(std::min(Clock::now() + std::chrono::milliseconds(10), end));
        if (window.Count() != seen) {
          seen = window.Count();
          last_change = Clock::now();
        }
      }
    };
    // Once per refusal, as it comes.
    auto tell_refusal = [&] {
      char text[256] = "";
      const std::string now =
          !Player_IsAboveCif() && Player_GetRefusal(text, sizeof text) == 0 ? text : std::string();
      if (now != told_refusal) {
        if (!now.empty()) Complain(now);
        told_refusal = now;
      }
      if (!now.empty()) refusal = now;
    };
    uint8_t chunk[kChunk];
    while (running()) {
      wait_for_room(false);
      tell_refusal();
      if (demuxed) {
        session::RecordFrame r;
        if (!container.Next(&r)) break;
        PLAYER_FRAME frame{};
        frame.kind = PLAYER_FRAME_VIDEO;
        frame.codec = PlayerCodec(r.codec);
        frame.data = r.data;
        frame.length = r.size;
        frame.key = r.key ? 1 : 0;
        frame.pts_us = r.pts_us;
        frame.extradata = r.extradata;
        frame.extradata_length = r.extradata_size;
        frame.width = r.width;
        frame.height = r.height;
        Player_InputFrame(&frame);
        continue;
      }
      const size_t n = std::fread(chunk, 1, sizeof chunk, f);
      if (n == 0) break;
      Player_InputData(chunk, static_cast<uint32_t>(n));
    }
    close_file();
    Player_EndOfInput();
    wait_for_room(true);
    play_out();
    tell_refusal();
    fps = Player_GetFrameRate();
    above_cif = Player_IsAboveCif() == 1;
    Player_Stop();
  }
  if (!dump.Close()) {
    Complain("writing " + o.pictures + " failed");
    return kExitFailed;
  }
  if (window.Count() == 0) {
    // Why, when the player knows: "H.265 10-bit pictures are not shown".
    Say(above_cif ? core::kTextAboveCif : !refusal.empty() ? refusal : "no picture was shown");
    if (!o.snapshot.empty()) Complain("no picture was shown, so no snapshot was written");
    return kExitFailed;
  }
  std::printf("pictures: %zu\nsize: %dx%d\nframe rate: %d\n", window.Count(), window.Width(),
              window.Height(), fps);
  std::fflush(stdout);
  if (!o.snapshot.empty() && !window.Save(o.snapshot)) {
    Complain("cannot write " + o.snapshot);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace cli
