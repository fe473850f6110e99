// The video view: the player presents pictures on its display thread; this stores the
// newest and asks the GUI thread to paint it scaled over the view. Neither thread waits
// for the other beyond swapping one picture.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "platform/VideoWindow.h"

class VideoView : public QWidget, public platform::VideoWindow {
  Q_OBJECT

 public:
  static constexpr int kId = 1003;
  explicit VideoView(QWidget* parent);

  // platform::VideoWindow, any thread.
  void ClientSize(int* width, int* height) const override;
  bool Visible() const override;
  void Present(const uint8_t* bgr_bottom_up, int width, int height, int stride) override;

  uint64_t PicturesPresented() const { return presented_.load(); }
  // The picture shown last (null before the first one).
  QImage LastPicture() const;
  // Forgets the picture so the view is black again.
  void Clear();
  // The mark in the corner while the channel is being recorded.
  void SetRecordingMark(bool on);
  bool RecordingMark() const { return mark_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void PaintPicture(QPainter& p, const QImage& picture);
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  std::atomic<int> width_{0}, height_{0};
  std::atomic<bool> visible_{false};
  std::atomic<bool> repaint_posted_{false};
  std::atomic<uint64_t> presented_{0};
  mutable std::mutex picture_mutex_;  // guards picture_
  QImage picture_;
  QImage spare_;  // present thread only: the next picture is written here
  bool mark_ = false;
};
