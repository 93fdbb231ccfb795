// Signs release documents the way a release is signed for real: Ed25519 (libsodium) over the
// canonical bytes of protocol/release_signature.h. The development key lies beside the sample
// data (release-signing-dev.key, its public half in release-signing-dev.pub).
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace devserver {

// An Ed25519 key pair, made from the 32-byte seed a key file holds as one line of Base64.
class SigningKey {
 public:
  static std::optional<SigningKey> FromFile(const std::string& path, std::string& error);
  static std::optional<SigningKey> FromSeedBase64(const std::string& seed_base64);
  ~SigningKey();
  SigningKey(const SigningKey&) = default;
  SigningKey& operator=(const SigningKey&) = default;

  // Base64 of the 32-byte public key, as the client's build takes it.
  std::string PublicKeyBase64() const;
  // Base64 of the 64-byte signature over `bytes`.
  std::string SignBase64(const std::string& bytes) const;

 private:
  SigningKey() = default;
  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, 64> secret_key_{};
};

// Adds "signature" over the document's signed members. False with `error` set when a signed
// member is missing or of the wrong type (the client would refuse such a document anyway).
bool SignReleaseDocument(nlohmann::json& document, const SigningKey& key, std::string& error);

}  // namespace devserver
