// The status line while an update downloads.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// "正在下载更新：<percent>%" with the truncated percentage; nothing while the total is unknown.
std::optional<QString> downloadProgressText(qlonglong received, qlonglong total);
