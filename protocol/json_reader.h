// A cursor over the JSON the service writes into its answers: objects, arrays, strings without
// escapes of interest, non-negative numbers, null and booleans. Anything a later service may add
// is skipped whole, however it is nested, down to a bounded depth. Private to the protocol library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::protocol::json {

struct Number {
  std::optional<uint64_t> integer;  // set for digits only, within 64 bits
  double value = 0;                 // every number, fractions included
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // An object: `on_member(key)` is called at each member's value and must read it (or skip it);
  // false when the text is not such an object or a callback refused.
  bool ReadObject(const std::function<bool(const std::string& key)>& on_member);
  // An array: `on_item()` reads each item.
  bool ReadArray(const std::function<bool()>& on_item);
  bool ReadString(std::string& out);
  // A number without sign or exponent; an integer beyond 64 bits or a leading zero fails.
  bool ReadNumber(Number& out);
  // `null` as true with `is_null` set; anything else leaves it unset and reads nothing.
  bool ReadNull(bool& is_null);
  // Any value, read and dropped.
  bool SkipValue();
  // Only spaces remain.
  bool AtEnd();

 private:
  static constexpr int kMaxDepth = 8;

  bool Take(char c);
  bool TakeWord(std::string_view word);
  void SkipSpace();
  bool Peek(char c);

  std::string_view text_;
  std::size_t position_ = 0;
  int depth_ = 0;
};

}  // namespace quorvane::protocol::json
