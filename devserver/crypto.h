// The few cryptographic helpers the development back end needs, on OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace devserver {

// `bytes` bytes from the secure random source, as lower-case hexadecimal.
std::string RandomHex(std::size_t bytes);

// SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// A stored password: PBKDF2-HMAC-SHA256 over a random salt. Sample accounts keep only this.
struct PasswordHash {
  std::string salt_hex;
  int iterations = 0;
  std::string digest_hex;  // 32 bytes
};

PasswordHash HashPassword(std::string_view password, int iterations);

// Constant-time comparison of the derived digest with the stored one.
bool VerifyPassword(std::string_view password, const PasswordHash& stored);

}  // namespace devserver
