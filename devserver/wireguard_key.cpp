#include "wireguard_key.h"

namespace devserver {
namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool IsWireGuardKey(std::string_view text) {
  // 32 bytes = 10 full groups of 3 and one group of 2: 43 symbols and one pad.
  if (text.size() != 44 || text[43] != '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    if (Base64Value(text[i]) < 0) return false;
  }
  // The last symbol carries 4 data bits; its 2 low bits are padding and must be zero.
  return (Base64Value(text[42]) & 0x03) == 0;
}

}  // namespace devserver
