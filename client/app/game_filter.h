// Which game tiles the search field and the recent tab leave visible.
#pragma once

#include <QString>
#include <QStringList>

// True when `filter`, trimmed, is empty or occurs in `tileText` ignoring case.
bool tileMatchesSearch(const QString& tileText, const QString& filter);

// The recent tab: the search applies and the slug must be in `recent` (exact).
bool tileMatchesRecent(const QString& tileText, const QString& slug, const QString& filter,
                       const QStringList& recent);
