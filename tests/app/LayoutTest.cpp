/*
 * Calls the layout, mode and file-name functions directly with plain numbers and compares the
 * results with exact pixels, modes and strings, without opening a window or logging in. Results of
 * one call feed the next: the screen scale goes into the frame and button rectangles, and the
 * height of the PTZ area goes into the main layout. Most cases sit in tables, so a new case is
 * usually a new row. The click gate is the one object here that carries state between calls, so
 * the order of its calls matters.
 */
#include <gtest/gtest.h>

#include "app/liveview/DesktopLayout.h"
#include "app/liveview/MainLayout.h"
#include "app/liveview/MediaNames.h"
#include "app/skin/SkinLayout.h"

using mainwin::ViewMode;
using skin::Rect;

// At scale 1 the bottom bar starts at 320 - 31 = 289. The login buttons fill its full height,
// while the tool bar buttons start 3 pixels lower, at 292.
TEST(SkinLayout, FrameAndButtonsAt240x320) {
  float s = skin::ScreenScale(240, 320);
  EXPECT_EQ(s, 1.0f);
  auto m = skin::FrameMetricsFor(s);
  EXPECT_EQ(m.title, 25);
  EXPECT_EQ(m.bottom, 31);
  EXPECT_EQ(m.side, 4);
  EXPECT_EQ(skin::CloseButtonRect(240, s), (Rect{216, 0, 22, 16}));
  auto bar = skin::ToolBarRects(240, 320, s);
  EXPECT_EQ(bar.buttons[0], (Rect{5, 292, 46, 27}));
  EXPECT_EQ(bar.buttons[1], (Rect{67, 292, 60, 27}));
  EXPECT_EQ(bar.buttons[2], (Rect{143, 292, 34, 27}));
  EXPECT_EQ(bar.buttons[3], (Rect{193, 292, 42, 27}));
  auto soft = skin::LoginButtonRects(240, 320, s);
  EXPECT_EQ(soft.login, (Rect{0, 289, 60, 31}));
  EXPECT_EQ(soft.exit, (Rect{180, 289, 60, 31}));
}

// The scale is asked for with the sides swapped, 640 x 480, and must still suit the 480 x 640
// window. Not everything doubles: the login buttons grow from 31 to 62 in height but stay 60 wide,
// and the close button keeps its 2 pixel distance from the right edge (434 + 44 = 478).
TEST(SkinLayout, FrameAndButtonsAt480x640) {
  float s = skin::ScreenScale(640, 480);
  EXPECT_EQ(s, 2.0f);
  auto m = skin::FrameMetricsFor(s);
  EXPECT_EQ(m.title, 50);
  EXPECT_EQ(m.bottom, 62);
  EXPECT_EQ(m.side, 8);
  auto soft = skin::LoginButtonRects(480, 640, s);
  EXPECT_EQ(soft.login, (Rect{0, 578, 60, 62}));
  EXPECT_EQ(soft.exit, (Rect{420, 578, 60, 62}));
  EXPECT_EQ(skin::CloseButtonRect(480, s), (Rect{434, 0, 44, 32}));
}

// The gap between the four rows is 15 where there is room, otherwise a third of what title and
// rows leave, and not below 0. At height 150 that is (150 - 25 - 88) / 3 = 12. The start is still
// centred on the unsqueezed block of 4 * 22 + 45 = 133, so y0 is 8 there, and -16 at height 100.
TEST(SkinLayout, LoginFormRows) {
  struct Case {
    int w, h, title, label_h;
    int gap, y0;
  } cases[] = {
      {240, 320, 25, 22, 15, (320 - (4 * 22 + 45)) / 2},
      {240, 150, 25, 22, (150 - 25 - 88) / 3, (150 - 133) / 2},  // rows squeezed
      {240, 100, 25, 22, 0, (100 - 133) / 2},                    // no room at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    skin::FormInput in{c.w, c.h, c.title, 72, c.label_h, 115, c.label_h, 78};
    auto rows = skin::LayoutLoginForm(in);
    EXPECT_EQ(rows.gap, c.gap);
    // Label and field are centred as one block: (240 - 193) / 2 = 23, which puts the fields at x =
    // 101.
    const int left = (c.w - (78 + 115)) / 2;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(rows.fields[i], (Rect{left + 78, c.y0 + i * (c.label_h + c.gap), 115, c.label_h}));
      EXPECT_EQ(rows.labels[i], (Rect{left, rows.fields[i].y + 4, 72, c.label_h}));
    }
  }
}

// The video view keeps 4:3 in both modes: 220 x 165 in Video, and 159 * 4 / 3 = 212 wide in Ptz,
// centred at x = 14. The PTZ area is the pad's 65 plus 4 pixels, from 220 to 289, and the pad
// starts 2 pixels inside it.
TEST(MainLayout, VideoAndPtzAt240x320) {
  auto video = mainwin::LayoutMain(ViewMode::Video, 240, 320, 1.0f, 0);
  EXPECT_EQ(video.statusLine, (Rect{14, 26, 217, 30}));
  EXPECT_EQ(video.videoView, (Rect{10, 88, 220, 165}));
  EXPECT_EQ(video.channelList, (Rect{4, 25, 232, 264}));
  EXPECT_EQ(mainwin::LayoutMain(ViewMode::FullScreen, 240, 320, 1.0f, 0).videoView,
            (Rect{0, 0, 240, 320}));

  auto sz = mainwin::PtzSizesFor(1.0f);
  EXPECT_EQ(sz.padHeight(), 65);
  auto area = mainwin::PtzAreaFor(320, 31, sz.padHeight());
  EXPECT_EQ(area.bottom, 289);
  EXPECT_EQ(area.top, 220);
  auto pad = mainwin::PlacePtz(240, area, sz);
  EXPECT_EQ(pad.up, (Rect{18, 222, 90, 20}));
  EXPECT_EQ(pad.left, (Rect{18, 242, 45, 25}));
  EXPECT_EQ(pad.right, (Rect{63, 242, 45, 25}));  // half a pad to the right: together as wide as the bar
  EXPECT_EQ(pad.down, (Rect{18, 267, 90, 20}));
  // q = (65 - 54) / 3 = 3; rows at 225, 246, 267
  EXPECT_EQ(pad.minus[0], (Rect{126, 225, 24, 18}));
  EXPECT_EQ(pad.labels[1], (Rect{150, 248, 45, 18}));
  EXPECT_EQ(pad.plus[2], (Rect{195, 267, 24, 18}));

  // In Ptz the video view gives up the area and 3 pixels: avail = 231 - 72 = 159.
  auto ptz = mainwin::LayoutMain(ViewMode::Ptz, 240, 320, 1.0f, area.Height());
  EXPECT_EQ(ptz.videoView, (Rect{14, 55, 212, 159}));
  EXPECT_LE(ptz.videoView.y + ptz.videoView.h, area.top - 1);
}

// The right edge is exclusive: the hit area starts at 24 and is 41 wide, so 64 is the last column
// that reacts.
TEST(MainLayout, TiltBarsReactOnlyInTheirMiddle) {
  auto hit = mainwin::TiltBarHitRect(1.0f);
  EXPECT_FALSE(hit.Contains(23, 10));
  EXPECT_TRUE(hit.Contains(24, 10));
  EXPECT_TRUE(hit.Contains(64, 19));
  EXPECT_FALSE(hit.Contains(65, 10));
  EXPECT_EQ(mainwin::TiltBarHitRect(2.0f), (Rect{48, 0, 82, 40}));
}

// In full screen a window taller than wide shows the picture turned, so the commands turn with it:
// Left sends 0, which is Up's command in Ptz. A square window does not count as portrait.
TEST(MainLayout, ArrowKeysTable) {
  using mainwin::ArrowKey;
  struct Case {
    ViewMode mode;
    int w, h;
    int left, up, right, down;  // -1: nothing
  } cases[] = {
      {ViewMode::Ptz, 240, 320, 2, 0, 3, 1},
      {ViewMode::FullScreen, 320, 240, 2, 0, 3, 1},
      {ViewMode::FullScreen, 240, 240, 2, 0, 3, 1},
      {ViewMode::FullScreen, 240, 320, 0, 3, 1, 2},
      {ViewMode::Video, 240, 320, -1, -1, -1, -1},
      {ViewMode::ChannelList, 320, 240, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    // The order must follow the values of ArrowKey, because the loop below casts its index to that
    // type.
    int expect[4] = {c.left, c.up, c.right, c.down};
    for (int k = 0; k < 4; ++k) {
      auto got = mainwin::ArrowKeyCommand(c.mode, c.w, c.h, static_cast<ArrowKey>(k));
      EXPECT_EQ(got.value_or(-1), expect[k]) << static_cast<int>(c.mode) << " key " << k;
    }
  }
}

// The PTZ button toggles: pressed in Ptz it leads back to Video. Full takes effect only while
// something plays; otherwise the mode stays as it was.
TEST(MainLayout, ModeTransitionsTable) {
  using mainwin::ToolButton;
  struct Case {
    ViewMode from;
    ToolButton button;
    bool playing;
    ViewMode to;
  } cases[] = {
      {ViewMode::ChannelList, ToolButton::Video, false, ViewMode::Video},
      {ViewMode::FullScreen, ToolButton::Video, true, ViewMode::Video},
      {ViewMode::Ptz, ToolButton::Camera, false, ViewMode::ChannelList},
      {ViewMode::Ptz, ToolButton::Ptz, false, ViewMode::Video},
      {ViewMode::Video, ToolButton::Ptz, false, ViewMode::Ptz},
      {ViewMode::ChannelList, ToolButton::Ptz, true, ViewMode::Ptz},
      {ViewMode::Video, ToolButton::Full, false, ViewMode::Video},
      {ViewMode::Ptz, ToolButton::Full, true, ViewMode::FullScreen},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mainwin::ModeAfterButton(c.from, c.button, c.playing), c.to)
        << static_cast<int>(c.from) << " button " << static_cast<int>(c.button);
  EXPECT_EQ(mainwin::PtzCommandFor(3000), 2);
  EXPECT_EQ(mainwin::PtzCommandFor(3009), 6);
  EXPECT_EQ(mainwin::PtzCommandFor(2999), -1);
}

TEST(MainLayout, ClickGateKeeps1300ms) {
  mainwin::ClickGate gate;
  // A fresh gate takes the first click even at a small time, so having no earlier click must not
  // be treated as a click at 0.
  EXPECT_TRUE(gate.Accept(100));
  EXPECT_FALSE(gate.Accept(1100));   // 1 s after: ignored
  // Accepted only because the ignored click at 1100 did not restart the wait; counted from there,
  // just 500 ms would have passed.
  EXPECT_TRUE(gate.Accept(1600));    // 1.5 s after the first
  EXPECT_FALSE(gate.Accept(2899));
  // The bound is inclusive: 2900 - 1600 = 1300 passes, while 1299 just before did not.
  EXPECT_TRUE(gate.Accept(2900));
  mainwin::ClickGate wrap;
  EXPECT_TRUE(wrap.Accept(0xFFFFFF00u));
  EXPECT_FALSE(wrap.Accept(0x100u));  // 512 ms later across the wrap
  // Unsigned subtraction carries over the wrap: 0x500 - 0xFFFFFF00 = 0x600, or 1536 ms.
  EXPECT_TRUE(wrap.Accept(0x500u));
}

// CIF and D1 sizes count as 4:3 whatever their pixel ratio: on 1280 x 800 the width is 800 * 4 / 3
// = 1066 and each side gets (1280 - 1066) / 2 = 107. An unknown picture size of 0 x 0 fills the
// view.
TEST(MainLayout, FitPictureKeepsItsShape) {
  const struct {
    int vw, vh, pw, ph;
    skin::Rect want;
  } cases[] = {
      {1280, 800, 352, 288, {107, 0, 1066, 800}},  // CIF shown 4:3 on a 16:10 screen
      {1920, 1080, 704, 576, {240, 0, 1440, 1080}},
      {220, 165, 352, 288, {0, 0, 220, 165}},        // the 4:3 view: filled
      {240, 320, 288, 352, {0, 0, 240, 320}},        // turned on a portrait handheld
      {480, 640, 1280, 720, {0, 185, 480, 270}},     // 16:9 keeps 16:9
      {800, 1280, 352, 288, {0, 340, 800, 600}},     // upright CIF on a portrait screen
      {641, 480, 640, 480, {0, 0, 641, 480}},        // a pixel off: no bar
      {640, 480, 0, 0, {0, 0, 640, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vw << "x" << c.vh << " " << c.pw << "x" << c.ph);
    EXPECT_EQ(mainwin::FitPicture(c.vw, c.vh, c.pw, c.ph), c.want);
  }
}

// Nothing typed into the address box reaches the folder part of a path.
TEST(MediaNames, DeviceChannelAndTimeFromSafeCharacters) {
  // Pins the time zone so that the expected 134000 holds whatever zone the machine is set to.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t when = 1797860400;  // 2026-12-21 13:40:00 UTC
  const struct {
    std::string address;
    const char* want;
  } cases[] = {
      {"127.0.0.1", "tarvo-127.0.0.1-37777-ch2-20261221-134000.png"},
      {"cam-1.example.org", "tarvo-cam-1.example.org-37777-ch2-20261221-134000.png"},
      {"../../etc/passwd", "tarvo-.._.._etc_passwd-37777-ch2-20261221-134000.png"},
      {"fe80::1%eth0", "tarvo-fe80__1_eth0-37777-ch2-20261221-134000.png"},
      {"h\xc3\xa9 $(x) `y`", "tarvo-h_____x___y_-37777-ch2-20261221-134000.png"},
  };
  // Replacement goes byte by byte, so the two bytes of the accented letter give two underscores.
  // Dots and hyphens stay.
  for (const auto& c : cases) EXPECT_EQ(media::FileName(c.address, 37777, 2, when, "png"), c.want);
  // In the extension unsuitable characters are dropped, not replaced, which leaves "xs".
  EXPECT_EQ(media::FileName("a", 1, 1, when, "../x/s"), "tarvo-a-1-ch1-20261221-134000.xs");
  // The address is cut to 64 characters. The other 32 are "tarvo-" (6), "-1-ch1-" (7), the time
  // (15) and ".png" (4).
  EXPECT_EQ(media::FileName(std::string(200, 'a'), 1, 1, when, "png").size(), 64u + 32u);
}

namespace {
struct WindowSize {
  int w, h;
};
// Edges are half open, so parts that merely touch do not overlap. The Empty tests are needed
// because a rectangle of zero width lying inside another would pass the four comparisons.
bool Overlap(const Rect& a, const Rect& b) {
  return !a.Empty() && !b.Empty() && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
}  // namespace

// The desktop layout: from 1024 x 600 on; its parts never overlap, stay inside the window
// and leave the picture the rest; the panel goes with the user's choice, Camera brings the
// list back and PTZ the pad; Full is the picture alone.
TEST(DesktopLayout, PartsShareTheWindowInEveryMode) {
  EXPECT_FALSE(mainwin::UseDesktopLayout(1023, 800));
  EXPECT_FALSE(mainwin::UseDesktopLayout(1280, 599));
  EXPECT_TRUE(mainwin::UseDesktopLayout(1024, 600));
  // 204 is a fifth of 1024 rounded down; a fifth of 2560 would be 512, so the second check pins
  // the upper limit of 320.
  EXPECT_EQ(mainwin::DesktopPanelWidth(1024), 204);
  EXPECT_EQ(mainwin::DesktopPanelWidth(2560), 320);
  const struct {
    ViewMode mode;
    bool panel;
    bool list, pad;
  } cases[] = {
      {ViewMode::Video, true, true, false},       {ViewMode::Video, false, false, false},
      {ViewMode::ChannelList, false, true, false}, {ViewMode::Ptz, true, true, true},
      {ViewMode::Ptz, false, false, true},         {ViewMode::FullScreen, true, false, false},
  };
  for (const WindowSize size : {WindowSize{1024, 600}, WindowSize{1280, 800}, WindowSize{1920, 1080}, WindowSize{2560, 1600}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " mode " << static_cast<int>(c.mode) << " panel "
                                      << c.panel);
      mainwin::DesktopInput in;
      in.mode = c.mode;
      in.width = size.w;
      in.height = size.h;
      in.menuHeight = 22;
      in.statusHeight = 36;
      in.panelShown = c.panel;
      in.padHeight = 120;
      const mainwin::DesktopRects r = mainwin::LayoutDesktop(in);
      const Rect window{0, 0, size.w, size.h};
      EXPECT_EQ(!r.list.Empty(), c.list);
      EXPECT_EQ(!r.pad.Empty(), c.pad);
      if (c.mode == ViewMode::FullScreen) {
        EXPECT_EQ(r.picture, window);
        EXPECT_TRUE(r.menu.Empty() && r.status.Empty());
        // The checks below count on a menu and a status bar, which full screen does not have.
        continue;
      }
      const Rect parts[] = {r.menu, r.list, r.pad, r.picture, r.status};
      for (size_t i = 0; i < std::size(parts); ++i) {
        // A hidden part is empty and its position means nothing, so only parts with an area are
        // held to the window.
        EXPECT_TRUE(parts[i].Empty() || (parts[i].x >= 0 && parts[i].y >= 0 && parts[i].x + parts[i].w <= size.w &&
                                         parts[i].y + parts[i].h <= size.h))
            << i;
        for (size_t j = i + 1; j < std::size(parts); ++j) EXPECT_FALSE(Overlap(parts[i], parts[j])) << i << " " << j;
      }
      // The picture takes all that is left: the full height between the bars, the
      // width beside the panel.
      EXPECT_EQ(r.picture.y, 22);
      EXPECT_EQ(r.picture.h, size.h - 22 - 36);
      EXPECT_EQ(r.picture.x + r.picture.w, size.w);
      // Asks the result, not c.panel, because ChannelList and Ptz open the panel even when the
      // user has hidden it. One column stays free between panel and picture: at 1024 the picture
      // starts at 205.
      EXPECT_EQ(r.picture.x, r.panel ? mainwin::DesktopPanelWidth(size.w) + 1 : 0);
      if (c.pad) {
        // The pad stands at the foot of the panel, directly on the status bar.
        EXPECT_EQ(r.pad.y + r.pad.h, size.h - 36);
      }
    }
  }
}
