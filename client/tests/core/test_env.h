// Small helpers shared by the client core suites.
#pragma once

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QUrl>

#include "api_client.h"

// The identity the program sets at start-up; settings and the running version follow from it.
inline void setClientIdentity() {
  QCoreApplication::setOrganizationName(QStringLiteral("VELMORANTE COM LLC"));
  QCoreApplication::setApplicationName(QStringLiteral("VELMORANTE"));
  QCoreApplication::setApplicationVersion(QStringLiteral("0.5.1"));
}

inline void setApiBase(const QUrl& base) {
  qputenv("QUORVANE_API_URL", base.toEncoded());
}

// Spies on the client's own network manager: once `finished` has fired n times, every reply
// handler that runs on those replies has run too (they are connected to the same replies).
inline QNetworkAccessManager* networkOf(ApiClient& api) {
  return api.findChild<QNetworkAccessManager*>();
}
