/*
 * Turns download byte counts into a percentage text and cuts a failure message into reason and
 * detail.
 */
#include "download_progress.h"

#include "ui_texts.h"

std::optional<QString> downloadProgressText(qlonglong received, qlonglong total) {
  if (total <= 0) return std::nullopt;
  // Multiplied before dividing: 999 of 1000 gives 99, not 0.
  const qint64 percent = qint64(received) * 100 / qint64(total);
  return UiTexts::updateProgress().arg(percent);
}

UpdateFailureText splitUpdateFailure(const QString& message) {
  const qsizetype colon = message.indexOf(QChar(u'：'));
  if (colon < 0) return {message, QString()};
  return {message.left(colon), message.mid(colon + 1).trimmed()};
}
