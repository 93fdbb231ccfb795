#include "version_compare.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Dot-separated ASCII decimal segments from the start of the text; the first character that
// cannot continue the sequence ends it (a dot counts only when a digit follows). A segment too
// large for 64 bits ends the sequence before it.
std::vector<quint64> leadingSegments(const QString& text) {
  std::vector<quint64> segments;
  qsizetype i = 0;
  const auto isDigit = [&text](qsizetype at) {
    return at < text.size() && text[at] >= u'0' && text[at] <= u'9';
  };
  while (isDigit(i)) {
    quint64 value = 0;
    bool overflow = false;
    for (; isDigit(i); ++i) {
      const quint64 digit = text[i].unicode() - u'0';
      if (value > (std::numeric_limits<quint64>::max() - digit) / 10) overflow = true;
      value = value * 10 + digit;
    }
    if (overflow) break;
    segments.push_back(value);
    if (i < text.size() && text[i] == u'.' && isDigit(i + 1))
      ++i;
    else
      break;
  }
  return segments;
}

}  // namespace

bool isNewerVersion(const QString& release, const QString& running) {
  QString comparable = release;
  comparable.remove(QStringLiteral("-alpha"));
  comparable.remove(QStringLiteral("-beta"));
  const std::vector<quint64> offered = leadingSegments(comparable);
  if (offered.empty()) return false;
  const std::vector<quint64> current = leadingSegments(running);
  // Lexicographic order: the first differing segment decides, and of two sequences where one is a
  // prefix of the other the longer one is newer (0.5.1.0 is newer than 0.5.1).
  return std::lexicographical_compare(current.begin(), current.end(), offered.begin(),
                                      offered.end());
}
