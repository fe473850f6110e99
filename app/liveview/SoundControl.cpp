/*
 * Keeps a title bar button in step with the user's sound choice. The constructor loads the choice
 * from the login history, Change alters it and writes it back, and both go through ShowState so
 * that the picture and tool tip follow choice_.
 */
#include "app/liveview/SoundControl.h"

#include "app/settings/LoginHistory.h"
#include "app/skin/MainSkin.h"
#include "app/skin/SkinBitmaps.h"
#include "app/skin/SkinButton.h"

SoundControl::SoundControl(QWidget* parent, int button_id, int density) {
  {
    settings::LoginHistory history;
    history.Load();
    choice_ = history.Sound().value_or(settings::SoundChoice{});
  }
  looks_[0] = skin::LoadBitmap(skin::kSoundOn, density);
  looks_[1] = skin::LoadBitmap(skin::kSoundMuted, density);
  button_ = new SkinButton(button_id, parent);
  button_->setObjectName("soundButton");
  ShowState();
}

QString SoundControl::Change(void (settings::SoundChoice::*change)()) {
  (choice_.*change)();
  ShowState();
  // A fresh history is loaded first, so the sound is saved along with the records now in the file.
  settings::LoginHistory history;
  history.Load();
  history.SetSound(choice_);
  history.Save();
  return QString::fromStdString(choice_.Text());
}

void SoundControl::Place(const MainSkin& skin) {
  const QRect close = skin.CloseButton()->geometry();
  const SkinButton* left = skin.SnapshotButton() ? skin.SnapshotButton() : skin.CloseButton();
  const int gap = skin::Scaled(4, SkinFrame::ScreenScale());
  button_->setGeometry(left->x() - close.width() - gap, close.y(), close.width(), close.height());
}

bool SoundControl::NoSoundToSay(bool no_sound) {
  // A false resets the latch: the calls true, true, false, true answer true, false, false, true.
  if (!no_sound) {
    said_no_sound_ = false;
    return false;
  }
  if (said_no_sound_) return false;
  said_no_sound_ = true;
  return true;
}

void SoundControl::ShowState() {
  const QPixmap& look = looks_[choice_.muted ? 1 : 0];
  button_->SetLooks(look, look);
  button_->setToolTip(QString::fromStdString(choice_.Text()) + QStringLiteral(" (M; + and - for the volume)"));
}
