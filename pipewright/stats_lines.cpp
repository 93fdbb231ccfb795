/*
 * Builds the text from whichever figures are present. An optional figure that is absent drops or
 * changes its phrase instead of printing as zero, and measurements with neither a probe nor game
 * destinations give an empty string.
 */
#include "stats_lines.h"

#include <array>
#include <charconv>
#include <optional>

namespace quorvane::pipewright {
namespace {

// std::to_chars ignores the locale, so the decimal separator is a point on every system. It writes
// no terminator, hence the string is bounded by the returned end pointer.
std::string Fixed(double value, int decimals) {
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::fixed, decimals);
  return std::string(text.data(), written.ptr);
}

std::string Ms(double ms) {
  return Fixed(ms, 1) + " ms";
}

// Takes a fraction, not a percentage: 0.083 is scaled to 8.3 and reads "8.3 %".
std::string Percent(double share) {
  return Fixed(share * 100, 1) + " %";
}

// A side without an rtt is still a measured side: it reads "no answer" and keeps its loss and
// sample count.
std::string Side(std::string_view name, const std::optional<protocol::PathFigures>& side) {
  if (!side) return std::string(name) + " not measured yet";
  std::string text(name);
  text += side->rtt_ms ? " rtt " + Ms(*side->rtt_ms) : " no answer";
  text += ", loss " + Percent(side->loss) + " (" + std::to_string(side->samples) + " samples)";
  return text;
}

}  // namespace

std::string MeasurementLines(const protocol::PathMeasurements& measurements) {
  std::string lines;
  if (const auto& probe = measurements.probe) {
    lines += "tunnel probe " + probe->target + ": ";
    // Median and jitter are looked at only beside an rtt.
    if (probe->rtt_ms) {
      lines += "rtt " + Ms(*probe->rtt_ms);
      if (probe->rtt_p50_ms) lines += " (median " + Ms(*probe->rtt_p50_ms) + " over 10 s)";
      if (probe->jitter_ms) lines += ", jitter " + Ms(*probe->jitter_ms);
    } else {
      lines += "never answered";
    }
    lines += ", loss " + Percent(probe->loss_10s) + " over 10 s, " + Percent(probe->loss_60s) +
             " over 60 s, " + std::to_string(probe->answered) + " of " +
             std::to_string(probe->sent) + " answered";
    if (probe->last_answer_age_ms) {
      lines += ", last answer " + std::to_string(*probe->last_answer_age_ms) + " ms ago";
    }
    lines += "\n";
  }
  for (const protocol::GamePathFigures& path : measurements.game_paths) {
    lines += "game destination " + path.destination + ": " +
             Side("through the tunnel", path.tunnel) + "; " + Side("direct", path.direct) + "\n";
  }
  return lines;
}

}  // namespace quorvane::pipewright
