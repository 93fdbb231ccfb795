// What the status line and the failure box say about an update download.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// "正在下载更新：<percent>%" with the truncated percentage; nothing while the total is unknown.
std::optional<QString> downloadProgressText(qlonglong received, qlonglong total);

struct UpdateFailureText {
  QString reason;  // short, for the status line and the box
  QString detail;  // technical wording after the reason ("更新下载失败：<network error>"), or empty
};

// Splits a failure message at its first full-width colon.
UpdateFailureText splitUpdateFailure(const QString& message);
