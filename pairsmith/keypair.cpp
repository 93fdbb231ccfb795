/*
 * Produces one key pair as a JSON line and reports the outcome as an exit code. Run checks the
 * arguments first, then fills the key from the RandomSource it was handed, clamps it, derives the
 * public key from the clamped bytes and writes the finished document. It returns 2 for wrong
 * arguments, 1 when a later step fails, and 0 only once the document has been written and flushed.
 */
#include "keypair.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace quorvane::pairsmith {
namespace {

void WriteMessage(std::FILE* err, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

// Writes all of `text` and flushes it; on failure describes the stream's error.
bool WriteAll(std::FILE* out, std::string_view text, std::string& error_description) {
  // Cleared first so that a value left by an earlier call is not reported as this write's error; a
  // failure that sets no errno gets the fixed text.
  errno = 0;
  // fwrite may only fill the stream's buffer, so a full device can first show up in fflush.
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                  std::fflush(out) == 0 && !std::ferror(out);
  if (!ok)
    error_description = errno != 0 ? std::strerror(errno) : "write to standard output failed";
  return ok;
}

}  // namespace

void Clamp(Key& private_key) {
  private_key[0] &= 0xF8;
  // Byte 31 is the top byte of the little-endian scalar: 0xFF ends as 0x7F and 0x00 as 0x40.
  private_key[31] &= 0x7F;
  private_key[31] |= 0x40;
}

Key PublicKeyFor(const Key& private_key) {
  Key public_key{};
  // Cannot fail for a clamped scalar: the result is never the all-zero point.
  crypto_scalarmult_base(public_key.data(), private_key.data());
  return public_key;
}

std::string EncodeBase64(std::span<const uint8_t> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  // The length macro counts the terminating NUL: 32 bytes need 45 here, and the resize below
  // leaves 44 characters.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string KeyPairDocument(const Key& private_key, const Key& public_key) {
  return R"({"private_key":")" + EncodeBase64(private_key) + R"(","public_key":")" +
         EncodeBase64(public_key) + "\"}\n";
}

int Run(const std::vector<std::string>& args, RandomSource& random, std::FILE* out,
        std::FILE* err) {
  if (args.size() != 1 || args[0] != "keypair") {
    WriteMessage(err, "usage: pairsmith keypair\n");
    return 2;
  }

  Key private_key{};
  std::string error_description;
  // A positive result means the library was already initialised, so only a negative one is a
  // failure.
  if (sodium_init() < 0) {
    WriteMessage(err, "generate WireGuard key: libsodium could not be initialised\n");
    return 1;
  }
  if (!random.Fill(private_key, error_description)) {
    WriteMessage(err, "generate WireGuard key: " + error_description + "\n");
    return 1;
  }
  Clamp(private_key);
  const Key public_key = PublicKeyFor(private_key);
  std::string document = KeyPairDocument(private_key, public_key);
  sodium_memzero(private_key.data(), private_key.size());

  const bool written = WriteAll(out, document, error_description);
  // Wiped before the result is looked at, so the failure path clears it too.
  sodium_memzero(document.data(), document.size());
  if (!written) {
    WriteMessage(err, "encode result: " + error_description + "\n");
    return 1;
  }
  return 0;
}

}  // namespace quorvane::pairsmith
