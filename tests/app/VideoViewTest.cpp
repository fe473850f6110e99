#include <gtest/gtest.h>

#include <vector>

#include "app/liveview/VideoView.h"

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
