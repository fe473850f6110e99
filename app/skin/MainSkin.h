// The main window's skin: the frame, the four tool-bar buttons and the pan/tilt/zoom
// area with its pad, zoom/iris/focus rows and labels.
#pragma once

#include <QLabel>
#include <array>
#include <vector>

#include "app/liveview/MainLayout.h"
#include "app/skin/SkinFrame.h"

class MainSkin : public SkinFrame {
 public:
  static constexpr int kVideoId = 2000, kCameraId = 2001, kPtzId = 2002, kFullId = 2003;
  static constexpr int kLabelId = 3001;
  static constexpr int kSnapshotId = 2009;  // beside the close button
  static const QColor& AreaBlue();

  void Create(QWidget* parent) override;
  void Init(QWidget* parent) override;  // bitmap 161 first
  void Layout(int width, int height) override;
  void DrawFrame(QWidget* parent, const QRect& client) override;
  // Copies the plain frame, or the frame with the pan/tilt/zoom area.
  virtual void PaintCached(QWidget* parent, QPainter& painter, bool with_area);

  // Shown only in Ptz.
  void ShowPtzControls(bool show);
  // A control of the window stands in the gap after tool-bar button i: no bar there.
  void SetGapTaken(int i) { gap_taken_[i] = true; }
  const mainwin::PtzArea& Area() const { return area_; }
  const mainwin::PtzSizes& Sizes() const { return sizes_; }
  SkinButton* ToolButton(int i) const { return tool_[i]; }
  SkinButton* SnapshotButton() const { return snapshot_; }
  SkinButton* PtzButton(int id) const;
  const std::array<QLabel*, 3>& Labels() const { return labels_; }

 private:
  QPixmap area_strip_, tool_normal_, tool_pressed_;
  std::array<SkinButton*, 4> tool_{};
  SkinButton* snapshot_ = nullptr;
  std::array<bool, 3> gap_taken_{};
  std::array<SkinButton*, 10> ptz_{};
  std::array<QLabel*, 3> labels_{};
  mainwin::PtzSizes sizes_;
  mainwin::PtzArea area_;
  QPixmap frame_area_;
};
