// Draws every bitmap of the skin, the channel-list icons and the program icon, at 1x
// and at higher densities, into app/res/. Run it after changing a picture:
//   QT_QPA_PLATFORM=offscreen build/tools/skingen/tarvo-skingen app/res
// Sizes are in 1x pixels; a density d picture is d times as large in each direction.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cstdio>
#include <functional>

#include "app/skin/SkinBitmapIds.h"

namespace {

using Draw = std::function<void(QPainter&)>;

// The ground behind the pad and the plus and minus buttons, and the whole of the PTZ area strip.
// They share this constant so that the buttons' corners blend into the area around them.
const QColor kAreaBlue(2, 118, 166);
const QColor kNavy(12, 42, 72);

// Save reads g_out for every path, so main sets it before the first picture. g_written counts
// files, not pictures: one for each density.
QString g_out;
int g_written = 0;

// Runs the same drawing once for each density with the painter scaled, so the larger files are
// drawn anew with full detail instead of being enlarged. A 66 x 25 picture at density 3 becomes
// 198 x 75 pixels and gets "@3x" in its name; density 1 has no suffix. A failed write ends the
// program at once.
void Save(const QString& dir, const QString& name, int w, int h, const Draw& draw,
          const QList<int>& densities = {1, 2, 3, 4}) {
  for (int d : densities) {
    QImage img(w * d, h * d, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared first; whatever draw leaves untouched
    // stays transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(d, d);
    draw(p);
    // The painter must let go of the image before it is written.
    p.end();
    QString file = g_out + "/" + dir + "/" + name + (d == 1 ? "" : QString("@%1x").arg(d)) + ".png";
    if (!img.save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      std::exit(1);
    }
    ++g_written;
  }
}

// QFont keeps the size set last, so the result is a whole number of pixels; fractional sizes are
// reached through the scaling in DrawText. Hinting is turned down so that glyph shapes keep their
// proportions when scaled.
QFont Font(qreal pixels, bool bold) {
  QFont f("DejaVu Sans");
  f.setPixelSize(1);
  f.setPointSizeF(pixels * 72.0 / 96.0);
  f.setPixelSize(qRound(pixels));
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// Text whose font size is given in 1x pixels but may be fractional.
void DrawText(QPainter& p, const QRectF& r, const QString& text, qreal px, bool bold,
              const QColor& color, int flags = Qt::AlignCenter) {
  p.save();
  // The text is laid out at 64 pixels and shrunk by the painter, which gives fractional sizes and
  // the same layout at every density. For px = 12, k is 0.1875, and a box 42 wide is passed as 42
  // / 0.1875 = 224, which shrinks back to 42.
  const qreal big = 64.0;
  p.setFont(Font(big, bold));
  const qreal k = px / big;
  p.translate(r.topLeft());
  p.scale(k, k);
  p.setPen(color);
  p.drawText(QRectF(0, 0, r.width() / k, r.height() / k), flags, text);
  p.restore();
}

// Title bar: a strong blue with a light top edge and a dark lower edge.
void TitleBand(QPainter& p, qreal x, qreal w) {
  // The gradient depends on y alone, so title pieces of different widths join without a visible
  // seam.
  QLinearGradient g(0, 0, 0, 25);
  g.setColorAt(0.0, QColor(58, 170, 220));
  g.setColorAt(0.08, QColor(34, 150, 205));
  g.setColorAt(0.85, QColor(4, 92, 136));
  g.setColorAt(1.0, QColor(2, 60, 92));
  p.fillRect(QRectF(x, 0, w, 25), g);
  // The edge lines go on after the gradient, covering its first and last pixel rows.
  p.fillRect(QRectF(x, 0, w, 1), QColor(140, 210, 240));
  p.fillRect(QRectF(x, 24, w, 1), QColor(0, 32, 50));
}

// The bottom bar: light, so that the soft buttons' black captions read well.
QLinearGradient BottomGradient() {
  QLinearGradient g(0, 0, 0, 31);
  // Mostly flat below the highlight, so tool-bar buttons placed a few pixels off at larger
  // scales still match the bar behind them.
  g.setColorAt(0.0, QColor(240, 248, 253));
  g.setColorAt(0.1, QColor(214, 234, 247));
  g.setColorAt(1.0, QColor(170, 206, 232));
  return g;
}

void BottomBand(QPainter& p, qreal w, qreal h) {
  p.fillRect(QRectF(0, 0, w, h), BottomGradient());
  p.fillRect(QRectF(0, 0, w, 1), kAreaBlue);
}

// Everything is drawn on a 64 x 64 grid and scaled to size, so the title bar's 17 pixel icon and
// the 256 pixel file share one set of coordinates. The painter's state is restored for callers
// that draw on.
void ProgramIcon(QPainter& p, qreal size) {
  p.save();
  p.scale(size / 64.0, size / 64.0);
  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, QColor(48, 168, 222));
  g.setColorAt(1, QColor(2, 84, 128));
  QPainterPath body;
  body.addRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
  p.fillPath(body, g);
  // The pen is centred on the path, so this 2 wide outline reaches from 1 to 63 and stays inside
  // the grid.
  p.setPen(QPen(QColor(255, 255, 255, 90), 2));
  p.drawPath(body);
  // A lens: outer ring, iris, highlight.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(235, 245, 252));
  p.drawEllipse(QPointF(32, 32), 21, 21);
  p.setBrush(QColor(12, 42, 72));
  p.drawEllipse(QPointF(32, 32), 16, 16);
  // The gradient's radius equals that of the circle it fills, so its darker end falls exactly on
  // the rim.
  QRadialGradient iris(QPointF(32, 32), 10);
  iris.setColorAt(0, QColor(60, 200, 255));
  iris.setColorAt(1, QColor(2, 118, 166));
  p.setBrush(iris);
  p.drawEllipse(QPointF(32, 32), 10, 10);
  p.setBrush(QColor(255, 255, 255, 210));
  p.drawEllipse(QPointF(27, 27), 3.5, 3.5);
  // The live dot.
  p.setBrush(QColor(230, 40, 40));
  p.setPen(QPen(Qt::white, 2));
  p.drawEllipse(QPointF(51, 13), 6, 6);
  p.restore();
}

void Cross(QPainter& p, QRectF r, const QColor& c, qreal width) {
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

// A title-bar button's face, 20 x 16: the band with a light rounded plate.
void TitlePlate(QPainter& p) {
  // The band is 25 high but the button picture only 16, so the lower part is cut off. It is not
  // squeezed to fit, because the colours must run at the same rate as in the title bar.
  TitleBand(p, 0, 20);
  QPainterPath plate;
  plate.addRoundedRect(QRectF(3, 2, 14, 12), 3, 3);
  p.fillPath(plate, QColor(255, 255, 255, 40));
  p.setPen(QPen(QColor(255, 255, 255, 110), 0.8));
  p.drawPath(plate);
}

// The direction pad as one rounded face, 90 x 65, cut into the four buttons.
enum PadPart { kUp, kLeft, kRight, kDown };

// The four pieces cover the 90 x 65 face without gap or overlap: heights 20 + 25 + 20, and 45 + 45
// across the middle. Both Pad and the bitmap sizes in main come from these rectangles, so a change
// here moves them together.
QRectF PadRect(PadPart part) {
  switch (part) {
    case kUp: return {0, 0, 90, 20};
    case kLeft: return {0, 20, 45, 25};
    case kRight: return {45, 20, 45, 25};
    case kDown: return {0, 45, 90, 20};
  }
  return {};
}

// At angle 0 the arrow points up. Positive angles turn clockwise on screen, so 90 points right,
// -90 left and 180 down.
void Arrow(QPainter& p, QPointF c, qreal angle, const QColor& color) {
  p.save();
  p.translate(c);
  p.rotate(angle);
  QPainterPath tri;
  tri.moveTo(0, -6);
  tri.lineTo(7, 3.5);
  tri.lineTo(-7, 3.5);
  tri.closeSubpath();
  p.setPen(QPen(QColor(0, 40, 70, 120), 1.2));
  p.setBrush(color);
  p.drawPath(tri);
  p.restore();
}

// Draws the whole pad each time, shifted and clipped so that only one piece lands in the bitmap.
// Outline, gradient and seams therefore meet when the four bitmaps lie side by side. For kRight
// the shift is (-45, -20), which brings the face's point (45, 20) to the bitmap's corner.
void Pad(QPainter& p, PadPart part, bool pressed) {
  const QRectF piece = PadRect(part);
  p.save();
  p.translate(-piece.topLeft());
  // Set after the translation, so the clip is in the coordinates of the whole face.
  p.setClipRect(piece);
  p.fillRect(QRectF(0, 0, 90, 65), kAreaBlue);
  QPainterPath face;
  face.addRoundedRect(QRectF(1, 1, 88, 63), 10, 10);
  QLinearGradient g(0, 0, 0, 65);
  g.setColorAt(0, QColor(70, 176, 222));
  g.setColorAt(1, QColor(8, 96, 142));
  p.fillPath(face, g);
  // The highlight is cut to the rounded face, or it would fill the blue corners outside it. Its
  // gradient runs over the height of this piece, not of the whole pad.
  if (pressed) {
    QPainterPath hot;
    hot.addRect(piece);
    QLinearGradient h(0, piece.top(), 0, piece.bottom());
    h.setColorAt(0, QColor(150, 220, 250));
    h.setColorAt(1, QColor(60, 170, 220));
    p.fillPath(face.intersected(hot), h);
  }
  p.setPen(QPen(QColor(200, 235, 250), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(face);
  // Seams between the four buttons.
  p.setPen(QPen(QColor(0, 60, 95, 160), 1));
  // Each seam lies on the border between pieces, so half of the line's width falls into the bitmap
  // on either side.
  p.drawLine(QPointF(4, 20), QPointF(86, 20));
  p.drawLine(QPointF(4, 45), QPointF(86, 45));
  p.drawLine(QPointF(45, 20), QPointF(45, 45));
  const QColor arrow = pressed ? QColor(255, 236, 120) : QColor(255, 255, 255);
  // All four arrows are drawn; the clip leaves the one that belongs to this piece.
  Arrow(p, {45, 11}, 0, arrow);
  Arrow(p, {22.5, 32.5}, -90, arrow);
  Arrow(p, {67.5, 32.5}, 90, arrow);
  Arrow(p, {45, 54}, 180, arrow);
  p.restore();
}

// Uses the pad's colours, so the buttons match it in both states. The minus stroke is always drawn
// and plus adds the upright one; both are 9 long and cross at (12, 9), the middle of the 24 x 18
// picture.
void SmallButton(QPainter& p, bool plus, bool pressed) {
  p.fillRect(QRectF(0, 0, 24, 18), kAreaBlue);
  QPainterPath face;
  face.addRoundedRect(QRectF(1, 1, 22, 16), 4, 4);
  QLinearGradient g(0, 0, 0, 18);
  g.setColorAt(0, pressed ? QColor(160, 224, 250) : QColor(70, 176, 222));
  g.setColorAt(1, pressed ? QColor(60, 170, 220) : QColor(8, 96, 142));
  p.fillPath(face, g);
  p.setPen(QPen(QColor(200, 235, 250), 1));
  p.drawPath(face);
  p.setPen(QPen(pressed ? QColor(255, 236, 120) : Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(7.5, 9), QPointF(16.5, 9));
  if (plus) p.drawLine(QPointF(12, 4.5), QPointF(12, 13.5));
}

// Tool bar words on a clear ground: the bottom bar shows through the buttons, so no
// button edge can show against it at any scale.
void ToolBar(QPainter& p, bool pressed) {
  // Each word is centred between its x1 and x2. The separators below are placed by hand in the
  // gaps, such as 58.5 between 51 and 66, so moving a word means moving its neighbours too. The
  // pressed state changes only the colour of the words, which keeps both strips aligned.
  struct Word {
    qreal x1, x2;
    const char* text;
  } words[] = {{5, 51, "Video"}, {66, 126, "Camera"}, {143, 177, "PTZ"}, {195, 237, "Full"}};
  for (const auto& w : words)
    DrawText(p, QRectF(w.x1, 3, w.x2 - w.x1, 27), w.text, 12.5, true,
             pressed ? QColor(214, 24, 24) : kNavy);
  p.setPen(QPen(QColor(2, 118, 166, 150), 1));
  // A 1 wide line centred on a half coordinate fills one whole pixel column at density 1, here 58
  // to 59, instead of blurring over two.
  for (qreal x : {58.5, 134.5, 186.5}) p.drawLine(QPointF(x, 7), QPointF(x, 26));
}

void Recorder(QPainter& p) {
  QPainterPath box;
  box.addRoundedRect(QRectF(1, 4, 14, 9), 1.5, 1.5);
  p.fillPath(box, QColor(60, 70, 82));
  p.setPen(QPen(QColor(20, 24, 30), 1));
  p.drawPath(box);
  p.fillRect(QRectF(3, 6, 6, 1.5), QColor(150, 160, 170));
  p.fillRect(QRectF(3, 9, 6, 1.5), QColor(150, 160, 170));
  // Without this the box's dark outline pen would also be drawn around the small lamps.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 220, 90));
  p.drawEllipse(QPointF(12.5, 7), 1.2, 1.2);
  p.setBrush(QColor(60, 180, 240));
  p.drawEllipse(QPointF(12.5, 10.5), 1.2, 1.2);
  p.fillRect(QRectF(3, 13, 2, 1.5), QColor(40, 44, 50));
  p.fillRect(QRectF(11, 13, 2, 1.5), QColor(40, 44, 50));
}

// The live icon is the plain one with a green dot added last, over the lower right corner, so
// swapping the two does not shift the camera. The dot reaches 12 + 3.2 + 0.5 = 15.7 downwards,
// just inside the 16 pixel icon.
void Camera(QPainter& p, bool live) {
  QPainterPath body;
  body.moveTo(1.5, 4);
  body.lineTo(11.5, 4);
  body.lineTo(11.5, 11);
  body.lineTo(1.5, 11);
  body.closeSubpath();
  QLinearGradient g(0, 4, 0, 11);
  g.setColorAt(0, QColor(235, 240, 245));
  g.setColorAt(1, QColor(150, 160, 172));
  p.fillPath(body, g);
  p.setPen(QPen(QColor(50, 58, 66), 1));
  p.drawPath(body);
  QPainterPath lens;
  lens.moveTo(11.5, 6);
  lens.lineTo(15, 4.5);
  lens.lineTo(15, 10.5);
  lens.lineTo(11.5, 9);
  lens.closeSubpath();
  p.fillPath(lens, QColor(40, 48, 56));
  p.fillRect(QRectF(5.5, 11, 2, 3), QColor(80, 88, 96));
  p.fillRect(QRectF(3.5, 14, 6, 1.2), QColor(80, 88, 96));
  if (live) {
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(QColor(30, 200, 70));
    p.drawEllipse(QPointF(11.5, 12), 3.2, 3.2);
  }
}

}  // namespace

// A skin bitmap, named by its number.
void Save(skin::BitmapId id, int w, int h, const Draw& draw) { Save("skin", QString::number(id), w, h, draw); }

int main(int argc, char** argv) {
  // Qt needs the application object before fonts can be used, and several pictures contain text.
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarvo-skingen RES_DIR\n");
    return 2;
  }
  g_out = argv[1];
  // QImage does not create directories when saving, so both must exist before the first Save.
  QDir().mkpath(g_out + "/skin");
  QDir().mkpath(g_out + "/icons");

  Save(skin::kTitleLeft, 66, 25, [](QPainter& p) {
    TitleBand(p, 0, 66);
    p.save();
    p.translate(4, 3.5);
    ProgramIcon(p, 17);
    p.restore();
    // The icon covers x from 4 to 21, so the name starts 3 pixels after it. The box is 24 high,
    // one less than the bar, which leaves out the dark bottom row when centring.
    DrawText(p, QRectF(24, 0, 42, 24), "Tarvo", 12, true, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
  });
  Save(skin::kTitleMiddle, 100, 25, [](QPainter& p) { TitleBand(p, 0, 100); });
  Save(skin::kTitleRight, 25, 25, [](QPainter& p) { TitleBand(p, 0, 25); });
  Save(skin::kCloseButton, 20, 16, [](QPainter& p) {
    TitlePlate(p);
    // The 7 x 7 cross is centred on (10, 8), the middle of both the plate and the button. The
    // plate has to be drawn first, as it covers the whole picture.
    Cross(p, QRectF(6.5, 4.5, 7, 7), Qt::white, 1.8);
  });
  // Sound on and off, on the close button's plate: a speaker with waves, or
  // crossed out.
  for (bool muted : {false, true}) {
    Save(muted ? skin::kSoundMuted : skin::kSoundOn, 20, 16, [muted](QPainter& p) {
      TitlePlate(p);
      QPainterPath speaker;
      speaker.moveTo(5.5, 6.5);
      speaker.lineTo(7.5, 6.5);
      speaker.lineTo(10, 4.5);
      speaker.lineTo(10, 11.5);
      speaker.lineTo(7.5, 9.5);
      speaker.lineTo(5.5, 9.5);
      speaker.closeSubpath();
      p.fillPath(speaker, Qt::white);
      if (muted) {
        Cross(p, QRectF(11.5, 6, 3.5, 4), Qt::white, 1.2);
      } else {
        p.setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at -60 and spanning 120 degrees gives a wave that opens symmetrically to the
        // right.
        p.drawArc(QRectF(8.5, 5.5, 4, 5), -60 * 16, 120 * 16);
        p.drawArc(QRectF(8, 3.5, 7, 9), -60 * 16, 120 * 16);
      }
    });
  }
  // Returns a drawing for one side; left is captured by value because the returned lambda outlives
  // this call.
  auto border = [](bool left) {
    return [left](QPainter& p) {
      const QColor cols[4] = {QColor(4, 92, 136), QColor(3, 70, 106), QColor(2, 44, 68),
                              QColor(1, 20, 32)};
      // Mirrors the columns: the lightest lies at x = 0 on the left border and at x = 3 on the
      // right one, so the darkest faces inwards on both.
      for (int i = 0; i < 4; ++i) p.fillRect(QRectF(left ? i : 3 - i, 0, 1, 100), cols[i]);
    };
  };
  Save(skin::kBorderLeft, 4, 100, border(true));
  Save(skin::kBorderRight, 4, 100, border(false));
  Save(skin::kBottomBar, 240, 31, [](QPainter& p) { BottomBand(p, 240, 31); });
  // Only words and separators are painted, and the rest of the strip stays transparent.
  Save(skin::kToolBar, 240, 32, [](QPainter& p) { ToolBar(p, false); });
  Save(skin::kToolBarPressed, 240, 32, [](QPainter& p) { ToolBar(p, true); });
  // One flat colour: the strip is stretched over the whole area, so any band in it would
  // grow with the area and be cut off where the buttons' own blue begins.
  Save(skin::kPtzAreaStrip, 1, 23, [](QPainter& p) { p.fillRect(QRectF(0, 0, 1, 23), kAreaBlue); });
  Save(skin::kPlusButton, 24, 18, [](QPainter& p) { SmallButton(p, true, false); });
  Save(skin::kPlusButtonPressed, 24, 18, [](QPainter& p) { SmallButton(p, true, true); });
  Save(skin::kMinusButton, 24, 18, [](QPainter& p) { SmallButton(p, false, false); });
  Save(skin::kMinusButtonPressed, 24, 18, [](QPainter& p) { SmallButton(p, false, true); });
  struct PadBitmap {
    skin::BitmapId normal;
    skin::BitmapId pressed;
    PadPart part;
  } pads[] = {{skin::kPadDown, skin::kPadDownPressed, kDown},
              {skin::kPadLeft, skin::kPadLeftPressed, kLeft},
              {skin::kPadRight, skin::kPadRightPressed, kRight},
              {skin::kPadUp, skin::kPadUpPressed, kUp}};
  for (const auto& b : pads) {
    // The bitmap takes its size from the rectangle Pad clips to, so the two cannot drift apart.
    // The sizes are whole numbers, and the casts lose nothing.
    QRectF r = PadRect(b.part);
    Save(b.normal, int(r.width()), int(r.height()), [b](QPainter& p) { Pad(p, b.part, false); });
    Save(b.pressed, int(r.width()), int(r.height()), [b](QPainter& p) { Pad(p, b.part, true); });
  }
  Save("icons", "recorder", 16, 16, Recorder);
  Save("icons", "camera", 16, 16, [](QPainter& p) { Camera(p, false); });
  Save("icons", "camera-live", 16, 16, [](QPainter& p) { Camera(p, true); });
  // These sizes are final pixel sizes, so each icon is drawn at density 1 only and its name
  // carries no density suffix.
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    Save("icons", QString("tarvo-%1").arg(size), size, size,
         [size](QPainter& p) { ProgramIcon(p, size); }, {1});
  // Reached only when every file was written, since Save exits on a failure. The count is 24 skin
  // bitmaps and 3 list icons at four densities, 108 files, plus 7 program icons: 115.
  std::printf("skingen: %d pictures written to %s\n", g_written, qPrintable(g_out));
  return 0;
}
