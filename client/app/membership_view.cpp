#include "membership_view.h"

#include <limits>

namespace {

QString kindText(const QString& kind) {
  if (kind == u"trial") return QStringLiteral("试用会员");
  if (kind == u"grant") return QStringLiteral("赠送会员");
  return QStringLiteral("正式会员");
}

QString expiryText(const QDateTime& expires) {
  return QStringLiteral("到期时间：%1")
      .arg(expires.isValid() ? expires.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                             : QStringLiteral("--"));
}

}  // namespace

int membershipDaysLeft(const QDateTime& now, const QDateTime& expires) {
  if (!now.isValid() || !expires.isValid()) return 0;
  const qint64 days = now.toUTC().date().daysTo(expires.toUTC().date());
  return days < 1 ? 0 : int(qMin<qint64>(days, std::numeric_limits<int>::max()));
}

MembershipView membershipView(const QJsonObject& profile, const QDateTime& now) {
  const QJsonObject membership = profile.value(QLatin1String("membership")).toObject();
  const QDateTime expires =
      QDateTime::fromString(membership.value(QLatin1String("expires_at")).toString(), Qt::ISODate);

  MembershipView view;
  view.account = profile.value(QLatin1String("account")).toString();
  view.active = membership.value(QLatin1String("active")).toBool(false);
  if (view.active) {
    view.statusText = QStringLiteral("会员状态：%1 · 剩余 %2 天")
                          .arg(kindText(membership.value(QLatin1String("kind")).toString()),
                               QString::number(membershipDaysLeft(now, expires)));
    view.expiryText = expiryText(expires);
  } else {
    view.statusText = QStringLiteral("会员状态：未开通或已过期");
    view.expiryText = expiryText(expires);
  }
  return view;
}
