/*
 * Asks for a device's address, port, user name and password, logs in on another thread and keeps
 * the result for Taken. The fields start from defaults or the last used record, and ReadFields
 * takes them back when OnLogin starts the task. The task's end is queued to OnLoginDone, which
 * either tells the reason and leaves the dialog open, or remembers the device and accepts. While
 * busy_ is set an attempt is running; OnLoginDone or CancelLogin clears it and gives the cursor
 * back. A camera's URL takes the same path with a link in camera_.
 */
#include "app/login/LoginDlg.h"

#include <QMetaObject>
#include <algorithm>
#include <string>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <cstdio>

#include "app/shell/AppScreen.h"
#include "app/settings/ConfigDir.h"
#include "app/settings/LoginDefaults.h"
#include "app/skin/SkinButton.h"
#include "session/StatusText.h"

namespace {

QString FromU16(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// Dialog units of the dialog's font, as a dialog template measures its controls.
struct DialogUnits {
  // With base units 7 and 16, a field of 77 by 14 dialog units is 134 by 28 pixels; the divisions
  // round down.
  int x4, y8;  // base units: average character width and character height
  int X(int du) const { return du * x4 / 4; }
  int Y(int du) const { return du * y8 / 8; }
};

DialogUnits UnitsOf(const QFont& font) {
  QFontMetrics fm(font);
  const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Half of the advance per letter pair, rounded: 52 letters 364 pixels wide give 14, then 15 / 2
  // = 7.
  int x = (fm.horizontalAdvance(alphabet) / 26 + 1) / 2;
  return {std::max(1, x), std::max(1, fm.height())};
}

}  // namespace

QString DeviceLogin::FilesHost() const {
  if (!camera) return address;
  return QString::fromStdString(camera->Address().host);
}

std::shared_ptr<session::CameraLink> MakeCameraLink(const session::CameraAddress& address, const QString& user,
                                                    const QString& password) {
  session::CameraOptions options;
  options.user = user.toStdString();
  options.password = password.toStdString();
  return std::make_shared<session::CameraLink>(address, options);
}

void TarvoMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tarvo"), text, QMessageBox::Ok, parent);
  // In the windows' own text size and on one line: on a small screen the box would
  // otherwise wrap even a two-word message at half the screen's width.
  if (parent && parent->font().pixelSize() > 0) {
    const QFont f = parent->font();
    box.setStyleSheet(QStringLiteral("QLabel, QPushButton { font-size: %1px; }"
                                     " QLabel#qt_msgbox_label { min-width: %2px; }")
                          .arg(f.pixelSize())
                          .arg(QFontMetrics(f).horizontalAdvance(text) + 2));
  }
  box.exec();
}

CLoginDlg::CLoginDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Tarvo"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);

  const QSize screen = AppScreen::Size();
  const float s = skin::ScreenScale(screen.width(), screen.height());
  SkinFrame::SetScreenScale(s);
  QFont f = font();
  // A scale of 1.5 gives 15 pixels; a scale of 0.5 is held at 8 to stay readable.
  f.setPixelSize(std::max(8, static_cast<int>(10 * s)));
  setFont(f);

  const std::string dir = settings::ConfigDir();
  settings::PasswordVault defaults_vault(dir.empty() ? std::string() : dir + "/tarvo.key");
  settings::LoginDefaults defaults =
      settings::LoadLoginDefaults(dir.empty() ? std::string() : dir + "/defaults.conf", &defaults_vault);
  // The defaults go in first; a last used record found further down replaces both.
  user_name_ = QString::fromUtf8(defaults.userName);
  password_ = QString::fromUtf8(defaults.password);

  // Controls as the dialog template made them, in dialog units.
  const DialogUnits du = UnitsOf(f);
  field_size_ = QSize(du.X(77), du.Y(14));
  label_size_ = QSize(du.X(48), du.Y(14));
  field_offset_ = du.X(48 + 4);

  address_box_ = new QComboBox(this);
  address_box_->setObjectName("addressBox");
  address_box_->setEditable(true);
  address_box_->setInsertPolicy(QComboBox::NoInsert);
  address_box_->lineEdit()->setPlaceholderText(QStringLiteral("e.g. 192.168.1.108 or rtsp://camera/stream"));
  // The address is what was typed: a remembered one that begins alike, in any letter case,
  // is not completed behind it, which would log in to another device.
  address_box_->setCompleter(nullptr);
  // The list's height in rows: with a character height of 16 it is 150 / 20 = 7. The inner max
  // keeps the divisor from being zero.
  address_box_->setMaxVisibleItems(std::max(3, du.Y(75) / std::max(1, du.Y(10))));
  port_box_ = new QLineEdit(this);
  port_box_->setObjectName("portBox");
  port_box_->setMaxLength(5);
  // This admits an empty box and numbers such as 99999, so ReadFields still checks the range.
  port_box_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), port_box_));
  user_box_ = new QLineEdit(this);
  user_box_->setObjectName("userNameBox");
  password_box_ = new QLineEdit(this);
  password_box_->setObjectName("passwordBox");
  password_box_->setEchoMode(QLineEdit::Password);
  for (QWidget* w : {static_cast<QWidget*>(address_box_), static_cast<QWidget*>(port_box_),
                     static_cast<QWidget*>(user_box_), static_cast<QWidget*>(password_box_)}) {
    w->resize(field_size_);
    w->installEventFilter(this);
  }
  if (address_box_->lineEdit()) address_box_->lineEdit()->installEventFilter(this);

  const char* texts[4] = {"Device IP:", "Port:", "User name:", "Password:"};
  const char* names[4] = {"addressLabel", "portLabel", "userNameLabel", "passwordLabel"};
  for (int i = 0; i < 4; ++i) {
    labels_[i] = new QLabel(QString::fromLatin1(texts[i]), this);
    labels_[i]->setObjectName(names[i]);
    labels_[i]->setAlignment(Qt::AlignRight | Qt::AlignTop);
    labels_[i]->resize(label_size_);
    // The label stands 4 pixels below its field; this lines the texts up at any scale.
    const int margin = std::max(0, (field_size_.height() - QFontMetrics(f).height()) / 2 - 4);
    // A field 28 high with a font 16 high gives (28 - 16) / 2 - 4 = 2 pixels above the label's
    // text.
    labels_[i]->setContentsMargins(0, margin, 0, 0);
  }

  skin_.SetCommandHandler([this](int id) {
    if (id == LoginSkin::kLoginId) OnLogin();
    else if (id == LoginSkin::kExitId || id == SkinFrame::kCloseId) reject();
  });
  skin_.Init(this);

  // Loaded before FillAddressList, which reads the records. A problem with the file is only noted
  // here and told in showEvent, when there is a window to show it over.
  history_.Load();
  settings_problem_ = QString::fromStdString(history_.Problem());
  FillAddressList();
  if (auto last = history_.TakeLastUsed()) {
    address_ = FromU16(last->address);
    port_ = last->port;
    user_name_ = FromU16(last->userName);
    password_ = FromU16(last->password);
    for (int i = 0; i < address_box_->count(); ++i) {
      // The comparison uses the item's data and not its text, since the text may carry the port as
      // well.
      if (address_box_->itemData(i, Qt::UserRole).toString() == address_ &&
          address_box_->itemData(i, Qt::UserRole + 1).toInt() == port_)
        address_box_->setCurrentIndex(i);
    }
  }
  // Connected after the list has been filled and an entry chosen, so those steps do not run the
  // dialog's slots; ShowFields below brings the boxes up to date.
  connect(address_box_, &QComboBox::activated, this, &CLoginDlg::OnAddressPicked);
  connect(address_box_, &QComboBox::editTextChanged, this, &CLoginDlg::AddressEdited);
  // A password typed inside a URL leaves the address box as soon as the box is left.
  connect(address_box_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    // Text that does not parse as a camera URL is left as it stands.
    session::CameraAddress a;
    std::string why;
    if (session::ParseCameraUrl(address_box_->currentText().trimmed().toStdString(), &a, &why)) TakeUrlCredentials(&a);
  });
  // Shift+Delete on an entry of the open list forgets it, as in a browser's address bar.
  address_box_->view()->installEventFilter(this);

  // The soft-key menu: the Menu key or a right click.
  AppScreen::ActionMenu(this);
  auto* login_action = new QAction(QStringLiteral("Login"), this);
  connect(login_action, &QAction::triggered, this, &CLoginDlg::OnLogin);
  auto* forget_action = new QAction(QStringLiteral("Forget this device"), this);
  connect(forget_action, &QAction::triggered, this, [this] { ForgetDevice(); });
  auto* exit_action = new QAction(QStringLiteral("Exit\tCtrl+Q"), this);
  connect(exit_action, &QAction::triggered, this, &QDialog::reject);
  addActions({login_action, forget_action, exit_action});

  // The busy sign: a running bar, what is happening, and a Cancel that keeps the dialog.
  busy_sign_ = new QWidget(this);
  busy_sign_->setObjectName("loginBusy");
  auto* row = new QHBoxLayout(busy_sign_);
  row->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QProgressBar(busy_sign_);
  bar->setRange(0, 0);  // no end known: it runs
  bar->setTextVisible(false);
  bar->setFixedWidth(field_size_.height() * 2);
  busy_text_ = new QLabel(busy_sign_);
  busy_text_->setWordWrap(true);
  cancel_button_ = new QPushButton(QStringLiteral("Cancel"), busy_sign_);
  cancel_button_->setObjectName("loginCancel");
  cancel_button_->setToolTip(QStringLiteral("Give up this login (the dialog stays)"));
  connect(cancel_button_, &QPushButton::clicked, this, &CLoginDlg::CancelLogin);
  row->addWidget(bar);
  row->addWidget(busy_text_, 1);
  row->addWidget(cancel_button_);
  busy_sign_->hide();

  ShowFields();
  AppScreen::Cover(this);
}

// A late signal from the box would otherwise run a slot that uses members already destroyed.
CLoginDlg::~CLoginDlg() {
  // The address box loses the focus as the dialog goes, after this part of it is gone.
  address_box_->lineEdit()->disconnect(this);
  address_box_->disconnect(this);
}

void CLoginDlg::ShowFields() {
  address_box_->setEditText(address_);
  port_box_->setText(QString::number(port_));
  // Called directly because setEditText signals nothing when the text is unchanged, and after the
  // port is set because a URL's own port must win over port_.
  AddressEdited(address_);
  user_box_->setText(user_name_);
  password_box_->setText(password_);
}

void CLoginDlg::AddressEdited(const QString& text) {
  const bool url = session::IsCameraUrl(text.trimmed().toStdString());
  // A URL carries its port, so the box only displays it. While the URL is still incomplete and
  // does not parse, the box is disabled but keeps its former number.
  port_box_->setEnabled(!url);
  if (!url) return;
  session::CameraAddress a;
  std::string why;
  if (session::ParseCameraUrl(text.trimmed().toStdString(), &a, &why)) port_box_->setText(QString::number(a.Port()));
}

void CLoginDlg::TakeUrlCredentials(session::CameraAddress* a) {
  // Credentials written inside the URL go into their boxes: the address shown, kept and
  // remembered never holds them.
  if (a->user.empty() && !a->password_in_url) return;
  if (!a->user.empty()) user_box_->setText(QString::fromStdString(a->user));
  // The flag tells a password written as empty from none written: the first empties the box, the
  // second leaves what the user typed there.
  if (a->password_in_url) password_box_->setText(QString::fromStdString(a->password));
  // The characters are overwritten first, since clear() alone may leave them in the string's
  // buffer. The password box has its own copy by now.
  std::fill(a->password.begin(), a->password.end(), '\0');
  a->user.clear();
  a->password.clear();
  a->password_in_url = false;
  address_box_->setEditText(QString::fromStdString(a->Shown()));
}

// Copies the boxes into the members that the login uses. On bad input it tells the user, moves the
// focus to the box at fault and returns false with those members unchanged.
bool CLoginDlg::ReadFields() {
  const QString typed = address_box_->currentText().trimmed();
  if (session::IsCameraUrl(typed.toStdString())) {
    session::CameraAddress a;
    std::string why;
    if (!session::ParseCameraUrl(typed.toStdString(), &a, &why)) {
      Message(QStringLiteral("This camera address cannot be used: %1.").arg(QString::fromStdString(why)));
      address_box_->setFocus();
      return false;
    }
    // Must run before the user and password boxes are read below, as it may fill them. It also
    // empties the credentials in a, so the camera_address_ copied from it holds none.
    TakeUrlCredentials(&a);
    camera_address_ = a;
    // Read from the box again, because the typed text may still contain the credentials just taken
    // out.
    address_ = address_box_->currentText();
    port_ = a.Port();
    user_name_ = user_box_->text();
    password_ = password_box_->text();
    return true;
  }
  bool ok = false;
  const int port = port_box_->text().toInt(&ok);
  // An empty box fails the conversion; 0 and 65536 fail the range.
  if (!ok || port < 1 || port > 65535) {
    Message(QStringLiteral("The port is a number from 1 to 65535."));
    port_box_->setFocus();
    return false;
  }
  if (address_box_->currentText().trimmed().isEmpty()) {
    Message(QStringLiteral("Please enter the device's address."));
    address_box_->setFocus();
    return false;
  }
  address_ = address_box_->currentText();
  port_ = port;
  user_name_ = user_box_->text();
  password_ = password_box_->text();
  return true;
}

void CLoginDlg::Message(const QString& text) { TarvoMessage(this, text); }

void CLoginDlg::OnLogin() {
  // Enter can arrive again while a login runs; a second start would replace the attempt and set
  // the wait cursor twice.
  if (logged_in_ || busy_) return;
  // Only a plain address needs the port box, since a URL names its port.
  if (port_box_->text().isEmpty() && !session::IsCameraUrl(address_box_->currentText().trimmed().toStdString())) {
    Message(QStringLiteral("Please input the device port."));
    return;
  }
  if (!ReadFields()) return;
  // Set before the task starts, because OnLoginDone ignores a result that comes while busy_ is
  // false.
  busy_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ShowBusy(true);
  // The task may call this from its own thread, so it does no more than queue OnLoginDone to the
  // dialog's thread, where widgets may be used.
  auto done = [this] { QMetaObject::invokeMethod(this, [this] { OnLoginDone(); }, Qt::QueuedConnection); };
  // OnLoginDone tells the two kinds of login apart by camera_, so a link from an earlier attempt
  // must not remain.
  camera_.reset();
  if (session::IsCameraUrl(address_.toStdString())) {
    camera_ = MakeCameraLink(camera_address_, user_name_, password_);
    task_.Start(camera_, done);
    return;
  }
  // Off this thread, so the window stays responsive and Exit or Escape give up at once.
  std::string password = password_.toStdString();
  task_.Start(address_.toStdString(), port_, user_name_.toStdString(), password, done);
  // Only this local copy is overwritten; password_ stays, as Remember and Taken need it.
  std::fill(password.begin(), password.end(), '\0');
}

void CLoginDlg::OnLoginDone() {
  core::LoginTask::Outcome outcome;
  // A call queued just before Cancel finds busy_ false and ends here. If a new attempt has started
  // meanwhile, Take decides whether there is an outcome to use.
  if (!busy_ || !task_.Take(&outcome)) return;
  // Override cursors are a stack, so each one set needs one restore. Here and in CancelLogin it
  // goes together with clearing busy_, which keeps the two in balance.
  QApplication::restoreOverrideCursor();
  busy_ = false;
  ShowBusy(false);
  // Any result but 0 is a failure. The dialog is no longer busy by now, so the user can correct
  // the fields and try again.
  if (outcome.result != 0) {
    // A camera says why in its own words ("The camera asks for a user name and password.").
    if (camera_) {
      camera_.reset();
      Message(QString::fromStdString(outcome.reason));
    } else {
      Message(QString::fromUtf8(core::LoginResultMessage(outcome.result)));
    }
    return;
  }
  login_ = outcome.login;
  info_ = outcome.info;
  camera_info_ = outcome.link_info;
  // Remembered only after a successful login, so a mistyped address or password does not enter the
  // list.
  history_.Remember(ToU16(address_), port_, ToU16(user_name_), ToU16(password_));
  history_.Save();
  logged_in_ = true;
  accept();
}

// login_, info_ and camera_info_ are filled by a successful OnLoginDone, so call this after the
// dialog was accepted. The camera link is shared with the caller, not opened anew.
DeviceLogin CLoginDlg::Taken() const {
  DeviceLogin d;
  d.address = address_;
  d.port = port_;
  d.user_name = user_name_;
  d.password = password_;
  d.login = login_;
  d.info = info_;
  d.camera = camera_;
  d.camera_info = camera_info_;
  return d;
}

void CLoginDlg::reject() {
  // Exit, Escape and Ctrl+Q all come through reject, so a running login is given up and the wait
  // cursor removed before the dialog closes.
  CancelLogin();
  QDialog::reject();
}

void CLoginDlg::CancelLogin() {
  task_.Abandon();  // a login that still succeeds is logged out by its thread
  // Also reached when no login is running; the check then avoids removing a cursor this dialog did
  // not set.
  if (busy_) {
    busy_ = false;
    QApplication::restoreOverrideCursor();
  }
  ShowBusy(false);
}

void CLoginDlg::ShowBusy(bool busy) {
  if (!busy_sign_) return;
  // Uses address_, which ReadFields has set by the time OnLogin calls this.
  busy_text_->setText(QStringLiteral("Logging in to %1\u2026").arg(address_));
  busy_sign_->setVisible(busy);
  if (busy) {
    busy_sign_->raise();
    // With the focus on Cancel, the keyboard alone can give up the login.
    cancel_button_->setFocus();
  }
}

void CLoginDlg::FillAddressList() {
  address_box_->clear();
  // The test for a shared address looks only at the entries just before and after, so it relies on
  // the records being ordered by address, then port.
  const auto& records = history_.Records();
  for (auto it = records.begin(); it != records.end(); ++it) {
    const QString address = FromU16(it->first.first);
    // An address remembered with several ports shows each port.
    auto next = std::next(it);
    // A camera's URL names its port itself.
    const bool shared = !session::IsCameraUrl(address.toStdString()) &&
                        ((it != records.begin() && std::prev(it)->first.first == it->first.first) ||
                         (next != records.end() && next->first.first == it->first.first));
    QString text = address;
    if (shared) {
      // An address that contains colons itself, as IPv6 does, gets brackets so that the port stays
      // apart from it.
      text = address.contains(QLatin1Char(':')) ? "[" + address + "]" : address;
      text += ":" + QString::number(it->first.second);
    }
    address_box_->addItem(text);
    // The bare address and port go with the item, because its text may hold both. Choosing,
    // finding and forgetting an entry go by these two values.
    address_box_->setItemData(address_box_->count() - 1, address, Qt::UserRole);
    address_box_->setItemData(address_box_->count() - 1, it->first.second, Qt::UserRole + 1);
  }
}

void CLoginDlg::ForgetDevice(int index) {
  // A negative index means the device now in the fields, looked up by address and port. If the
  // port is no number, the loop does not run and nothing is forgotten.
  if (index < 0) {
    bool ok = false;
    const int port = port_box_->text().toInt(&ok);
    const QString address = address_box_->currentText();
    for (int i = 0; ok && i < address_box_->count(); ++i) {
      if (address_box_->itemData(i, Qt::UserRole).toString() == address &&
          address_box_->itemData(i, Qt::UserRole + 1).toInt() == port)
        index = i;
    }
  }
  if (index < 0 || index >= address_box_->count()) return;
  // Copied out now, as rebuilding the list below removes the item.
  const QString address = address_box_->itemData(index, Qt::UserRole).toString();
  const int port = address_box_->itemData(index, Qt::UserRole + 1).toInt();
  if (!history_.Forget(ToU16(address), port)) return;
  history_.Save();
  // Refilling clears the box and its edit text, so what the user typed is kept here and put back
  // afterwards.
  const QString typed = address_box_->currentText();
  FillAddressList();
  address_box_->setEditText(typed);
}

void CLoginDlg::OnAddressPicked(int index) {
  const settings::LoginRecord* rec =
      history_.Find(ToU16(address_box_->itemData(index, Qt::UserRole).toString()),
                    address_box_->itemData(index, Qt::UserRole + 1).toInt());
  if (!rec) return;
  // Choosing an entry puts its whole text in the box, perhaps with the port behind it. ShowFields
  // then replaces that with the record's bare address.
  address_ = FromU16(rec->address);
  port_ = rec->port;
  user_name_ = FromU16(rec->userName);
  password_ = FromU16(rec->password);
  ShowFields();
}

void CLoginDlg::LayoutForm() {
  skin::FormInput in;
  in.width = width();
  in.height = height();
  in.title = skin_.Metrics().title;
  in.labelWidth = label_size_.width();
  in.labelHeight = label_size_.height();
  in.fieldWidth = field_size_.width();
  in.fieldHeight = field_size_.height();
  in.fieldOffset = field_offset_;
  skin::FormRows rows = skin::LayoutLoginForm(in);
  QWidget* fields[4] = {address_box_, port_box_, user_box_, password_box_};
  for (int i = 0; i < 4; ++i) {
    fields[i]->setGeometry(rows.fields[i].x, rows.fields[i].y, rows.fields[i].w, rows.fields[i].h);
    labels_[i]->setGeometry(rows.labels[i].x, rows.labels[i].y, rows.labels[i].w, rows.labels[i].h);
  }
  // The check lets a layout run before the constructor has made the sign.
  if (busy_sign_) {
    // Under the fields, as wide as the labels and the fields together.
    const skin::Rect& last = rows.fields[3];
    const int left = rows.labels[0].x, gap = last.h / 2;
    // At least as high as a field, and higher if the Cancel button or the text asks for it.
    const int h = std::max(last.h, busy_sign_->sizeHint().height());
    busy_sign_->setGeometry(left, last.y + last.h + gap, std::max(1, last.x + last.w - left), h);
  }
}

void CLoginDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  skin_.Paint(this, p);
}

void CLoginDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // The skin is laid out first, since LayoutForm takes the title's size from its metrics.
  skin_.Layout(width(), height());
  LayoutForm();
}

void CLoginDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  raise();
  activateWindow();
  // What went wrong with the settings file, once per program run (a FIFO in its place
  // stays one at the next login dialog).
  static QString told;
  // The text itself is compared, so a different problem at a later dialog is still told.
  if (!settings_problem_.isEmpty() && settings_problem_ != told) {
    told = settings_problem_;
    std::fprintf(stderr, "tarvo: %s\n", settings_problem_.toLocal8Bit().constData());
    // Put off until the event loop runs again, because the message box blocks and would otherwise
    // hold up showEvent before the dialog is painted.
    QTimer::singleShot(0, this, [this] { TarvoMessage(this, settings_problem_); });
  }
}

void CLoginDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    // Handled here and not passed on, as QDialog would look for a default button to press.
    case Qt::Key_Enter: OnLogin(); return;
    case Qt::Key_Escape: reject(); return;
    // The mask leaves out bits such as the keypad's, and demands Ctrl alone: Ctrl+Shift+Q goes on
    // to QDialog.
    case Qt::Key_Q:
      // Ctrl+Q ends the program here as in the main window.
      if ((e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier)) ==
          Qt::ControlModifier) {
        reject();
        return;
      }
      QDialog::keyPressEvent(e);
      return;
    default: QDialog::keyPressEvent(e);
  }
}

bool CLoginDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == address_box_->view() && key->key() == Qt::Key_Delete &&
        (key->modifiers() & Qt::ShiftModifier)) {
      ForgetDevice(address_box_->view()->currentIndex().row());
      // Reported as handled, so the list does not act on the key as well.
      return true;
    }
    // While the list is open, Enter belongs to it and picks an entry; it logs in only once the
    // list is closed.
    const bool list_open = address_box_->view() && address_box_->view()->isVisible();
    if (!list_open && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      OnLogin();
      // The line edit never sees this Enter and so does not signal editingFinished, which is why
      // ReadFields takes credentials out of a URL itself.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
