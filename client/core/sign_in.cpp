#include "sign_in.h"

#include "api_client.h"

SignIn::SignIn(ApiClient* api, QObject* parent) : QObject(parent), api_(api) {
  connect(api_, &ApiClient::LoginSucceeded, this, &SignIn::onSucceeded);
  connect(api_, &ApiClient::LoginFailed, this, &SignIn::onFailed);
}

void SignIn::signIn(const QString& account, const QString& password) {
  if (state_ == State::SigningIn) return;
  state_ = State::SigningIn;
  ticket_ = api_->login(account, password);
  emit changed();
}

void SignIn::signOut() {
  // The back end is asked while every token is still at hand; ApiClient keeps the sessions' own.
  emit aboutToSignOut();
  api_->signOut();
  state_ = State::SignedOut;
  ticket_ = 0;
  emit changed();
}

void SignIn::onSucceeded(const QString& account) {
  if (ticket_ == 0 || api_->answering() != ticket_) {
    // A sign-in the user has since left: its token is not kept.
    if (state_ != State::SignedIn) api_->signOut();
    return;
  }
  ticket_ = 0;
  state_ = State::SignedIn;
  emit succeeded(account);
  emit changed();
}

void SignIn::onFailed(const QString& message) {
  if (ticket_ == 0 || api_->answering() != ticket_) return;
  ticket_ = 0;
  // The state follows the token ApiClient holds (a reply may have set only part of it).
  state_ = api_->isSignedIn() ? State::SignedIn : State::SignedOut;
  emit failed(message);
  emit changed();
}
