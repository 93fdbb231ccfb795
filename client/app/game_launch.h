// Starting a game through Steam once acceleration runs.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// "steam://rungameid/<id>" for the games with a known Steam application; exact, case-sensitive.
std::optional<QUrl> steamLaunchUrl(const QString& slug);
