/*
 * Wraps OpenSSL for random identifiers, SHA-256 digests and password storage, with binary values
 * leaving as lower-case hexadecimal. HashPassword draws a salt and derives a 32-byte digest;
 * VerifyPassword decodes the stored salt, repeats the derivation with the stored iteration count
 * and compares the results. Both go through DeriveKey, so a change there makes existing hashes
 * unverifiable. Failures throw, except in VerifyPassword's own steps, where they count as a
 * mismatch.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace devserver {
namespace {

std::string ToHex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first: byte 0xAF becomes "af".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

// Accepts both letter cases; "4F" gives 4 << 4 | 15 = 79. Empty text succeeds with no bytes. After
// a bad digit, out keeps the bytes decoded so far, so callers must look at the result first.
bool FromHex(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2 != 0) return false;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return true;
}

bool DeriveKey(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
               unsigned char (&out)[32]) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out,
                           out) == 1;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // Throws instead of returning a partly filled buffer, since session ids and salts depend on
  // these bytes.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
    throw std::runtime_error("secure random source failed");
  return ToHex(buffer.data(), buffer.size());
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return ToHex(digest, length);
}

PasswordHash HashPassword(std::string_view password, int iterations) {
  PasswordHash hash;
  hash.salt_hex = RandomHex(16);
  hash.iterations = iterations;
  std::vector<unsigned char> salt;
  // Decoding the text just stored makes the derivation use the same salt bytes that VerifyPassword
  // will recover.
  FromHex(hash.salt_hex, salt);
  unsigned char derived[32];
  if (!DeriveKey(password, salt, iterations, derived)) throw std::runtime_error("PBKDF2 failed");
  hash.digest_hex = ToHex(derived, sizeof derived);
  return hash;
}

bool VerifyPassword(std::string_view password, const PasswordHash& stored) {
  std::vector<unsigned char> salt;
  std::vector<unsigned char> expected;
  // The length test matters beyond validation: the comparison below reads 32 bytes from expected,
  // whatever its size.
  if (stored.iterations < 1 || !FromHex(stored.salt_hex, salt) ||
      !FromHex(stored.digest_hex, expected) || expected.size() != 32)
    return false;
  unsigned char derived[32];
  if (!DeriveKey(password, salt, stored.iterations, derived)) return false;
  return CRYPTO_memcmp(derived, expected.data(), sizeof derived) == 0;
}

}  // namespace devserver
