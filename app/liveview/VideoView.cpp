/*
 * Takes pictures from a presenting thread and paints the newest in the GUI thread, fitted into the
 * view with black bars around it. A picture is written into a spare of pictures_, either converted
 * by Present or filled by the caller through ScaledBuffer, and Publish then makes it the shown one
 * and asks for a repaint. The resize, show and hide events copy size and visibility into atomics,
 * so the presenting thread can ask for them without touching the widget.
 */
#include "app/liveview/VideoView.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstring>

#include "app/liveview/MainLayout.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// One row of BGR24 to 32-bit RGB (bytes B, G, R, 0xFF in memory).
void RowToRgb32Plain(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, src += 3, dst += 4) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = 0xFF;
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void RowToRgb32Ssse3(const uint8_t* src, uint8_t* dst,
                                                      int width) {
  // An index of -1 makes the shuffle write a zero byte, which the OR with alpha turns into 0xFF.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  // For a width of 10 the loop runs at x = 0 and x = 4 and leaves 2 pixels to the plain version; a
  // width below 6 goes there entirely.
  int x = 0;
  // 16-byte loads take 4 pixels and 4 bytes more, so stop while 16 bytes are readable.
  for (; x + 6 <= width; x += 4, src += 12, dst += 16) {
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_or_si128(_mm_shuffle_epi8(in, spread), alpha));
  }
  RowToRgb32Plain(src, dst, width - x);
}
#endif

void RowToRgb32(const uint8_t* src, uint8_t* dst, int width) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return RowToRgb32Ssse3(src, dst, width);
#endif
  RowToRgb32Plain(src, dst, width);
}

}  // namespace

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
  setObjectName("videoView");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

void VideoView::ClientSize(int* width, int* height) const {
  if (width) *width = width_.load();
  if (height) *height = height_.load();
}

bool VideoView::Visible() const { return visible_.load(); }

void VideoView::Present(const uint8_t* bgr_bottom_up, int width, int height, int stride) {
  // Rows shorter than width * 3 bytes would be read past their end. A refused picture leaves the
  // shown one in place.
  if (!bgr_bottom_up || width <= 0 || height <= 0 || stride < width * 3) return;
  // Stored as 32-bit RGB, the form Qt scales without converting on every paint. The
  // spare picture is reused; it is copied first only while a paint still holds it.
  int out_stride = 0;
  uint8_t* out = pictures_.Spare(width, height, &out_stride);
  if (!out) return;
  // With a height of 480, output row 0 is read from source row 479.
  for (int y = 0; y < height; ++y)  // rows come bottom-up
    RowToRgb32(bgr_bottom_up + static_cast<size_t>(height - 1 - y) * stride,
               out + static_cast<size_t>(y) * out_stride, width);
  Publish();
}

void VideoView::ScaledSize(int picture_width, int picture_height, int* width, int* height) const {
  const skin::Rect r = mainwin::FitPicture(width_.load(), height_.load(), picture_width, picture_height);
  *width = r.w;
  *height = r.h;
}

// The caller fills the buffer, stepping rows by the stride given back, and then calls
// PresentScaled; until then the old picture stays shown.
uint8_t* VideoView::ScaledBuffer(int width, int height, int* stride) {
  return pictures_.Spare(width, height, stride);
}

void VideoView::PresentScaled() { Publish(); }

void VideoView::Publish() {
  pictures_.Publish();
  // Only the call that turns the flag from false to true posts, so a fast stream leaves at most
  // one repaint request waiting in the event queue.
  if (!repaint_posted_.exchange(true))
    QMetaObject::invokeMethod(this, [this] {
      // Cleared before update(), so a picture published from here on posts its own request and is
      // not left unpainted.
      repaint_posted_.store(false);
      update();
    }, Qt::QueuedConnection);
}

QImage VideoView::LastPicture(uint64_t* number) const {
  return pictures_.Shown(number);
}

void VideoView::Clear() {
  pictures_.Clear();
  update();
}

void VideoView::ShowUntilNext(const QImage& picture) {
  if (picture.isNull()) return;
  pictures_.Put(picture);
  update();
}

void VideoView::SetRecordingMark(bool on) {
  mark_ = on;
  update();
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The number comes from the same call as the picture, so painted_ names the one drawn.
  PaintPicture(p, LastPicture(&painted_));
  if (!mark_) return;
  // Over the picture, in the bottom right corner: cameras write their own name and
  // clock along the top, which the mark would cover.
  const QRect mark = RecordingMarkRect();
  // Takes the mark's unit back from its height: 16 gives a height of 24 and 16 again, while 9
  // gives 13 and then 8.
  const int d = mark.height() * 2 / 3;
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 160));  // readable on any picture
  p.drawRoundedRect(mark, d / 4, d / 4);
  p.setBrush(QColor(230, 20, 20));
  p.drawEllipse(QRect(mark.x() + d / 4, mark.y() + d / 4, d, d));
  QFont f = font();
  f.setPixelSize(d);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(230, 20, 20));
  p.drawText(mark.adjusted(d + d / 2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("REC"));
}

QRect VideoView::RecordingMarkRect() const {
  const int d = std::max(8, std::min(width(), height()) / 16);
  // Inside the picture, wherever its bars are.
  QRect area = rect();
  const QImage picture = LastPicture();
  if (!picture.isNull()) {
    const skin::Rect r = mainwin::FitPicture(width(), height(), picture.width(), picture.height());
    if (r.w > 0 && r.h > 0) area = QRect(r.x, r.y, r.w, r.h);
  }
  const QSize size(5 * d + d / 2, d + d / 2);
  // QRect::right() is the last pixel inside, hence the + 1. A 640 by 480 picture filling the view
  // gives d = 30, a mark of 165 by 45 and a margin of 7, so it starts at 468, 428.
  return QRect(area.right() + 1 - d / 4 - size.width(), area.bottom() + 1 - d / 4 - size.height(), size.width(),
               size.height());
}

void VideoView::PaintPicture(QPainter& p, const QImage& picture) {
  if (picture.isNull()) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  const skin::Rect r = mainwin::FitPicture(width(), height(), picture.width(), picture.height());
  const QRect target(r.x, r.y, r.w, r.h);
  if (target != rect()) {
    // The widget is declared opaque, so Qt clears nothing beneath it and the bars must be painted
    // here. The picture's own area is left out, which saves painting it twice.
    const QRegion bars = QRegion(rect()).subtracted(QRegion(target));
    for (const QRect& bar : bars) p.fillRect(bar, Qt::black);
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, picture);
}

void VideoView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  width_.store(width());
  height_.store(height());
}

void VideoView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  visible_.store(true);
}

void VideoView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  visible_.store(false);
}

void VideoView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit clicked();
}
