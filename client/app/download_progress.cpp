#include "download_progress.h"

std::optional<QString> downloadProgressText(qlonglong received, qlonglong total) {
  if (total <= 0) return std::nullopt;
  const qint64 percent = qint64(received) * 100 / qint64(total);
  return QStringLiteral("正在下载更新：%1%").arg(percent);
}

UpdateFailureText splitUpdateFailure(const QString& message) {
  const qsizetype colon = message.indexOf(QChar(u'：'));
  if (colon < 0) return {message, QString()};
  return {message.left(colon), message.mid(colon + 1).trimmed()};
}
