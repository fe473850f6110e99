// The largest picture a recorder's channel is shown at: the recorders' CIF rule by default,
// raised by the user for recorders whose main stream is D1 or HD. Kept in the settings file.
#pragma once

#include <cstdint>
#include <string>

namespace settings {

struct PictureLimit {
  int32_t width = 0, height = 0;  // 0 x 0: the CIF rule

  bool operator==(const PictureLimit&) const = default;
  // "1920x1080", "0x0" for the CIF rule: as the settings file keeps it.
  std::string Text() const;
  // The menu's words: "CIF (recorders' rule)", "1080p (1920 x 1080)".
  std::string MenuText() const;
};

// The choices the window's menu offers, smallest first.
constexpr PictureLimit kPictureLimits[] = {{0, 0}, {704, 576}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// "WxH" with sides from 16 to 4096, or "0x0"; false for anything else.
bool ParsePictureLimit(const std::string& text, PictureLimit* limit);

}  // namespace settings
