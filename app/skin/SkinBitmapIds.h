// The skin's bitmaps by what they show. The numbers are their file names under
// app/res/skin/ (N.png, N@2x.png, ...), which tarvo-skingen draws.
#pragma once

namespace skin {

enum BitmapId : int {
  kBorderLeft = 157,
  kPlusButton = 158,
  kPlusButtonPressed = 159,
  kBottomBar = 160,
  kPtzAreaStrip = 161,
  kCloseButton = 164,
  kMinusButton = 165,
  kMinusButtonPressed = 166,
  kTitleLeft = 167,
  kTitleMiddle = 168,
  kTitleRight = 169,
  kBorderRight = 170,
  kPadDown = 171,
  kPadDownPressed = 172,
  kPadLeft = 173,
  kPadLeftPressed = 174,
  kPadRight = 175,
  kPadRightPressed = 176,
  kPadUp = 177,
  kPadUpPressed = 178,
  kToolBar = 179,
  kToolBarPressed = 180,
  kSoundOn = 181,
  kSoundMuted = 182,
};

}  // namespace skin
