/*
 * Sets Qt's process-wide identity; it must run before any default-constructed QSettings, whose
 * storage these names locate.
 */
#include "client_identity.h"

#include <QCoreApplication>

void applyClientIdentity() {
  QCoreApplication::setApplicationName(QStringLiteral("VELMORANTE"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
  QCoreApplication::setOrganizationName(QStringLiteral("VELMORANTE COM LLC"));
}
