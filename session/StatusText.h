// The texts the user reads about a login or a live stream, and the once-a-second
// decision of which one the status line shows. Shared by the window program and tarvo-cli.
#pragma once

#include <cstdint>
#include <string>

#include "session/ViewMode.h"

namespace core {

inline constexpr const char kTextConnecting[] = "Connecting now, please wait...";
inline constexpr const char kTextBuffering[] = "Buffering now...";
inline constexpr const char kTextAboveCif[] =
    "The video resolution shall be equal to or less than CIF.";
inline constexpr const char kTextDisconnected[] = "The device is disconnected!";
// A live channel whose stream was lost, until the new one's first bytes.
inline constexpr const char kTextReconnecting[] = "Reconnecting...";
// A live channel whose bytes formed no picture for ten seconds.
inline constexpr const char kTextCannotRead[] = "The stream cannot be read.";

// "Reconnecting in N s..." while the next login attempt after a lost connection waits.
std::string ReconnectingText(int seconds);

// The user's message for a login result of NetClient_Login (0 has none: "").
const char* LoginResultMessage(int32_t code);

// "%ldKbps--%dF/s" filled in.
std::string RateText(long kbps, int fps);

struct StatusDecision {
  bool show = false;             // put text into the status line
  std::string text;
  bool leave_full_screen = false;  // switch to Video with the picture upright first
};

// One status tick: rate in kbit/s, status of the player (0 normal, 1 picture refused as
// larger than CIF, 2 the stream's pictures refused for the reason given), pictures shown
// in the last second.
StatusDecision DecideStatus(ViewMode mode, int32_t rate_kbps, int32_t status, int32_t fps,
                            const std::string& refusal = {});

}  // namespace core
