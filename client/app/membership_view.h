// The membership texts of the member card, from the profile the back end sent.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

struct MembershipView {
  QString account;
  QString statusText;  // "会员状态：…"
  QString expiryText;  // "到期时间：…"
  bool active = false;
  // Where to renew: the back end's "renewal_url" when it is an http(s) address, else the
  // product's own support page.
  QUrl renewalUrl;
};

// Calendar days from `now` to `expires`, both taken in UTC; 0 when below 1 or `expires` invalid.
int membershipDaysLeft(const QDateTime& now, const QDateTime& expires);

MembershipView membershipView(const QJsonObject& profile, const QDateTime& now);
