// Small helpers shared by the client suites.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QUrl>

#include "api_client.h"
#include "client_identity.h"
#include "protocol/control_frame.h"

inline void setApiBase(const QUrl& base) {
  qputenv(kApiUrlVariable, base.toEncoded());
}

// Points the client at the control socket at `path`.
inline void setControlSocket(const QString& path) {
  qputenv(quorvane::protocol::kSocketPathVariable.data(), QFile::encodeName(path));
}

// Spies on the client's own network manager: once `finished` has fired n times, every reply
// handler that runs on those replies has run too (they are connected to the same replies).
inline QNetworkAccessManager* networkOf(ApiClient& api) {
  return api.findChild<QNetworkAccessManager*>();
}
