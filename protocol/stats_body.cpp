#include "protocol/stats_body.h"

#include <cctype>
#include <limits>

#include "protocol/control_frame.h"

namespace quorvane::protocol {
namespace {

// A cursor over one flat JSON object: string keys, and string, unsigned integer, null or boolean
// values. Nothing nested is needed by any body the service sends.
class FlatObjectReader {
 public:
  explicit FlatObjectReader(std::string_view text) : text_(text) {}

  struct Value {
    enum class Kind { kString, kNumber, kNull, kOther } kind = Kind::kOther;
    std::string text;     // kString
    uint64_t number = 0;  // kNumber (unsigned integers only)
  };

  // Calls on_member(key, value) for each member; false when the text is not such an object.
  template <typename OnMember>
  bool Read(OnMember&& on_member) {
    SkipSpace();
    if (!Take('{')) return false;
    SkipSpace();
    if (!Take('}')) {
      for (;;) {
        std::string key;
        Value value;
        SkipSpace();
        if (!ReadString(key)) return false;
        SkipSpace();
        if (!Take(':')) return false;
        SkipSpace();
        if (!ReadValue(value) || !on_member(key, value)) return false;
        SkipSpace();
        if (Take('}')) break;
        if (!Take(',')) return false;
      }
    }
    SkipSpace();
    return position_ == text_.size();
  }

 private:
  bool Take(char c) {
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }
  bool TakeWord(std::string_view word) {
    if (text_.substr(position_, word.size()) != word) return false;
    position_ += word.size();
    return true;
  }
  void SkipSpace() {
    while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                        text_[position_] == '\n' || text_[position_] == '\r')) {
      ++position_;
    }
  }
  // Escapes are kept as written: no key or value of interest contains one.
  bool ReadString(std::string& out) {
    if (!Take('"')) return false;
    while (position_ < text_.size()) {
      const char c = text_[position_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (position_ >= text_.size()) return false;
        out += c;
        out += text_[position_++];
        continue;
      }
      out += c;
    }
    return false;
  }
  bool ReadNumber(uint64_t& out) {
    const std::size_t start = position_;
    out = 0;
    while (position_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[position_]))) {
      const uint64_t digit = static_cast<uint64_t>(text_[position_] - '0');
      if (out > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
      out = out * 10 + digit;
      ++position_;
    }
    const std::size_t digits = position_ - start;
    // JSON has no leading zeros; fractions and exponents are never sent.
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    return position_ >= text_.size() ||
           (text_[position_] != '.' && text_[position_] != 'e' && text_[position_] != 'E');
  }
  bool ReadValue(Value& value) {
    if (position_ >= text_.size()) return false;
    const char c = text_[position_];
    if (c == '"') {
      value.kind = Value::Kind::kString;
      return ReadString(value.text);
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      value.kind = Value::Kind::kNumber;
      return ReadNumber(value.number);
    }
    if (TakeWord("null")) {
      value.kind = Value::Kind::kNull;
      return true;
    }
    value.kind = Value::Kind::kOther;
    return TakeWord("true") || TakeWord("false");
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

// An error code as the service writes them; nothing that would need escaping in JSON.
bool IsCode(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::string MakeStatsBody(const TunnelStats& stats, const TunnelRecovery& recovery,
                          const std::optional<GameTraffic>& game) {
  std::string body = R"({"state":"accelerating","handshake_age_ms":)";
  body += stats.handshake_age_ms ? std::to_string(*stats.handshake_age_ms) : "null";
  body += R"(,"rx_bytes":)" + std::to_string(stats.rx_bytes);
  body += R"(,"tx_bytes":)" + std::to_string(stats.tx_bytes);
  if (recovery.happened() || recovery.recovered_age_ms) {
    body += R"(,"resumes":)" + std::to_string(recovery.resumes);
    body += R"(,"component_restarts":)" + std::to_string(recovery.component_restarts);
    body += R"(,"recovered_age_ms":)";
    body += recovery.recovered_age_ms ? std::to_string(*recovery.recovered_age_ms) : "null";
  }
  if (game) {
    body += R"(,"game_flows":)" + std::to_string(game->flows);
    body += R"(,"game_moves_failed":)" + std::to_string(game->moves_failed);
  }
  body += "}";
  return body;
}

std::string MakeIdleStatsBody(std::string_view ended) {
  if (!IsCode(ended)) return std::string(body::kIdle);
  return R"({"state":"idle","ended":")" + std::string(ended) + "\"}";
}

std::optional<StatsReading> ParseStatsBody(std::string_view body) {
  using Kind = FlatObjectReader::Value::Kind;
  std::optional<std::string> state;
  bool has_age = false;
  bool has_rx = false;
  bool has_tx = false;
  bool has_resumes = false;
  bool has_restarts = false;
  bool has_recovered_age = false;
  bool has_game_flows = false;
  bool has_moves_failed = false;
  GameTraffic game;
  StatsReading reading;
  bool duplicate = false;
  const bool read = FlatObjectReader(body).Read(
      [&](const std::string& key, const FlatObjectReader::Value& value) {
        if (key == "state") {
          if (value.kind != Kind::kString) return false;
          duplicate |= state.has_value();
          state = value.text;
        } else if (key == "handshake_age_ms") {
          if (value.kind != Kind::kNumber && value.kind != Kind::kNull) return false;
          duplicate |= has_age;
          has_age = true;
          if (value.kind == Kind::kNumber) reading.stats.handshake_age_ms = value.number;
        } else if (key == "rx_bytes" || key == "tx_bytes") {
          if (value.kind != Kind::kNumber) return false;
          bool& seen = key == "rx_bytes" ? has_rx : has_tx;
          duplicate |= seen;
          seen = true;
          (key == "rx_bytes" ? reading.stats.rx_bytes : reading.stats.tx_bytes) = value.number;
        } else if (key == "resumes" || key == "component_restarts") {
          if (value.kind != Kind::kNumber) return false;
          const bool resumes = key == "resumes";
          bool& seen = resumes ? has_resumes : has_restarts;
          duplicate |= seen;
          seen = true;
          (resumes ? reading.recovery.resumes : reading.recovery.component_restarts) = value.number;
        } else if (key == "recovered_age_ms") {
          if (value.kind != Kind::kNumber && value.kind != Kind::kNull) return false;
          duplicate |= has_recovered_age;
          has_recovered_age = true;
          if (value.kind == Kind::kNumber) reading.recovery.recovered_age_ms = value.number;
        } else if (key == "game_flows" || key == "game_moves_failed") {
          if (value.kind != Kind::kNumber) return false;
          const bool flows = key == "game_flows";
          bool& seen = flows ? has_game_flows : has_moves_failed;
          duplicate |= seen;
          seen = true;
          (flows ? game.flows : game.moves_failed) = value.number;
        } else if (key == "ended") {
          if (value.kind != Kind::kString || !IsCode(value.text)) return false;
          duplicate |= !reading.ended.empty();
          reading.ended = value.text;
        }
        return true;
      });
  if (!read || duplicate || !state) return std::nullopt;
  if (*state == "idle") {
    // An idle answer carries no figures; any it carries would be meaningless.
    if (has_age || has_rx || has_tx || has_resumes || has_restarts || has_recovered_age ||
        has_game_flows || has_moves_failed) {
      return std::nullopt;
    }
    StatsReading idle;
    idle.ended = std::move(reading.ended);
    return idle;
  }
  if (*state != "accelerating" || !has_age || !has_rx || !has_tx || !reading.ended.empty() ||
      has_game_flows != has_moves_failed) {
    return std::nullopt;
  }
  reading.accelerating = true;
  if (has_game_flows) reading.game = game;
  return reading;
}

}  // namespace quorvane::protocol
