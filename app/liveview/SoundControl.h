// The user's sound in the main window: the choice kept in the settings file and the title
// bar's button that shows it (a click mutes or unmutes).
#pragma once

#include <QPixmap>
#include <QString>

#include "app/settings/SoundChoice.h"

class MainSkin;
class QWidget;
class SkinButton;

class SoundControl {
 public:
  // Reads the remembered choice and makes the button, left of the title bar's others.
  SoundControl(QWidget* parent, int button_id, int density);
  SoundControl(const SoundControl&) = delete;
  SoundControl& operator=(const SoundControl&) = delete;

  const settings::SoundChoice& Choice() const { return choice_; }
  SkinButton* Button() const { return button_; }
  // Changes the choice, shows it on the button and remembers it in the settings file (a
  // file that cannot be written only loses the choice). The text that says it.
  QString Change(void (settings::SoundChoice::*change)());
  // Left of the title bar's other buttons, the close button's size, the same gap.
  void Place(const MainSkin& skin);
  // Whether "No sound" is to be said now: once, while the sound device cannot be opened.
  bool NoSoundToSay(bool no_sound);

 private:
  void ShowState();

  settings::SoundChoice choice_;
  SkinButton* button_ = nullptr;
  QPixmap looks_[2];  // on, muted
  bool said_no_sound_ = false;
};
