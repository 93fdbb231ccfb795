// pairsmith's logic: one fresh X25519 key pair, printed as a one-line JSON document.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace quorvane::pairsmith {

using Key = std::array<uint8_t, 32>;

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` from a cryptographically secure source; on failure describes why.
  virtual bool Fill(std::span<uint8_t> out, std::string& error_description) = 0;
};

// The operating system's source (getrandom on Linux, BCryptGenRandom on Windows).
class SystemRandomSource final : public RandomSource {
 public:
  bool Fill(std::span<uint8_t> out, std::string& error_description) override;
};

// RFC 7748 clamping: clear the three lowest bits, clear the highest bit and set the second highest.
void Clamp(Key& private_key);

// X25519 of the private key and the base point (u = 9).
Key PublicKeyFor(const Key& private_key);

// Standard Base64 (RFC 4648, "+" and "/", "=" padding).
std::string EncodeBase64(std::span<const uint8_t> bytes);

// {"private_key":"<Base64>","public_key":"<Base64>"} followed by a line feed.
std::string KeyPairDocument(const Key& private_key, const Key& public_key);

// The whole program: `args` are the arguments after the program name. Returns the exit code.
int Run(const std::vector<std::string>& args, RandomSource& random, std::FILE* out, std::FILE* err);

}  // namespace quorvane::pairsmith
