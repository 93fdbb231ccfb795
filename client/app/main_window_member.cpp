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

#include "acceleration_workflow.h"
#include "api_client.h"
#include "main_window.h"
#include "membership_view.h"
#include "sign_in.h"
#include "status_line.h"
#include "ui_texts.h"

void MainWindow::connectMemberPanel() {
  connect(loginButton, &QAbstractButton::clicked, this, &MainWindow::onLoginClicked);
  // Enter in either field signs in, as the button does.
  connect(accountInput, &QLineEdit::returnPressed, this, &MainWindow::onLoginClicked);
  connect(passwordInput, &QLineEdit::returnPressed, this, &MainWindow::onLoginClicked);
  connect(registerButton, &QAbstractButton::clicked, this, &MainWindow::onRegisterClicked);
  connect(logoutButton, &QAbstractButton::clicked, this, &MainWindow::onLogoutClicked);
  connect(signIn, &SignIn::succeeded, this, &MainWindow::onLoginSucceeded);
  connect(signIn, &SignIn::failed, this, &MainWindow::onLoginFailed);
  connect(api, &ApiClient::ProfileLoaded, this, &MainWindow::onProfileLoaded);
}

void MainWindow::onLoginClicked() {
  // A sign-in already on its way is not sent twice (Enter while the button is disabled).
  if (signIn->state() == SignIn::State::SigningIn) return;
  statusLine->userActed();
  const QString account = accountInput->text().trimmed();
  if (account.isEmpty() || passwordInput->text().isEmpty()) {
    accountLabel->setText(UiTexts::enterAccountAndPassword());
    return;
  }
  QSettings().setValue(QStringLiteral("login/rememberedAccount"),
                       rememberAccount->isChecked() ? account : QString());
  loginButton->setEnabled(false);
  accountLabel->setText(UiTexts::signingIn());
  signIn->signIn(accountInput->text(), passwordInput->text());
}

void MainWindow::onRegisterClicked() {
  QDesktopServices::openUrl(QUrl(QStringLiteral(QUORVANE_SUPPORT_URL)));
}

void MainWindow::onLoginSucceeded(const QString& account) {
  accountLabel->setText(UiTexts::signedInAs().arg(account));
  passwordInput->clear();
  loginButton->setEnabled(true);
  api->loadProfile();
  reloadLibrary();
}

// The sign-in failed or got no answer in time; the button is there for another try.
void MainWindow::onLoginFailed(const QString& message) {
  if (api->isSignedIn())
    statusLine->post(StatusLine::Topic::Account, StatusLevel::Failure, message);
  else
    accountLabel->setText(message);
  loginButton->setEnabled(true);
}

QWidget* MainWindow::buildRenewLink() {
  renewLink = new QLabel;
  renewLink->setObjectName(QStringLiteral("renewLink"));
  renewLink->setTextFormat(Qt::RichText);
  renewLink->setOpenExternalLinks(true);
  renewLink->hide();
  return renewLink;
}

void MainWindow::onProfileLoaded(const QJsonObject& profile) {
  const MembershipView view = membershipView(profile, QDateTime::currentDateTimeUtc());
  // Known to be expired or absent: Start is not offered, and the way to renew is.
  membershipLapsed = !view.active;
  // The style sheet cannot reach a link inside rich text: its colour is the text button's.
  renewLink->setText(QStringLiteral("<a href=\"%1\" style=\"color:#72dcae;\">%2</a>")
                         .arg(view.renewalUrl.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                              UiTexts::renewMembership()));
  renewLink->setVisible(membershipLapsed);
  if (membershipLapsed && workflow->idle()) {
    // Said now as news; the node list says it again, as a warning, once a start would be due.
    statusLine->post(StatusLine::Topic::Account, StatusLevel::Progress,
                     UiTexts::membershipLapsed());
  }
  refreshButtons();
  accountLabel->setText(UiTexts::accountName().arg(view.account));
  membershipStatusLabel->setText(view.statusText);
  membershipStatusLabel->setProperty("active", view.active);
  membershipExpiryLabel->setText(view.expiryText);
  // The style sheet colours the label by its `active` property; re-polish to apply it.
  membershipStatusLabel->style()->unpolish(membershipStatusLabel);
  membershipStatusLabel->style()->polish(membershipStatusLabel);
  showSignedInPanel(true);
}

void MainWindow::onLogoutClicked() {
  statusLine->userActed();
  // The workflow closes what is open (tunnel, session, a request in flight) and forgets the token.
  signIn->signOut();
  accountLabel->setText(UiTexts::notSignedIn());
  showSignedInPanel(false);
  membershipLapsed = false;
  statusLine->withdraw(StatusLine::Topic::Account);
  renewLink->hide();
  gameList->clear();
  onGameChanged(nullptr);
  selectedGame->setText(UiTexts::chooseGameBelow());  // until the public catalogue is in
  showIdleRoute();
  // The public catalogue again, as before the sign-in.
  reloadLibrary();
  refreshButtons();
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
