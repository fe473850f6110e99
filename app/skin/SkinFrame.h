// The drawn chrome of both windows: title bar with close button, side borders, bottom
// bar. The frame is composed once per client size and copied on every paint.
#pragma once

#include <QPixmap>
#include <QRect>
#include <functional>

#include "app/skin/SkinLayout.h"

class QPainter;
class QWidget;
class SkinButton;

class SkinFrame {
 public:
  // ScreenScale of the process: set once by the login dialog, read by every skin.
  static void SetScreenScale(float s);
  static float ScreenScale();

  static constexpr int kCloseId = 2008;

  SkinFrame();
  virtual ~SkinFrame();
  SkinFrame(const SkinFrame&) = delete;
  SkinFrame& operator=(const SkinFrame&) = delete;

  virtual void Create(QWidget* parent);
  // Loads the bitmaps, then Create.
  virtual void Init(QWidget* parent);
  virtual void DrawTitle(QWidget* parent, const QRect& client);
  virtual void Paint(QWidget* parent, QPainter& painter);
  virtual void Layout(int width, int height);
  virtual void DrawFrame(QWidget* parent, const QRect& client);

  // Every button's click comes here with the button's identifier.
  void SetCommandHandler(std::function<void(int)> handler) { on_command_ = std::move(handler); }
  // Buttons made to be held report their press (true) and release (false) here instead.
  void SetHoldHandler(std::function<void(int, bool)> handler) { on_hold_ = std::move(handler); }

  const skin::FrameMetrics& Metrics() const { return metrics_; }
  int Density() const { return density_; }
  SkinButton* CloseButton() const { return close_; }
  const QPixmap& FramePicture() const { return frame_; }

 protected:
  SkinButton* MakeButton(QWidget* parent, int id, const QPixmap& normal, const QPixmap& pressed,
                         int width, int height, bool hold = false);
  void DropCaches();
  // A new picture of the client size for this window's pixel ratio.
  QPixmap NewPicture(QWidget* parent, const QSize& size) const;

  float scale_ = 1.0f;
  int density_ = 1;
  skin::FrameMetrics metrics_;
  QPixmap title_left_, title_mid_, title_right_, close_bitmap_, border_left_, border_right_,
      bottom_;
  QPixmap title_, frame_;
  QRect client_;
  SkinButton* close_ = nullptr;
  std::function<void(int)> on_command_;
  std::function<void(int, bool)> on_hold_;
};

// The login dialog's skin: Login and Exit on the bottom bar.
class LoginSkin : public SkinFrame {
 public:
  static constexpr int kLoginId = 3002;
  static constexpr int kExitId = 3003;

  void Create(QWidget* parent) override;
  void Layout(int width, int height) override;

  SkinButton* LoginButton() const { return login_; }
  SkinButton* ExitButton() const { return exit_; }

 private:
  SkinButton* login_ = nullptr;
  SkinButton* exit_ = nullptr;
};
