/*
 * Sets the application-wide names that a default-built QSettings uses, so it must run before any
 * settings are read.
 */
#include "client_identity.h"

#include <QCoreApplication>

#include "quorvane/version.h"

void applyClientIdentity() {
  QCoreApplication::setApplicationName(QStringLiteral("VELMORANTE"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION_TEXT));
  QCoreApplication::setOrganizationName(QStringLiteral("VELMORANTE COM LLC"));
}
