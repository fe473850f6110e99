/*
 * Builds the steering buttons and reports each press and release through one hold function, with
 * the button's identifier. It keeps no steering state itself.
 */
#include "app/liveview/DesktopPad.h"

#include <QGridLayout>
#include <QLabel>
#include <QToolButton>

#include "app/liveview/MainLayout.h"

// Each button's handlers hold their own copy of hold, so the caller's function object need not
// outlive the constructor.
DesktopPad::DesktopPad(QWidget* parent, std::function<void(int, bool)> hold) : QWidget(parent) {
  setObjectName("desktopPad");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 6, 6, 6);
  grid->setSpacing(4);
  struct Place {
    int id;
    const char* text;
    const char* tip;
    int row, column;
  };
  // The arrows in a cross, the three rows of minus and plus beside their names.
  const Place places[10] = {
      {mainwin::kPanLeft, "\u25c0", "Pan left (Left)", 1, 0},   {mainwin::kTiltUp, "\u25b2", "Tilt up (Up)", 0, 1},
      {mainwin::kPanRight, "\u25b6", "Pan right (Right)", 1, 2}, {mainwin::kTiltDown, "\u25bc", "Tilt down (Down)", 2, 1},
      {mainwin::kZoomMinus, "\u2212", "Zoom out", 0, 4},        {mainwin::kIrisMinus, "\u2212", "Iris close", 1, 4},
      {mainwin::kFocusMinus, "\u2212", "Focus near", 2, 4},     {mainwin::kZoomPlus, "+", "Zoom in", 0, 6},
      {mainwin::kIrisPlus, "+", "Iris open", 1, 6},             {mainwin::kFocusPlus, "+", "Focus far", 2, 6},
  };
  for (const Place& p : places) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString("desktopPad%1").arg(p.id));
    b->setText(QString::fromUtf8(p.text));
    b->setToolTip(QString::fromUtf8(p.tip));
    b->setFocusPolicy(Qt::NoFocus);  // the arrow keys steer; Tab skips the pad
    b->setAutoRaise(false);
    b->setMinimumSize(28, 24);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const int id = p.id;
    connect(b, &QToolButton::pressed, this, [hold, id] { hold(id, true); });
    connect(b, &QToolButton::released, this, [hold, id] { hold(id, false); });
    grid->addWidget(b, p.row, p.column);
    // The slot comes from the identifier, not from the order in the table above. This needs the
    // ten identifiers to run without gaps from kPanLeft to kFocusPlus, the range Button checks.
    buttons_[static_cast<size_t>(id - mainwin::kPanLeft)] = b;
  }
  const char* names[3] = {"Zoom", "Iris", "Focus"};
  for (int r = 0; r < 3; ++r) {
    auto* label = new QLabel(QString::fromLatin1(names[r]), this);
    label->setAlignment(Qt::AlignCenter);
    grid->addWidget(label, r, 5);
  }
  // Column 3 holds no widget; it separates the arrows from the minus and plus rows.
  grid->setColumnMinimumWidth(3, 8);
}

QToolButton* DesktopPad::Button(int id) const {
  if (id < mainwin::kPanLeft || id > mainwin::kFocusPlus) return nullptr;
  return buttons_[static_cast<size_t>(id - mainwin::kPanLeft)];
}

// Never less than 110 pixels, three rows of 30 and 20 to spare, even when the layout would settle
// for less.
int DesktopPad::PreferredHeight() const { return std::max(sizeHint().height(), 3 * 30 + 20); }
