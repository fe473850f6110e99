#include <gtest/gtest.h>

#include <vector>

#include <QCoreApplication>

#include "app/liveview/VideoView.h"
#include "player/VideoRenderer.h"

// Pictures arrive bottom-up in BGR with padded rows; the view must keep each pixel's
// colour and put the first row of the buffer at the bottom, whatever it stores them as.
TEST(VideoView, PresentKeepsColoursAndTurnsRowsUpright) {
  VideoView view(nullptr);
  const int w = 3, h = 2, stride = 12;  // 9 bytes of pixels padded to 12
  std::vector<uint8_t> bgr(static_cast<size_t>(stride) * h, 0xEE);
  auto put = [&](int x, int row, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = bgr.data() + row * stride + x * 3;
    p[0] = b, p[1] = g, p[2] = r;
  };
  put(0, 0, 255, 0, 0);  // bottom row: blue, green, red
  put(1, 0, 0, 255, 0);
  put(2, 0, 0, 0, 255);
  put(0, 1, 10, 20, 30);  // top row
  put(1, 1, 40, 50, 60);
  put(2, 1, 70, 80, 90);
  for (int round = 0; round < 3; ++round) {  // the reused buffers stay right
    view.Present(bgr.data(), w, h, stride);
    QImage p = view.LastPicture();
    ASSERT_EQ(p.size(), QSize(w, h));
    EXPECT_EQ(p.pixelColor(0, 1), QColor(0, 0, 255));
    EXPECT_EQ(p.pixelColor(1, 1), QColor(0, 255, 0));
    EXPECT_EQ(p.pixelColor(2, 1), QColor(255, 0, 0));
    EXPECT_EQ(p.pixelColor(0, 0), QColor(30, 20, 10));
    EXPECT_EQ(p.pixelColor(2, 0), QColor(90, 80, 70));
  }
  // A held copy is not changed by the next picture.
  QImage held = view.LastPicture();
  put(0, 1, 0, 0, 0);
  view.Present(bgr.data(), w, h, stride);
  view.Present(bgr.data(), w, h, stride);
  EXPECT_EQ(held.pixelColor(0, 0), QColor(30, 20, 10));
  EXPECT_EQ(view.LastPicture().pixelColor(0, 0), QColor(0, 0, 0));
}

// A large picture is converted and scaled once, to the part of the view it is painted on:
// a 1280 x 720 picture in a 320 x 240 view is stored as 320 x 180, its colours kept.
TEST(VideoView, PicturesArriveScaledToWhereTheyArePainted) {
  VideoView view(nullptr);
  view.resize(320, 240);
  view.show();
  QCoreApplication::processEvents();
  player::VideoRenderer renderer;
  ASSERT_EQ(renderer.Open(0, &view, 320, 240, nullptr), 0);
  const int w = 1280, h = 720;
  // Left half white, right half a saturated red (limited range BT.601).
  std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) y[size_t(r) * w + x] = x < w / 2 ? 235 : 81;
  for (int r = 0; r < h / 2; ++r)
    for (int x = 0; x < w / 2; ++x) {
      u[size_t(r) * (w / 2) + x] = x < w / 4 ? 128 : 90;
      v[size_t(r) * (w / 2) + x] = x < w / 4 ? 128 : 240;
    }
  ASSERT_EQ(renderer.Draw(0, y.data(), u.data(), v.data(), w, h), 0);
  const QImage p = view.LastPicture();
  ASSERT_EQ(p.size(), QSize(320, 180));
  const QColor white = p.pixelColor(40, 90), red = p.pixelColor(280, 90);
  EXPECT_GE(white.red(), 250);
  EXPECT_GE(white.blue(), 250);
  EXPECT_GE(red.red(), 250);
  EXPECT_LE(red.green(), 5);
  EXPECT_LE(red.blue(), 5);
}
