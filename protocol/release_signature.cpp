/*
 * Lays out a release's members as the exact bytes a signature covers, and converts UTC timestamps
 * to and from Unix seconds. CanonicalReleaseBytes passes the members in a fixed order to
 * AppendMember. FormatUtcTime splits the seconds into days and time of day and gets the date from
 * CivilFromDays, while ParseUtcTime checks form and ranges before DaysFromCivil does the reverse.
 */
#include "protocol/release_signature.h"

#include <cstdio>

namespace quorvane::protocol {

namespace {

// A version of 1.2 becomes version=3:1.2 and a line feed.
void AppendMember(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out += '=';
  out += std::to_string(value.size());
  out += ':';
  out.append(value);
  out += '\n';
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years start in March here, which puts the leap day last; January and February count to the
  // year before.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: April, m = 1,
  // gives 31.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era is 400 years or 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so
  // the latter gives 0.
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  int64_t year, month, day;
};

CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  // Division truncates toward zero, so the offset makes negative days round down: -1 falls in era
  // -1, not 0.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  // The corrections keep a leap year's last day in its own year: day 1460 gives 1459 / 365 = 3,
  // where plain division would give 4.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t DaysInMonth(int64_t year, int64_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, since it indexes the table.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Exactly `digits` decimal digits at `offset`.
std::optional<int64_t> Digits(std::string_view text, std::size_t offset, std::size_t digits) {
  int64_t value = 0;
  for (std::size_t i = offset; i < offset + digits; ++i) {
    // There is no bounds check here; the caller has already checked the text's length.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string CanonicalReleaseBytes(const SignedRelease& release) {
  std::string out = "quorvane-release-v1\n";
  AppendMember(out, "version", release.version);
  AppendMember(out, "platform", release.platform);
  AppendMember(out, "channel", release.channel);
  AppendMember(out, "download_url", release.download_url);
  AppendMember(out, "sha256", release.sha256);
  AppendMember(out, "size_bytes", std::to_string(release.size_bytes));
  AppendMember(out, "mandatory", release.mandatory ? "true" : "false");
  // Copied as given, so another spelling of the same time would change the signed bytes.
  AppendMember(out, "expires_at", release.expires_at);
  return out;
}

std::string FormatUtcTime(int64_t unix_seconds) {
  // Rounds down for times before 1970: -1 gives day -1 and second 86399, which is
  // 1969-12-31T23:59:59Z.
  const int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
  const int64_t seconds_of_day = unix_seconds - days * 86400;
  const CivilDate date = CivilFromDays(days);
  char text[128];  // room for any int64_t field, so the compiler can prove nothing is cut
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(date.year), static_cast<long long>(date.month),
                static_cast<long long>(date.day), static_cast<long long>(seconds_of_day / 3600),
                static_cast<long long>(seconds_of_day / 60 % 60),
                static_cast<long long>(seconds_of_day % 60));
  return text;
}

std::optional<int64_t> ParseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The month's range is tested before DaysInMonth uses it. A leap second, written as 60, is
  // refused.
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59)
    return std::nullopt;
  return DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace quorvane::protocol
