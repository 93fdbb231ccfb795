#include "member_panel.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

#include "address_field.h"
#include "api_client.h"
#include "membership_view.h"
#include "phrase_label.h"
#include "sign_in.h"
#include "ui_texts.h"
#include "widget_parts.h"

namespace {

const QString kRememberedAccountKey = QStringLiteral("login/rememberedAccount");

}  // namespace

MemberPanel::MemberPanel(SignIn* signIn, ApiClient* api, QWidget* parent)
    : QFrame(parent), signIn_(signIn), api_(api) {
  setObjectName(QStringLiteral("memberCard"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);

  title_ = makeLabel(UiTexts::memberTitle(), QStringLiteral("memberTitle"));
  layout->addWidget(title_);
  accountLabel_ = makePhraseLabel(UiTexts::accountHint(), QStringLiteral("accountLabel"));
  layout->addWidget(accountLabel_);
  membershipStatus_ =
      makePhraseLabel(UiTexts::membershipUnknown(), QStringLiteral("membershipStatus"));
  membershipStatus_->hide();
  layout->addWidget(membershipStatus_);
  membershipExpiry_ =
      makePhraseLabel(UiTexts::membershipExpiryUnknown(), QStringLiteral("membershipExpiry"));
  membershipExpiry_->hide();
  layout->addWidget(membershipExpiry_);
  renewLink_ = makeLabel(QString(), QStringLiteral("renewLink"));
  renewLink_->setTextFormat(Qt::RichText);
  renewLink_->setOpenExternalLinks(true);
  renewLink_->hide();
  layout->addWidget(renewLink_);

  accountInput_ = new AddressField;
  accountInput_->setObjectName(QStringLiteral("accountInput"));
  accountInput_->setPlaceholderText(UiTexts::accountPlaceholder());
  addClearButton(accountInput_);
  layout->addWidget(accountInput_);
  passwordInput_ = new QLineEdit;
  passwordInput_->setObjectName(QStringLiteral("passwordInput"));
  passwordInput_->setPlaceholderText(UiTexts::passwordPlaceholder());
  passwordInput_->setEchoMode(QLineEdit::Password);
  layout->addWidget(passwordInput_);
  rememberAccount_ = new QCheckBox(UiTexts::rememberAccount());
  rememberAccount_->setObjectName(QStringLiteral("rememberAccount"));
  layout->addWidget(rememberAccount_);
  const QString remembered = QSettings().value(kRememberedAccountKey).toString();
  if (!remembered.isEmpty()) {
    accountInput_->setText(remembered);
    rememberAccount_->setChecked(true);
  }

  loginButton_ = makeButton(UiTexts::loginButton(), QStringLiteral("loginButton"));
  layout->addWidget(loginButton_);
  registerButton_ = makeButton(UiTexts::registerButton(), QStringLiteral("textButton"));
  layout->addWidget(registerButton_);
  logoutButton_ = makeButton(UiTexts::logoutButton(), QStringLiteral("logoutButton"));
  logoutButton_->hide();
  layout->addWidget(logoutButton_);

  connect(loginButton_, &QAbstractButton::clicked, this, &MemberPanel::onLoginClicked);
  // Enter in either field signs in, as the button does.
  connect(accountInput_, &QLineEdit::returnPressed, this, &MemberPanel::onLoginClicked);
  connect(passwordInput_, &QLineEdit::returnPressed, this, &MemberPanel::onLoginClicked);
  connect(registerButton_, &QAbstractButton::clicked, this,
          [] { QDesktopServices::openUrl(QUrl(QStringLiteral(QUORVANE_SUPPORT_URL))); });
  connect(logoutButton_, &QAbstractButton::clicked, this, &MemberPanel::onLogoutClicked);
  connect(signIn_, &SignIn::succeeded, this, &MemberPanel::onSignedIn);
  connect(signIn_, &SignIn::failed, this, &MemberPanel::onFailed);
  connect(api_, &ApiClient::ProfileLoaded, this, &MemberPanel::onProfileLoaded);
  // Only this card's own profile request: the self-check's says its failure in its own dialog.
  connect(api_, &ApiClient::ProfileFailed, this, [this](const QString& message) {
    if (profileTicket_ == 0 || api_->answering() != profileTicket_) return;
    profileTicket_ = 0;
    onFailed(message);
  });
}

void MemberPanel::askToSignIn() {
  accountLabel_->setText(UiTexts::signInBeforeStart());
  accountInput_->setFocus(Qt::OtherFocusReason);
}

void MemberPanel::onLoginClicked() {
  // A sign-in already on its way is not sent twice (Enter while the button is disabled).
  if (signIn_->state() == SignIn::State::SigningIn) return;
  emit userActed();
  const QString account = accountInput_->text().trimmed();
  if (account.isEmpty() || passwordInput_->text().isEmpty()) {
    accountLabel_->setText(UiTexts::enterAccountAndPassword());
    return;
  }
  QSettings().setValue(kRememberedAccountKey, rememberAccount_->isChecked() ? account : QString());
  loginButton_->setEnabled(false);
  accountLabel_->setText(UiTexts::signingIn());
  signIn_->signIn(accountInput_->text(), passwordInput_->text());
}

void MemberPanel::onSignedIn(const QString& account) {
  accountLabel_->setText(UiTexts::signedInAs().arg(account));
  passwordInput_->clear();
  loginButton_->setEnabled(true);
  profileTicket_ = api_->loadProfile();
  emit signedIn();
}

void MemberPanel::onFailed(const QString& message) {
  if (api_->isSignedIn())
    emit statusNote(StatusNote::post(StatusTopic::Account, StatusLevel::Failure, message));
  else
    accountLabel_->setText(message);
  // The button is there for another try.
  loginButton_->setEnabled(true);
}

void MemberPanel::onProfileLoaded(const QJsonObject& profile) {
  if (api_->answering() == profileTicket_) profileTicket_ = 0;
  const MembershipView view = membershipView(profile, QDateTime::currentDateTimeUtc());
  // The style sheet cannot reach a link inside rich text: its colour is the text button's.
  renewLink_->setText(QStringLiteral("<a href=\"%1\" style=\"color:#72dcae;\">%2</a>")
                          .arg(view.renewalUrl.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                               UiTexts::renewMembership()));
  setLapsed(!view.active);
  if (lapsed_) {
    // Said now as news; the node list says it again, as a warning, once a start would be due.
    emit statusNote(
        StatusNote::post(StatusTopic::Account, StatusLevel::Progress, UiTexts::membershipLapsed()));
  }
  accountLabel_->setText(UiTexts::accountName().arg(view.account));
  membershipStatus_->setText(view.statusText);
  membershipStatus_->setProperty("active", view.active);
  membershipExpiry_->setText(view.expiryText);
  // The style sheet colours the label by its `active` property.
  repolish(membershipStatus_);
  showSignedIn(true);
}

void MemberPanel::onLogoutClicked() {
  emit userActed();
  // What is open (tunnel, session, a request in flight) is closed before the token is forgotten.
  signIn_->signOut();
  profileTicket_ = 0;
  accountLabel_->setText(UiTexts::notSignedIn());
  showSignedIn(false);
  setLapsed(false);
  emit statusNote(StatusNote::withdraw(StatusTopic::Account));
  emit signedOut();
}

void MemberPanel::setLapsed(bool lapsed) {
  renewLink_->setVisible(lapsed);
  if (lapsed == lapsed_) return;
  lapsed_ = lapsed;
  emit membershipChanged(lapsed);
}

void MemberPanel::showSignedIn(bool signedIn) {
  // Signed in, the card is the member's own, not a sign-in form.
  title_->setText(signedIn ? UiTexts::memberTitleSignedIn() : UiTexts::memberTitle());
  membershipStatus_->setVisible(signedIn);
  membershipExpiry_->setVisible(signedIn);
  logoutButton_->setVisible(signedIn);
  accountInput_->setVisible(!signedIn);
  passwordInput_->setVisible(!signedIn);
  rememberAccount_->setVisible(!signedIn);
  loginButton_->setVisible(!signedIn);
  registerButton_->setVisible(!signedIn);
}
