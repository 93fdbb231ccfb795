// The signed form of a release document. The back end signs, and the client verifies, an
// Ed25519 signature over these bytes, so that neither the back end's answer nor anyone on the
// way can name another installer. Only the members that decide what runs are signed; release
// notes are display text and stay outside.
//
// Canonical bytes: the line "quorvane-release-v1", then one line per member in this order
//   version, platform, channel, download_url, sha256, size_bytes, mandatory, expires_at
// each written as NAME=LENGTH:VALUE and a line feed, LENGTH being the value's byte count in
// decimal. The length prefix keeps every value, whatever it contains, from reading as another.
// size_bytes is decimal without sign or leading zeros, mandatory "true" or "false", and
// expires_at a UTC time "YYYY-MM-DDTHH:MM:SSZ". Text values are signed exactly as sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::protocol {

// The release document's member that carries the signature: standard Base64 (with padding) of
// the 64-byte Ed25519 signature.
inline constexpr std::string_view kReleaseSignatureMember = "signature";
inline constexpr std::size_t kReleaseSignatureBytes = 64;
inline constexpr std::size_t kReleasePublicKeyBytes = 32;

struct SignedRelease {
  std::string version;
  std::string platform;
  std::string channel;
  std::string download_url;
  std::string sha256;
  int64_t size_bytes = 0;
  bool mandatory = false;
  std::string expires_at;  // "YYYY-MM-DDTHH:MM:SSZ"
};

std::string CanonicalReleaseBytes(const SignedRelease& release);

// expires_at's form, to and from seconds since 1970-01-01 00:00:00 UTC. Parsing accepts exactly
// that form with a valid calendar date and time; nullopt for anything else.
std::string FormatUtcTime(int64_t unix_seconds);
std::optional<int64_t> ParseUtcTime(std::string_view text);

}  // namespace quorvane::protocol
