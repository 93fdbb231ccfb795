// Small helpers shared by the client suites.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include "api_client.h"
#include "client_identity.h"
#include "protocol/control_frame.h"
#include "update_client.h"

inline void setApiBase(const QUrl& base) {
  qputenv(kApiUrlVariable, base.toEncoded());
}

// Points the client at the control socket at `path`.
inline void setControlSocket(const QString& path) {
  qputenv(quorvane::protocol::kSocketPathVariable.data(), QFile::encodeName(path));
}

// Spies on the client's own network manager: once `finished` has fired n times, every reply
// handler that runs on those replies has run too (they are connected to the same replies).
inline QNetworkAccessManager* networkOf(QObject& client) {
  return client.findChild<QNetworkAccessManager*>();
}

// Every failure an ApiClient or UpdateClient reports, whichever request's signal carried it, as
// its message.
class FailureSpy {
 public:
  explicit FailureSpy(ApiClient& api) {
    const auto note = [this](const QString& message) { messages_.append(message); };
    QObject::connect(&api, &ApiClient::LoginFailed, &context_, note);
    QObject::connect(&api, &ApiClient::ProfileFailed, &context_, note);
    QObject::connect(&api, &ApiClient::GamesFailed, &context_, note);
    QObject::connect(&api, &ApiClient::RegionsFailed, &context_,
                     [note](const QString&, const QString& message) { note(message); });
    QObject::connect(
        &api, &ApiClient::NodesFailed, &context_,
        [note](const QString&, const QString&, const QString& message) { note(message); });
    QObject::connect(&api, &ApiClient::AccelerationFailed, &context_, note);
    QObject::connect(&api, &ApiClient::SessionStopFailed, &context_,
                     [note](const QString&, const QString& message) { note(message); });
    QObject::connect(&api, &ApiClient::SessionRequestWithdrawFailed, &context_, note);
    QObject::connect(&api, &ApiClient::SessionConfirmFailed, &context_, note);
  }
  explicit FailureSpy(UpdateClient& updates) {
    QObject::connect(&updates, &UpdateClient::UpdateDownloadFailed, &context_,
                     [this](const QString& message) { messages_.append(message); });
  }

  qsizetype count() const { return messages_.size(); }
  bool isEmpty() const { return messages_.isEmpty(); }
  QString firstMessage() const { return messages_.value(0); }
  QString lastMessage() const { return messages_.isEmpty() ? QString() : messages_.last(); }
  // Waits for one more failure, as QSignalSpy::wait does.
  bool wait(int timeoutMs) {
    const qsizetype before = messages_.size();
    return QTest::qWaitFor([&] { return messages_.size() > before; }, timeoutMs);
  }

 private:
  QObject context_;
  QStringList messages_;
};
