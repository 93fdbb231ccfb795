// The membership texts of the member card, from the profile the back end sent.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

struct MembershipView {
  QString account;
  QString statusText;  // "会员状态：…"
  QString expiryText;  // "到期时间：…"
  bool active = false;
};

// Calendar days from `now` to `expires`, both taken in UTC; 0 when below 1 or `expires` invalid.
int membershipDaysLeft(const QDateTime& now, const QDateTime& expires);

MembershipView membershipView(const QJsonObject& profile, const QDateTime& now);
