#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "app/skin/MainSkin.h"

namespace {

QImage Painted(MainSkin& skin, QWidget* window, bool with_area) {
  QImage image(window->size(), QImage::Format_RGB32);
  image.fill(Qt::magenta);
  QPainter p(&image);
  skin.PaintCached(window, p, with_area);
  return image;
}

}  // namespace

// The frame-and-area picture is the plain frame with a grey line and one flat blue area
// between the borders and above the bottom bar, at every scale.
TEST(MainSkin, AreaPictureIsTheFramePlusAFlatArea) {
  for (QSize size : {QSize(240, 320), QSize(480, 640), QSize(640, 480)}) {
    SCOPED_TRACE(size.width());
    SkinFrame::SetScreenScale(skin::ScreenScale(size.width(), size.height()));
    QWidget window;
    window.resize(size);
    MainSkin skin;
    skin.Init(&window);
    skin.DrawFrame(&window, window.rect());
    const QImage plain = Painted(skin, &window, false);
    const QImage area = Painted(skin, &window, true);
    const mainwin::PtzArea a = skin.Area();
    const int side = skin.Metrics().side, w = size.width();
    int wrong = 0;
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < w; ++x) {
        QRgb want = plain.pixel(x, y);
        if (x >= side && x < w - side) {
          if (y == a.top - 1) want = qRgb(167, 167, 167);
          else if (y >= a.top && y < a.bottom) want = MainSkin::AreaBlue().rgb();
        }
        wrong += area.pixel(x, y) != want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}
