// The development back end's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// What the release document announces for a member: the true value, another value, or nothing.
template <typename T>
struct Announced {
  enum class Mode { Actual, Given, Omitted };
  Mode mode = Mode::Actual;
  T value{};
};

// How the release document is served: signed, without a signature, or signed and then changed
// (its download address), as a forger would.
enum class ReleaseSignature { Signed, Unsigned, Tampered };

struct Options {
  int port = 0;  // 0: any free port
  std::string data_path;
  std::string cert_path;  // both set: HTTPS
  std::string key_path;

  // Release document and installer; unset values come from the data file or the defaults.
  std::optional<std::string> release_version;
  std::optional<std::string> release_notes;
  std::optional<bool> release_mandatory;
  std::string installer_file;  // empty: a generated development installer
  Announced<int64_t> announce_size;
  Announced<std::string> announce_sha256;
  std::string download_url;  // empty: this server's own download path
  ReleaseSignature release_signature = ReleaseSignature::Signed;
  bool release_expired = false;  // expires_at a day in the past
  std::string release_key_path;  // empty: the development key beside the sample data

  // Instead of serving: sign the release document read on stdin with this key file and print it,
  // or print the key file's public key.
  std::string sign_release_key;
  std::string public_key_of;

  // Peer data for every node, replacing the data file's (a real WireGuard listener for demos).
  std::string node_endpoint;
  std::string node_public_key;
  // The node side's address inside the tunnel for every session's tunnel_probe_ip: unset means
  // the address pool's first host (kept for the node side), "omit" sends none.
  Announced<std::string> node_tunnel_ip;
  // A real node: the WireGuard interface's control socket, where session peers are added.
  std::string node_wireguard_socket;

  // Appends "METHOD PATH STATUS" per answered request, for tests that check what a client asked.
  std::string record_requests;

  // Sessions not confirmed within this many seconds are ended (their "confirm_within_s").
  int confirm_within_s = 120;
  // Every answer to a session request is held back this long after the session was decided.
  int session_answer_delay_ms = 0;

  bool hash_password = false;  // read a password on stdin, print its stored form, exit
  bool help = false;
};

// Parses argv[1..]. Returns nothing and sets `error` on a usage error.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

extern const char* const kUsage;

}  // namespace devserver
