/*
 * Finds skin bitmaps and icons in the resources by number or name. A missing density falls back to
 * the 1x file, and a missing 1x file gives a null pixmap and a message on stdout.
 */
#include "app/skin/SkinBitmaps.h"

#include <QString>
#include <cmath>
#include <cstdio>

namespace skin {
namespace {

QPixmap Load(const QString& base, int density) {
  QString path = density <= 1 ? base + ".png" : QString("%1@%2x.png").arg(base).arg(density);
  QPixmap pm(path);
  if (pm.isNull() && density > 1) pm = QPixmap(base + ".png");
  if (pm.isNull()) std::printf("missing bitmap %s\n", qPrintable(base));
  return pm;
}

}  // namespace

int DensityFor(float screen_scale, qreal device_pixel_ratio) {
  // The 0.01 absorbs rounding errors in the scale: 2.00001 still gives 2, while 2.1 gives 3.
  double want = std::ceil(static_cast<double>(screen_scale) * device_pixel_ratio - 0.01);
  if (want < 1) return 1;
  if (want > 4) return 4;
  return static_cast<int>(want);
}

QPixmap LoadBitmap(BitmapId id, int density) {
  return Load(QString(":/skin/%1").arg(static_cast<int>(id)), density);
}

QPixmap LoadIcon(const char* name, int density) {
  return Load(QString(":/icons/%1").arg(name), density);
}

QPixmap CutBitmap(const QPixmap& source, const Cut& cut, int density) {
  return source.copy(cut.x1 * density, cut.y1 * density, cut.Width() * density,
                     cut.Height() * density);
}

}  // namespace skin
