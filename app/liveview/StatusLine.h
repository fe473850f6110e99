// The status line under the picture: the status message, below it for a while what plays
// (device and channel), and brief notes that the once-a-second update leaves in place.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <cstdint>

class StatusLine {
 public:
  // How long a brief note stays before the figures come back.
  static constexpr uint32_t kBriefMs = 2000;
  // How long the device and channel stay shown after a channel starts.
  static constexpr int kBannerMs = 3000;

  explicit StatusLine(QWidget* parent);
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  QPlainTextEdit* Widget() const { return edit_; }
  // The message, shown with the banner below it while there is one.
  void Set(const QString& text);
  const QString& Text() const { return text_; }
  QString Shown() const { return edit_->toPlainText(); }
  // A note the once-a-second update leaves alone for kBriefMs.
  void ShowBrief(const QString& text);
  // A brief note is still on at now_ms; once its time is over, false from then on.
  bool BriefShowing(uint32_t now_ms);
  // What plays, under the message for kBannerMs.
  void ShowBanner(const QString& what);
  void ClearBanner();
  // Sets the type, no larger than the window's, at which what is shown fits the line
  // (after the line changed its size; Set does it for a new text).
  void Fit();
  // Whether a text at a type fits the line's inside, wrapped at words.
  bool Holds(const QString& text, const QFont& font) const;
  static constexpr int kMinPixels = 6;

 private:
  QPlainTextEdit* edit_;
  int base_pixels_ = 0;  // the window's type, the largest used
  QString text_, banner_;
  QTimer banner_timer_;
  uint32_t brief_since_ = 0;
  bool brief_ = false;
};
