// Skin bitmaps from the program's resources, at the density that keeps them sharp.
#pragma once

#include <QPixmap>

#include "app/skin/SkinBitmapIds.h"
#include "app/skin/SkinLayout.h"

namespace skin {

// 1 to 4: the drawn density for a screen scale on a screen of a device pixel ratio.
int DensityFor(float screen_scale, qreal device_pixel_ratio);
// The bitmap, or the icon of that name, drawn at the density; its size is the 1x size
// times the density.
QPixmap LoadBitmap(BitmapId id, int density);
QPixmap LoadIcon(const char* name, int density);
// The part of a bitmap given in 1x pixels.
QPixmap CutBitmap(const QPixmap& source, const Cut& cut, int density);

}  // namespace skin
