// WireGuard keys travel as standard Base64 (RFC 4648) of 32 bytes: 44 characters, one "=".
#pragma once

#include <string_view>

namespace devserver {

// True for the canonical Base64 text of exactly 32 bytes. Non-canonical spellings (stray bits in
// the last character) are refused, so one key has one text and peers can be matched by text.
bool IsWireGuardKey(std::string_view text);

}  // namespace devserver
