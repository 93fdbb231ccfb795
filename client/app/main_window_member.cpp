// The member card: sign-in, the membership the back end reports, sign-out.
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QUrl>

#include "api_client.h"
#include "main_window.h"
#include "membership_view.h"

void MainWindow::onLoginClicked() {
  const QString account = accountInput->text().trimmed();
  if (account.isEmpty() || passwordInput->text().isEmpty()) {
    accountLabel->setText(QStringLiteral("请输入账号和密码"));
    return;
  }
  QSettings().setValue(QStringLiteral("login/rememberedAccount"),
                       rememberAccount->isChecked() ? account : QString());
  loginButton->setEnabled(false);
  accountLabel->setText(QStringLiteral("正在登录…"));
  api->login(accountInput->text(), passwordInput->text());
}

void MainWindow::onRegisterClicked() {
  QDesktopServices::openUrl(QUrl(QStringLiteral(QUORVANE_SUPPORT_URL)));
}

void MainWindow::onLoginSucceeded(const QString& account) {
  accountLabel->setText(QStringLiteral("已登录：%1").arg(account));
  passwordInput->clear();
  loginButton->setEnabled(true);
  api->loadProfile();
  api->loadGames();
}

void MainWindow::onProfileLoaded(const QJsonObject& profile) {
  const MembershipView view = membershipView(profile, QDateTime::currentDateTimeUtc());
  accountLabel->setText(QStringLiteral("账号：%1").arg(view.account));
  membershipStatusLabel->setText(view.statusText);
  membershipStatusLabel->setProperty("active", view.active);
  membershipExpiryLabel->setText(view.expiryText);
  // The style sheet colours the label by its `active` property; re-polish to apply it.
  membershipStatusLabel->style()->unpolish(membershipStatusLabel);
  membershipStatusLabel->style()->polish(membershipStatusLabel);
  showSignedInPanel(true);
}

void MainWindow::onLogoutClicked() {
  // The back end is asked while the token is still held.
  if (sessionId.isEmpty())
    sendServiceCommand(3, QByteArray());
  else
    api->stopSession(sessionId);
  api->signOut();
  accountLabel->setText(QStringLiteral("尚未登录"));
  showSignedInPanel(false);
  gameList->clear();
  startButton->setEnabled(false);
  launchButton->setEnabled(false);
}

void MainWindow::showSignedInPanel(bool signedIn) {
  membershipStatusLabel->setVisible(signedIn);
  membershipExpiryLabel->setVisible(signedIn);
  logoutButton->setVisible(signedIn);
  accountInput->setVisible(!signedIn);
  passwordInput->setVisible(!signedIn);
  rememberAccount->setVisible(!signedIn);
  loginButton->setVisible(!signedIn);
  registerButton->setVisible(!signedIn);
}
