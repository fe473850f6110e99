// The video view: the player presents pictures on its display thread; this stores the
// newest and asks the GUI thread to paint it scaled over the view. Neither thread waits
// for the other beyond swapping one picture.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "app/grid/PictureSwap.h"
#include "platform/VideoWindow.h"

class VideoView : public QWidget, public platform::VideoWindow {
  Q_OBJECT

 public:
  explicit VideoView(QWidget* parent);

  // platform::VideoWindow, any thread.
  void ClientSize(int* width, int* height) const override;
  bool Visible() const override;
  void Present(const uint8_t* bgr_bottom_up, int width, int height, int stride) override;
  // Pictures come converted and scaled to the part of the view they are painted on.
  void ScaledSize(int picture_width, int picture_height, int* width, int* height) const override;
  uint8_t* ScaledBuffer(int width, int height, int* stride) override;
  void PresentScaled() override;

  uint64_t PicturesPresented() const { return pictures_.Presented(); }
  // The picture shown last (null before the first one), and which of the presented ones
  // it is (counted as PicturesPresented counts).
  QImage LastPicture(uint64_t* number = nullptr) const;
  // Where the recording mark goes: the bottom right corner of the picture.
  QRect RecordingMarkRect() const;
  // Which picture the last paint drew; 0 none. GUI thread.
  uint64_t PicturePainted() const { return painted_; }
  // Forgets the picture so the view is black again.
  void Clear();
  // Shows this picture until the player's next one: the same channel's picture from
  // elsewhere (its grid tile), so the view is not black while its stream starts.
  void ShowUntilNext(const QImage& picture);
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
  PictureSwap pictures_;
  uint64_t painted_ = 0;  // GUI thread
  void Publish();
  bool mark_ = false;
};
