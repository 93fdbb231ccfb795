// The member card: sign-in, the membership the back end reports, sign-out. It owns its widgets
// and what they show; the sign-in itself is SignIn's, the profile ApiClient's. It never stops or
// starts anything itself: a sign-out goes through SignIn, which the workflow listens to.
#pragma once

#include <QFrame>
#include <QJsonObject>

#include "status_line.h"

class AddressField;
class ApiClient;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SignIn;

class MemberPanel : public QFrame {
  Q_OBJECT

 public:
  MemberPanel(SignIn* signIn, ApiClient* api, QWidget* parent = nullptr);

  // A start or a game choice needs a sign-in: the card says so and takes the focus.
  void askToSignIn();
  // Known to be expired or absent: no start is offered, the way to renew is.
  bool membershipLapsed() const { return lapsed_; }

 signals:
  void signedIn();   // the profile is on its way; the library is to be read with the token
  void signedOut();  // the user signed out; the card shows the sign-in again
  void membershipChanged(bool lapsed);
  void statusNote(const StatusNote& note);
  void userActed();

 private:
  void onLoginClicked();
  void onLogoutClicked();
  void onSignedIn(const QString& account);
  // A sign-in or profile request failed; the card or, signed in, the status line says why.
  void onFailed(const QString& message);
  void onProfileLoaded(const QJsonObject& profile);
  void setLapsed(bool lapsed);
  void showSignedIn(bool signedIn);

  SignIn* signIn_;
  ApiClient* api_;
  QLabel* title_;
  QLabel* accountLabel_;
  QLabel* membershipStatus_;
  QLabel* membershipExpiry_;
  QLabel* renewLink_;
  AddressField* accountInput_;
  QLineEdit* passwordInput_;
  QCheckBox* rememberAccount_;
  QPushButton* loginButton_;
  QPushButton* registerButton_;
  QPushButton* logoutButton_;
  bool lapsed_ = false;
  quint64 profileTicket_ = 0;
};
