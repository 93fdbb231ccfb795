// The sign-in to the back end: one request at a time, its answer matched by its ticket, so that a
// sign-in the user has left (signed out meanwhile) keeps no token. Signing out announces itself
// first (aboutToSignOut), so that whatever is open is closed while the token is still at hand.
#pragma once

#include <QObject>
#include <QString>

class ApiClient;

class SignIn : public QObject {
  Q_OBJECT

 public:
  enum class State { SignedOut, SigningIn, SignedIn };

  explicit SignIn(ApiClient* api, QObject* parent = nullptr);

  State state() const { return state_; }
  bool isSignedIn() const { return state_ == State::SignedIn; }

  // Ignored while a sign-in is on its way.
  void signIn(const QString& account, const QString& password);
  void signOut();

 signals:
  void changed();
  void succeeded(const QString& account);
  // The sign-in failed or got no answer in time; `message` says why.
  void failed(const QString& message);
  void aboutToSignOut();

 private:
  void onSucceeded(const QString& account);
  void onFailed(const QString& message);

  ApiClient* api_;
  State state_ = State::SignedOut;
  quint64 ticket_ = 0;
};
