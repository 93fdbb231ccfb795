// Release version comparison for the update check.
#pragma once

#include <QString>

// True when `release` is newer than `running`. "-alpha" and "-beta" are deleted from the release
// text first; both are then read as dot-separated decimal segments from the start of the text up
// to the first character that cannot continue them. A release with no segment is never newer.
bool isNewerVersion(const QString& release, const QString& running);
