/*
 * Turns a 32-byte seed into an Ed25519 key pair and writes signatures into release documents. A
 * seed goes through FromSeedBase64 whether it comes from a file or is passed directly.
 * SignReleaseDocument copies the signed members out of the JSON, has them laid out as canonical
 * bytes and stores the key's signature over those bytes in the same document.
 */
#include "release_signing.h"

#include <sodium.h>

#include <fstream>

#include "protocol/release_signature.h"

namespace devserver {

namespace {

std::string Base64(const unsigned char* bytes, std::size_t size) {
  // sodium_base64_encoded_len counts the terminating NUL: 32 bytes need 44 characters, so the
  // buffer starts at 45 and loses one below.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

std::optional<SigningKey> SigningKey::FromSeedBase64(const std::string& seed_base64) {
  if (sodium_init() < 0) return std::nullopt;
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and can still succeed,
  // so the last check refuses trailing text. The length check refuses a shorter seed, such as 31
  // bytes; a longer one does not fit the buffer and makes the decoder fail.
  if (sodium_base642bin(seed.data(), seed.size(), seed_base64.data(), seed_base64.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != seed.size() || end != seed_base64.data() + seed_base64.size())
    return std::nullopt;
  SigningKey key;
  crypto_sign_seed_keypair(key.public_key_.data(), key.secret_key_.data(), seed.data());
  sodium_memzero(seed.data(), seed.size());
  return key;
}

std::optional<SigningKey> SigningKey::FromFile(const std::string& path, std::string& error) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    error = "cannot read the signing key " + path;
    return std::nullopt;
  }
  std::optional<SigningKey> key = FromSeedBase64(line);
  // The line holds the seed in readable form, so it is wiped whether or not decoding worked.
  sodium_memzero(line.data(), line.size());
  if (!key) error = path + " does not hold Base64 of a 32-byte seed";
  return key;
}

SigningKey::~SigningKey() {
  sodium_memzero(secret_key_.data(), secret_key_.size());
}

std::string SigningKey::PublicKeyBase64() const {
  return Base64(public_key_.data(), public_key_.size());
}

std::string SigningKey::SignBase64(const std::string& bytes) const {
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       secret_key_.data());
  return Base64(signature.data(), signature.size());
}

// The document is written to only after every check has passed, so a failed call leaves it as it
// was. An earlier signature is not among the members read, so signing again replaces it.
bool SignReleaseDocument(nlohmann::json& document, const SigningKey& key, std::string& error) {
  if (!document.is_object()) {
    error = "the release document is not a JSON object";
    return false;
  }
  const auto text = [&](const char* name, std::string& out) {
    const auto member = document.find(name);
    if (member == document.end() || !member->is_string()) {
      error = std::string("the release document needs \"") + name + "\" as a string";
      return false;
    }
    out = member->get<std::string>();
    return true;
  };
  quorvane::protocol::SignedRelease release;
  if (!text("version", release.version) || !text("platform", release.platform) ||
      !text("channel", release.channel) || !text("download_url", release.download_url) ||
      !text("sha256", release.sha256) || !text("expires_at", release.expires_at))
    return false;
  const auto size = document.find("size_bytes");
  if (size == document.end() || !size->is_number_integer()) {
    error = "the release document needs \"size_bytes\" as an integer";
    return false;
  }
  release.size_bytes = size->get<int64_t>();
  const auto mandatory = document.find("mandatory");
  if (mandatory != document.end() && !mandatory->is_boolean()) {
    error = "\"mandatory\" must be true or false";
    return false;
  }
  // A missing member is signed as false, just like an explicit false.
  release.mandatory = mandatory != document.end() && mandatory->get<bool>();
  document[std::string(quorvane::protocol::kReleaseSignatureMember)] =
      key.SignBase64(quorvane::protocol::CanonicalReleaseBytes(release));
  return true;
}

}  // namespace devserver
