// The first window: address, port, user name and password of a device (a recorder, or a
// camera by its rtsp:// or rtsps:// URL), the login through the device session, and the
// remembered logins. The same dialog adds a device to a main window that has one already.
#pragma once

#include <QDialog>
#include <QString>
#include <array>

#include "app/login/DeviceLogin.h"
#include "app/settings/LoginHistory.h"
#include "session/LoginTask.h"
#include "app/skin/SkinFrame.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CLoginDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CLoginDlg(QWidget* parent = nullptr);
  ~CLoginDlg() override;

  // The values of the login that succeeded (valid after OK).
  const QString& Address() const { return address_; }
  int Port() const { return port_; }
  const QString& UserName() const { return user_name_; }
  const QString& Password() const { return password_; }
  // The login made (valid after OK): the main window's from then on.
  NetLoginHandle Login() const { return login_; }
  const NetDeviceInfo& Info() const { return info_; }
  // Everything the main window takes over (valid after OK): the recorder's login, or the
  // camera's open session.
  DeviceLogin Taken() const;
  // A camera by URL was logged in to (valid after OK).
  bool Camera() const { return camera_ != nullptr; }

  // The login, as OK, Enter and the Login button do it.
  void OnLogin();
  // True while a login runs.
  bool Busy() const { return busy_; }
  // Exit, Escape and the cross also give up a login under way, at once.
  void reject() override;
  // The busy sign's Cancel: gives up the login under way, the dialog stays.
  void CancelLogin();
  // Shown while a login runs: what is going on and a Cancel.
  QWidget* BusySign() const { return busy_sign_; }
  QPushButton* CancelButton() const { return cancel_button_; }
  // Fills the fields from the remembered record of an address in the list.
  void OnAddressPicked(int index);
  // Removes an entry of the address list and its remembered record; -1: the entry of the
  // address and port in the boxes.
  void ForgetDevice(int index = -1);

  QComboBox* AddressBox() const { return address_box_; }
  QLineEdit* PortBox() const { return port_box_; }
  QLineEdit* UserBox() const { return user_box_; }
  QLineEdit* PasswordBox() const { return password_box_; }
  const LoginSkin& Skin() const { return skin_; }
  // What Load said about the settings file; empty when it was read.
  const QString& SettingsProblem() const { return settings_problem_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowFields();
  void FillAddressList();
  bool ReadFields();
  void LayoutForm();
  void Message(const QString& text);
  void OnLoginDone();
  void ShowBusy(bool busy);
  // A URL in the address box: its port stands in the port box, which is not for typing.
  void AddressEdited(const QString& text);
  // A URL's user and password into their boxes, the URL shown without them.
  void TakeUrlCredentials(session::CameraAddress* address);

  QString address_;  // empty, with a hint, until a device is remembered
  int port_ = 37777;
  QString user_name_, password_;

  settings::LoginHistory history_;
  QString settings_problem_;  // told when the dialog first shows
  LoginSkin skin_;
  QComboBox* address_box_ = nullptr;
  QLineEdit* port_box_ = nullptr;
  QLineEdit* user_box_ = nullptr;
  QLineEdit* password_box_ = nullptr;
  std::array<QLabel*, 4> labels_{};
  QWidget* busy_sign_ = nullptr;
  QLabel* busy_text_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QSize field_size_, label_size_;
  int field_offset_ = 0;
  bool logged_in_ = false;
  bool busy_ = false;  // a login is under way on task_'s thread
  core::LoginTask task_;
  NetLoginHandle login_ = 0;
  NetDeviceInfo info_{};
  // The camera being logged in to, or logged in to; null for a recorder.
  std::shared_ptr<session::CameraLink> camera_;
  session::CameraAddress camera_address_;
  session::LinkInfo camera_info_;
};

// The message box of the program: caption "Tarvo", one OK button.
void TarvoMessage(QWidget* parent, const QString& text);
