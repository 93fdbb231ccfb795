/*
 * Walks JSON text with a single cursor, position_, that moves forward and never back. Objects and
 * arrays are driven by callbacks: the reader handles brackets, commas and colons, and the callback
 * has to consume exactly one value before returning true. Skipping an unwanted value goes back
 * through the same functions, so wanted and skipped nesting share the depth_ counter. A failure
 * leaves cursor and depth where they stopped, so a Reader that returned false cannot be resumed.
 */
#include "json_reader.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace quorvane::protocol::json {
namespace {

// The cast matters because std::isdigit is undefined for a negative char, which bytes above 0x7F
// can be.
bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool Reader::ReadObject(const std::function<bool(const std::string& key)>& on_member) {
  SkipSpace();
  if (depth_ == kMaxDepth || !Take('{')) return false;
  ++depth_;
  SkipSpace();
  if (!Take('}')) {
    for (;;) {
      std::string key;
      SkipSpace();
      if (!ReadString(key)) return false;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      if (!on_member(key)) return false;
      SkipSpace();
      if (Take('}')) break;
      // After a comma the loop demands another key, so {"a":1,} fails at the closing brace.
      if (!Take(',')) return false;
    }
  }
  --depth_;
  return true;
}

bool Reader::ReadArray(const std::function<bool()>& on_item) {
  SkipSpace();
  if (depth_ == kMaxDepth || !Take('[')) return false;
  ++depth_;
  SkipSpace();
  if (!Take(']')) {
    for (;;) {
      SkipSpace();
      if (!on_item()) return false;
      SkipSpace();
      if (Take(']')) break;
      if (!Take(',')) return false;
    }
  }
  --depth_;
  return true;
}

// Escapes are kept as written: no key or value of interest contains one.
bool Reader::ReadString(std::string& out) {
  // Characters are appended to out without clearing it, so callers pass an empty string.
  SkipSpace();
  if (!Take('"')) return false;
  while (position_ < text_.size()) {
    const char c = text_[position_++];
    if (c == '"') return true;
    if (static_cast<unsigned char>(c) < 0x20) return false;
    // Taking the escaped character together with its backslash keeps \" from ending the string.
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

bool Reader::ReadNumber(Number& out) {
  SkipSpace();
  const std::size_t start = position_;
  uint64_t integer = 0;
  bool fits = true;
  while (position_ < text_.size() && IsDigit(text_[position_])) {
    const uint64_t digit = static_cast<uint64_t>(text_[position_] - '0');
    // Tests before multiplying: after 1844674407370955161 a digit 5 gives exactly the 64-bit
    // maximum, while a 6 clears fits. Later wraparound is harmless, as fits is never set again.
    if (integer > (std::numeric_limits<uint64_t>::max() - digit) / 10) fits = false;
    integer = integer * 10 + digit;
    ++position_;
  }
  const std::size_t digits = position_ - start;
  // JSON has no leading zeros.
  if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
  bool fraction = false;
  if (Take('.')) {
    const std::size_t fraction_start = position_;
    while (position_ < text_.size() && IsDigit(text_[position_])) ++position_;
    if (position_ == fraction_start) return false;
    fraction = true;
  }
  // The service never writes an exponent.
  if (Peek('e') || Peek('E')) return false;
  // An oversized whole part is tolerated before a fraction, since only the double is then
  // reported.
  if (!fraction && !fits) return false;
  out = {};
  if (!fraction) out.integer = integer;
  const char* first = text_.data() + start;
  const char* last = text_.data() + position_;
  return std::from_chars(first, last, out.value).ptr == last;
}

// The result is true either way, so callers must test is_null.
bool Reader::ReadNull(bool& is_null) {
  SkipSpace();
  is_null = TakeWord("null");
  return true;
}

bool Reader::SkipValue() {
  SkipSpace();
  if (position_ >= text_.size()) return false;
  const char c = text_[position_];
  if (c == '"') {
    std::string ignored;
    return ReadString(ignored);
  }
  // Recursion passes through depth_, which bounds stack use on hostile nesting.
  if (c == '{') return ReadObject([this](const std::string&) { return SkipValue(); });
  if (c == '[') return ReadArray([this] { return SkipValue(); });
  if (c == '-' || IsDigit(c)) {
    // Any JSON number a later service might send.
    if (c == '-') ++position_;
    const std::size_t start = position_;
    while (position_ < text_.size() &&
           (IsDigit(text_[position_]) || text_[position_] == '.' || text_[position_] == 'e' ||
            text_[position_] == 'E' || text_[position_] == '+' || text_[position_] == '-')) {
      ++position_;
    }
    // Refuses a lone minus sign; the run's grammar is not checked.
    return position_ > start;
  }
  return TakeWord("null") || TakeWord("true") || TakeWord("false");
}

bool Reader::AtEnd() {
  SkipSpace();
  return position_ == text_.size();
}

bool Reader::Take(char c) {
  if (Peek(c)) {
    ++position_;
    return true;
  }
  return false;
}

bool Reader::Peek(char c) {
  return position_ < text_.size() && text_[position_] == c;
}

// substr shortens near the end, so a truncated word simply compares unequal.
bool Reader::TakeWord(std::string_view word) {
  if (text_.substr(position_, word.size()) != word) return false;
  position_ += word.size();
  return true;
}

void Reader::SkipSpace() {
  while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                      text_[position_] == '\n' || text_[position_] == '\r')) {
    ++position_;
  }
}

}  // namespace quorvane::protocol::json
