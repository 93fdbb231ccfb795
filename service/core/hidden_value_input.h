// The document's text as the JSON parser reads it, one character at a time, with the string
// value of one member hidden: when the reader names that member, the characters of its string
// value are copied into wiped storage and the parser is handed filler of the same length in
// their place. So the private key never reaches the parser's own buffers (its token texts grow
// by reallocation and are released unwiped), nor the text of a parse error.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "core/secret_memory.h"

namespace quorvane::core {

class HiddenValueInput {
 public:
  explicit HiddenValueInput(std::string_view text) : text_(text) {}
  HiddenValueInput(const HiddenValueInput&) = delete;
  HiddenValueInput& operator=(const HiddenValueInput&) = delete;

  // The value after the member name just read is hidden if it is a string. The parser has read
  // the name's closing quote and nothing after it when it reports the name.
  void HideNextValue() { state_ = State::kAwaitingValue; }
  // The last hidden string's value with its escapes decoded, moved into `value`. False when an
  // escape is malformed, so the text is not JSON. A key is ASCII: an escape that stands for any
  // other character leaves a byte no key decoder accepts.
  bool TakeHiddenValue(SecretText& value);

  // An input iterator over the text as the parser sees it (what nlohmann's iterator input reads:
  // one dereference, then one increment, per character).
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator() = default;
    Iterator(HiddenValueInput* input, std::size_t position) : input_(input), position_(position) {}
    char operator*() const { return input_->Shown(position_); }
    Iterator& operator++() {
      input_->Advance(position_++);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.position_ == b.position_;
    }

   private:
    HiddenValueInput* input_ = nullptr;
    std::size_t position_ = 0;
  };

  Iterator begin() { return Iterator(this, 0); }
  Iterator end() { return Iterator(this, text_.size()); }

 private:
  enum class State { kShowing, kAwaitingValue, kInValue, kAfterBackslash };

  char Shown(std::size_t position) const;
  void Advance(std::size_t position);

  std::string_view text_;
  State state_ = State::kShowing;
  SecretText hidden_;  // the hidden value as written, escapes included
};

}  // namespace quorvane::core
