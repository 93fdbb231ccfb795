#include "core/hidden_value_input.h"

#include <optional>

namespace quorvane::core {
namespace {

// Stands for every hidden character: a plain string character, so the parser sees a string of
// the same length and no escape.
constexpr char kFiller = 'x';
// Stands for a control character, which a JSON string may not hold: the parser refuses the
// document as it would have refused the original.
constexpr char kRefusedCharacter = '\x01';

bool IsJsonWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20;
}

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The character a JSON escape stands for (the letter after the backslash), or nullopt.
std::optional<char> EscapedCharacter(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

}  // namespace

char HiddenValueInput::Shown(std::size_t position) const {
  const char c = text_[position];
  switch (state_) {
    case State::kShowing:
    case State::kAwaitingValue:
      return c;
    case State::kInValue:
      if (c == '"') return c;
      return IsControl(c) ? kRefusedCharacter : kFiller;
    case State::kAfterBackslash:
      return IsControl(c) ? kRefusedCharacter : kFiller;
  }
  return c;
}

void HiddenValueInput::Advance(std::size_t position) {
  const char c = text_[position];
  switch (state_) {
    case State::kShowing:
      return;
    case State::kAwaitingValue:
      if (c == '"') {
        hidden_.Clear();
        state_ = State::kInValue;
      } else if (!IsJsonWhiteSpace(c) && c != ':') {
        state_ = State::kShowing;  // not a string: the reader refuses its type
      }
      return;
    case State::kInValue:
      if (c == '"') {
        state_ = State::kShowing;
        return;
      }
      hidden_.Append(c);
      if (c == '\\') state_ = State::kAfterBackslash;
      return;
    case State::kAfterBackslash:
      hidden_.Append(c);
      state_ = State::kInValue;
      return;
  }
}

bool HiddenValueInput::TakeHiddenValue(SecretText& value) {
  value.Clear();
  value.Reserve(hidden_.size());
  const std::string_view raw = hidden_.view();
  bool well_formed = true;
  for (std::size_t i = 0; i < raw.size() && well_formed; ++i) {
    if (raw[i] != '\\') {
      value.Append(raw[i]);
      continue;
    }
    if (++i == raw.size()) {
      well_formed = false;
    } else if (raw[i] == 'u') {
      unsigned code = 0;
      for (int digit = 0; digit < 4 && well_formed; ++digit) {
        const auto nibble = ++i < raw.size() ? HexDigit(raw[i]) : std::nullopt;
        well_formed = nibble.has_value();
        code = code << 4 | nibble.value_or(0);
      }
      value.Append(code < 0x80 ? static_cast<char>(code) : '\x80');
    } else if (const auto escaped = EscapedCharacter(raw[i])) {
      value.Append(*escaped);
    } else {
      well_formed = false;
    }
  }
  hidden_.Clear();
  if (!well_formed) value.Clear();
  return well_formed;
}

}  // namespace quorvane::core
