/*
 * Turns the profile JSON into ready-to-show membership texts, with the current time passed in by
 * the caller. The nested membership object feeds the expiry, the kind and the renewal address, and
 * missing fields fall back to defaults instead of failing. Active and inactive members both get an
 * expiry text, but only active ones see the kind and the days left.
 */
#include "membership_view.h"

#include <limits>

#include "ui_texts.h"

namespace {

QString kindText(const QString& kind) {
  if (kind == u"trial") return UiTexts::membershipTrial();
  if (kind == u"grant") return UiTexts::membershipGrant();
  return UiTexts::membershipPaid();
}

QString expiryText(const QDateTime& expires) {
  if (!expires.isValid()) return UiTexts::membershipExpiryUnknown();
  return UiTexts::membershipExpiry().arg(
      expires.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

QUrl renewalUrl(const QJsonObject& membership) {
  // Only a web address is opened: the back end's text never names a program or a local file.
  const QUrl given(membership.value(QLatin1String("renewal_url")).toString(), QUrl::StrictMode);
  if (given.isValid() && (given.scheme() == u"https" || given.scheme() == u"http") &&
      !given.host().isEmpty())
    return given;
  // A relative, malformed or host-less address ends here too, so the caller gets the support page
  // instead.
  return QUrl(QStringLiteral(QUORVANE_SUPPORT_URL));
}

}  // namespace

int membershipDaysLeft(const QDateTime& now, const QDateTime& expires) {
  if (!now.isValid() || !expires.isValid()) return 0;
  // Dates are compared, not elapsed hours: 23:59 to 00:01 UTC the next day counts as 1, and 00:01
  // to 23:59 on one day as 0.
  const qint64 days = now.toUTC().date().daysTo(expires.toUTC().date());
  return days < 1 ? 0 : int(qMin<qint64>(days, std::numeric_limits<int>::max()));
}

MembershipView membershipView(const QJsonObject& profile, const QDateTime& now) {
  const QJsonObject membership = profile.value(QLatin1String("membership")).toObject();
  // A missing or unreadable value gives an invalid time, which later becomes 0 days and the
  // unknown-expiry text.
  const QDateTime expires =
      QDateTime::fromString(membership.value(QLatin1String("expires_at")).toString(), Qt::ISODate);

  MembershipView view;
  view.account = profile.value(QLatin1String("account")).toString();
  view.active = membership.value(QLatin1String("active")).toBool(false);
  view.renewalUrl = renewalUrl(membership);
  if (view.active) {
    view.statusText = UiTexts::membershipActive().arg(
        kindText(membership.value(QLatin1String("kind")).toString()),
        QString::number(membershipDaysLeft(now, expires)));
    view.expiryText = expiryText(expires);
  } else {
    view.statusText = UiTexts::membershipInactive();
    view.expiryText = expiryText(expires);
  }
  return view;
}
