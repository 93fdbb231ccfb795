/*
 * Writes tunnel figures as a compact JSON body and reads such a body back. Writing is string
 * building: MakeStatsBody lays down the fixed members, then appends recovery, measurements and
 * game traffic only where there is something to report. Reading passes one json::Reader by
 * reference through nested helpers, so each helper has to consume exactly its own value. A helper
 * that returns false makes ParseStatsBody give nullopt, and rules that span several members are
 * checked after the object is read, because members may come in any order.
 */
#include "protocol/stats_body.h"

#include <array>
#include <charconv>

#include "json_reader.h"
#include "protocol/control_frame.h"

namespace quorvane::protocol {
namespace {

// An error code as the service writes them; nothing that would need escaping in JSON.
bool IsCode(std::string_view text) {
  // An empty text is no code, which is how MakeIdleStatsBody falls back to the plain idle body.
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// A dotted IPv4 address as the service writes one.
bool IsDottedAddress(std::string_view text) {
  if (text.empty() || text.size() > 15) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

// Fixed decimals in the C locale whatever the process's locale is (the client's is the user's).
std::string Fixed(double value, int decimals) {
  std::array<char, 32> text{};
  // With one decimal 20.44 becomes 20.4, and with three 0.0834 becomes 0.083. A negative value is
  // written as zero.
  const auto written = std::to_chars(text.data(), text.data() + text.size(),
                                     value < 0 ? 0.0 : value, std::chars_format::fixed, decimals);
  // to_chars writes no terminating zero, so the end of the text has to come from the returned
  // pointer.
  return std::string(text.data(), written.ptr);
}

// Needs a body that already holds at least the opening brace, since back() on an empty string is
// undefined. The value goes in as it stands, so the caller passes finished JSON, quotes included
// for a string.
void AppendMember(std::string& body, std::string_view key, const std::string& value) {
  // Right after the brace there is nothing to separate, so whichever member comes first goes
  // without a comma.
  if (body.back() != '{') body += ',';
  body += '"';
  body += key;
  body += "\":";
  body += value;
}

// An absent figure leaves out the whole member rather than writing null; the reader then leaves
// its optional empty.
void AppendOptionalMs(std::string& body, std::string_view key, const std::optional<double>& ms) {
  if (ms) AppendMember(body, key, Fixed(*ms, 1));
}

// The target is quoted without escaping, so the caller must have checked it with IsDottedAddress
// first.
std::string ProbeObject(const ProbeFigures& probe) {
  std::string body = "{";
  AppendMember(body, "target", '"' + probe.target + '"');
  AppendMember(body, "sent", std::to_string(probe.sent));
  AppendMember(body, "answered", std::to_string(probe.answered));
  AppendOptionalMs(body, "rtt_ms", probe.rtt_ms);
  AppendOptionalMs(body, "rtt_p50_ms", probe.rtt_p50_ms);
  AppendOptionalMs(body, "jitter_ms", probe.jitter_ms);
  AppendMember(body, "loss_10s", Fixed(probe.loss_10s, 3));
  AppendMember(body, "loss_60s", Fixed(probe.loss_60s, 3));
  if (probe.last_answer_age_ms) {
    AppendMember(body, "last_answer_age_ms", std::to_string(*probe.last_answer_age_ms));
  }
  return body + "}";
}

// Without a round trip, loss becomes the first member, as in {"loss":1.000,"samples":20};
// AppendMember settles the comma.
std::string PathObject(const PathFigures& path) {
  std::string body = "{";
  AppendOptionalMs(body, "rtt_ms", path.rtt_ms);
  AppendMember(body, "loss", Fixed(path.loss, 3));
  AppendMember(body, "samples", std::to_string(path.samples));
  return body + "}";
}

// Both members start with a comma, so the body must already hold at least one member.
void AppendMeasurements(std::string& body, const PathMeasurements& measurements) {
  // Only what can travel unescaped; an address that is not one is left out, not written raw.
  if (measurements.probe && IsDottedAddress(measurements.probe->target)) {
    body += R"(,"probe":)" + ProbeObject(*measurements.probe);
  }
  std::string paths;
  for (const GamePathFigures& path : measurements.game_paths) {
    // A path measured on neither side would carry only its destination, so it is left out as well.
    if (!IsDottedAddress(path.destination) || (!path.tunnel && !path.direct)) continue;
    std::string item = R"({"destination":")" + path.destination + '"';
    if (path.tunnel) item += R"(,"tunnel":)" + PathObject(*path.tunnel);
    if (path.direct) item += R"(,"direct":)" + PathObject(*path.direct);
    paths += (paths.empty() ? "" : ",") + item + "}";
  }
  // The array is built apart first, so that when no path qualifies the key is missing instead of
  // holding an empty list.
  if (!paths.empty()) body += R"(,"game_paths":[)" + paths + "]";
}

// Members read at most once each; any other key is skipped.
class MemberSet {
 public:
  // Records the key and returns false if it was already there. The object callbacks pass that
  // false on, so a duplicate refuses the whole body, even when the repeated key is an unknown one.
  bool First(const std::string& key) {
    for (const std::string& seen : seen_) {
      if (seen == key) return false;
    }
    seen_.push_back(key);
    return true;
  }
  bool Has(std::string_view key) const {
    for (const std::string& seen : seen_) {
      if (seen == key) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> seen_;
};

// Takes whole numbers that fit 64 unsigned bits: -1, 1.5 and 18446744073709551616 are refused. On
// failure out keeps its former value.
bool ReadCount(json::Reader& reader, uint64_t& out) {
  json::Number number;
  if (!reader.ReadNumber(number) || !number.integer) return false;
  out = *number.integer;
  return true;
}

bool ReadDecimal(json::Reader& reader, double& out) {
  json::Number number;
  if (!reader.ReadNumber(number)) return false;
  out = number.value;
  return true;
}

// Goes through a local value so that the optional stays empty when the number cannot be read.
bool ReadOptionalDecimal(json::Reader& reader, std::optional<double>& out) {
  double value = 0;
  if (!ReadDecimal(reader, value)) return false;
  out = value;
  return true;
}

// A share is a fraction, not a percentage: 1.0 means everything was lost, and 1.5 is refused.
bool ReadShare(json::Reader& reader, double& out) {
  return ReadDecimal(reader, out) && out <= 1.0;
}

bool ReadProbe(json::Reader& reader, ProbeFigures& probe) {
  MemberSet seen;
  const bool read = reader.ReadObject([&](const std::string& key) {
    if (!seen.First(key)) return false;
    if (key == "target") return reader.ReadString(probe.target) && IsDottedAddress(probe.target);
    if (key == "sent") return ReadCount(reader, probe.sent);
    if (key == "answered") return ReadCount(reader, probe.answered);
    if (key == "rtt_ms") return ReadOptionalDecimal(reader, probe.rtt_ms);
    if (key == "rtt_p50_ms") return ReadOptionalDecimal(reader, probe.rtt_p50_ms);
    if (key == "jitter_ms") return ReadOptionalDecimal(reader, probe.jitter_ms);
    if (key == "loss_10s") return ReadShare(reader, probe.loss_10s);
    if (key == "loss_60s") return ReadShare(reader, probe.loss_60s);
    if (key == "last_answer_age_ms") {
      uint64_t age = 0;
      if (!ReadCount(reader, age)) return false;
      probe.last_answer_age_ms = age;
      return true;
    }
    return reader.SkipValue();
  });
  // The round trips, the jitter and the age may be missing, as the writer omits them when unknown;
  // the rest are required. Comparing answered with sent has to wait until here, because either may
  // come first.
  return read && seen.Has("target") && seen.Has("sent") && seen.Has("answered") &&
         seen.Has("loss_10s") && seen.Has("loss_60s") && probe.answered <= probe.sent;
}

bool ReadPath(json::Reader& reader, PathFigures& path) {
  MemberSet seen;
  const bool read = reader.ReadObject([&](const std::string& key) {
    if (!seen.First(key)) return false;
    if (key == "rtt_ms") return ReadOptionalDecimal(reader, path.rtt_ms);
    if (key == "loss") return ReadShare(reader, path.loss);
    if (key == "samples") return ReadCount(reader, path.samples);
    return reader.SkipValue();
  });
  // rtt_ms is not required: a path that never answered has a loss and a sample count but no round
  // trip.
  return read && seen.Has("loss") && seen.Has("samples");
}

// One bad element refuses the whole array. An element needs its destination, while either side may
// be missing.
bool ReadGamePaths(json::Reader& reader, std::vector<GamePathFigures>& paths) {
  return reader.ReadArray([&] {
    GamePathFigures path;
    MemberSet seen;
    const bool read = reader.ReadObject([&](const std::string& key) {
      if (!seen.First(key)) return false;
      if (key == "destination") {
        return reader.ReadString(path.destination) && IsDottedAddress(path.destination);
      }
      if (key == "tunnel" || key == "direct") {
        // Read into a local first, so the optional side is set only once its object has passed
        // ReadPath.
        PathFigures side;
        if (!ReadPath(reader, side)) return false;
        (key == "tunnel" ? path.tunnel : path.direct) = side;
        return true;
      }
      return reader.SkipValue();
    });
    if (!read || !seen.Has("destination")) return false;
    paths.push_back(std::move(path));
    return true;
  });
}

}  // namespace

std::string MakeStatsBody(const TunnelStats& stats, const TunnelRecovery& recovery,
                          const PathMeasurements& measurements,
                          const std::optional<GameTraffic>& game) {
  // The state and handshake age open the body, so everything appended later can begin with a
  // comma.
  std::string body = R"({"state":"accelerating","handshake_age_ms":)";
  body += stats.handshake_age_ms ? std::to_string(*stats.handshake_age_ms) : "null";
  body += R"(,"rx_bytes":)" + std::to_string(stats.rx_bytes);
  body += R"(,"tx_bytes":)" + std::to_string(stats.tx_bytes);
  // The three recovery members travel together: with no resumes but one restart, resumes is still
  // written as 0. Without any recovery the body stays in its shorter form.
  if (recovery.happened() || recovery.recovered_age_ms) {
    body += R"(,"resumes":)" + std::to_string(recovery.resumes);
    body += R"(,"component_restarts":)" + std::to_string(recovery.component_restarts);
    body += R"(,"recovered_age_ms":)";
    body += recovery.recovered_age_ms ? std::to_string(*recovery.recovered_age_ms) : "null";
  }
  AppendMeasurements(body, measurements);
  if (game) {
    body += R"(,"game_flows":)" + std::to_string(game->flows);
    body += R"(,"game_moves_failed":)" + std::to_string(game->moves_failed);
  }
  body += "}";
  return body;
}

std::string MakeIdleStatsBody(std::string_view ended) {
  // Text that is not a code is dropped and the plain idle body sent, which also covers a tunnel
  // with no reason to report.
  if (!IsCode(ended)) return std::string(body::kIdle);
  return R"({"state":"idle","ended":")" + std::string(ended) + "\"}";
}

// Fills one reading in a single pass and decides only afterwards whether its members fit the
// state, since state may be the last key.
std::optional<StatsReading> ParseStatsBody(std::string_view body) {
  StatsReading reading;
  GameTraffic game;
  std::string state;
  MemberSet seen;
  json::Reader reader(body);
  const bool read = reader.ReadObject([&](const std::string& key) {
    if (!seen.First(key)) return false;
    if (key == "state") return reader.ReadString(state);
    // Both ages may be null on the wire. The key then counts as seen while its optional stays
    // empty, which keeps "no age" apart from an age of 0.
    if (key == "handshake_age_ms" || key == "recovered_age_ms") {
      bool is_null = false;
      reader.ReadNull(is_null);
      if (is_null) return true;
      uint64_t age = 0;
      if (!ReadCount(reader, age)) return false;
      (key == "handshake_age_ms" ? reading.stats.handshake_age_ms
                                 : reading.recovery.recovered_age_ms) = age;
      return true;
    }
    if (key == "rx_bytes") return ReadCount(reader, reading.stats.rx_bytes);
    if (key == "tx_bytes") return ReadCount(reader, reading.stats.tx_bytes);
    if (key == "resumes") return ReadCount(reader, reading.recovery.resumes);
    if (key == "component_restarts") return ReadCount(reader, reading.recovery.component_restarts);
    if (key == "ended") return reader.ReadString(reading.ended) && IsCode(reading.ended);
    if (key == "probe") return ReadProbe(reader, reading.measurements.probe.emplace());
    if (key == "game_paths") return ReadGamePaths(reader, reading.measurements.game_paths);
    if (key == "game_flows") return ReadCount(reader, game.flows);
    if (key == "game_moves_failed") return ReadCount(reader, game.moves_failed);
    return reader.SkipValue();
  });
  // AtEnd refuses text left over after the closing brace, such as a stray x.
  if (!read || !reader.AtEnd() || !seen.Has("state")) return std::nullopt;
  if (state == "idle") {
    // An idle answer carries no figures; any it carries would be meaningless.
    for (const std::string_view figure :
         {"handshake_age_ms", "rx_bytes", "tx_bytes", "resumes", "component_restarts",
          "recovered_age_ms", "probe", "game_paths", "game_flows", "game_moves_failed"}) {
      if (seen.Has(figure)) return std::nullopt;
    }
    // Starts from a fresh reading so that only the end code is carried over.
    StatsReading idle;
    idle.ended = std::move(reading.ended);
    return idle;
  }
  // IsCode refuses an empty end code, so a non-empty one here means that the key was present,
  // which only an idle body may have. The two game members must come both or not at all.
  if (state != "accelerating" || !seen.Has("handshake_age_ms") || !seen.Has("rx_bytes") ||
      !seen.Has("tx_bytes") || !reading.ended.empty() ||
      seen.Has("game_flows") != seen.Has("game_moves_failed")) {
    return std::nullopt;
  }
  reading.accelerating = true;
  // The game figures were gathered outside the reading, so the optional is set only when the pair
  // was there.
  if (seen.Has("game_flows")) reading.game = game;
  return reading;
}

}  // namespace quorvane::protocol
