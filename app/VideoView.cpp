/*
 * Hands pictures from a presenting thread to the GUI thread, which paints the newest one stretched
 * over the view. Present copies the pixels into an image of its own, swaps it in under the lock
 * and posts a repaint; paintEvent takes a shared reference and draws without the lock. Size and
 * visibility are mirrored into atomics because the widget itself belongs to the GUI thread.
 */
#include "app/VideoView.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstring>

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
  setObjectName("control1003");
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
  if (!bgr_bottom_up || width <= 0 || height <= 0 || stride < width * 3) return;
  QImage copy(width, height, QImage::Format_BGR888);
  if (copy.isNull()) return;
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y)  // rows come bottom-up
    std::memcpy(copy.scanLine(y), bgr_bottom_up + static_cast<size_t>(height - 1 - y) * stride, row_bytes);
  {
    std::lock_guard<std::mutex> lock(picture_mutex_);
    // The old picture leaves in copy and is released after the lock.
    picture_.swap(copy);
  }
  presented_.fetch_add(1);
  // While a repaint is queued, further pictures just replace picture_.
  if (!repaint_posted_.exchange(true))
    QMetaObject::invokeMethod(this, [this] {
      // Cleared before update, so a picture arriving from here on posts its own request.
      repaint_posted_.store(false);
      update();
    }, Qt::QueuedConnection);
}

QImage VideoView::LastPicture() const {
  std::lock_guard<std::mutex> lock(picture_mutex_);
  return picture_;
}

void VideoView::Clear() {
  {
    std::lock_guard<std::mutex> lock(picture_mutex_);
    picture_ = QImage();
  }
  update();
}

void VideoView::paintEvent(QPaintEvent*) {
  QImage picture = LastPicture();
  QPainter p(this);
  if (picture.isNull()) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(rect(), picture);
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
