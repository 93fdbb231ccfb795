/*
 * Translates between binary configuration records and the line-based text of the control protocol.
 * Going out, WriteSetRequest walks the buffer as one interface record, then each peer followed by
 * its allowed IPs, and emits lines in that order. Coming back, ReadAnswer splits the text into key
 * and value, and the callbacks rebuild the same record order. Both directions are strict: a
 * malformed part fails the whole conversion, and no partial result is handed out.
 */
#include "uapi_codec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/ip_prefix.h"
#include "platform/wireguard_module.h"

namespace quorvane::linux_seam {
namespace {

// Windows FILETIME ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

// Writes digit by digit straight into the secret text, so no ordinary string ever holds the key.
void AppendHex(core::SecretText& text, const std::array<uint8_t, 32>& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const uint8_t byte : key) {
    text.Append(kDigits[byte >> 4]);
    text.Append(kDigits[byte & 15]);
  }
}

// One "key=value" line.
void AppendLine(core::SecretText& text, std::string_view key, std::string_view value) {
  text.Append(key);
  text.Append('=');
  text.Append(value);
  text.Append('\n');
}

// The port is stored high byte first: 0xCA, 0x6C gives 51820. An IPv6 host gets brackets, so that
// its own colons stay apart from the one before the port.
std::optional<std::string> EndpointText(const platform::SocketAddress& endpoint) {
  char text[INET6_ADDRSTRLEN] = {};
  const unsigned port = (endpoint.port[0] << 8) | endpoint.port[1];
  std::string endpoint_text;
  if (endpoint.family == platform::kAfInet) {
    inet_ntop(AF_INET, endpoint.ipv4_address().data(), text, sizeof text);
    endpoint_text.append(text);
  } else if (endpoint.family == platform::kAfInet6) {
    inet_ntop(AF_INET6, endpoint.ipv6_address().data(), text, sizeof text);
    endpoint_text.append("[").append(text).append("]");
  } else {
    return std::nullopt;
  }
  return endpoint_text.append(":").append(std::to_string(port));
}

// The length is checked against its family, so /33 is refused for IPv4 but accepted for IPv6.
std::optional<std::string> PrefixText(const platform::IpPrefix& prefix) {
  char text[INET6_ADDRSTRLEN] = {};
  if (prefix.family == platform::kAfInet && prefix.prefix_length <= 32) {
    inet_ntop(AF_INET, prefix.address.data(), text, sizeof text);
  } else if (prefix.family == platform::kAfInet6 && prefix.prefix_length <= 128) {
    inet_ntop(AF_INET6, prefix.address.data(), text, sizeof text);
  } else {
    return std::nullopt;
  }
  return std::string(text) + "/" + std::to_string(prefix.prefix_length);
}

// Copies a record out of the buffer (which need not be aligned for it).
template <typename Record>
bool Take(std::span<const uint8_t>& rest, Record& record) {
  // The record counts come from the buffer itself, so this check is what stops a count that is too
  // large from reading past the end. On success the caller's view moves on to the next record.
  if (rest.size() < sizeof(Record)) return false;
  std::memcpy(&record, rest.data(), sizeof(Record));
  rest = rest.subspan(sizeof(Record));
  return true;
}

// Appends the record's raw bytes, so its fields must be final by now: a later change to the record
// does not reach the output.
template <typename Record>
void Put(std::vector<uint8_t>& out, const Record& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  out.insert(out.end(), bytes, bytes + sizeof(Record));
}

std::optional<uint64_t> UnsignedValue(std::string_view text) {
  // The largest 64-bit value has 20 digits, so longer text is refused at once, even if it only has
  // leading zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
    // still fits and gives UINT64_MAX, while a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Takes exactly 64 lowercase hex digits, the form AppendHex writes; uppercase is refused. The
// first digit of a pair is the high half: "a5" becomes 10 * 16 + 5 = 165.
std::optional<std::array<uint8_t, 32>> KeyValue(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<uint8_t, 32> key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = nibble(hex[2 * i]);
    const int low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return key;
}

// "a.b.c.d:port" or "[v6]:port" into the Windows layout.
std::optional<platform::SocketAddress> EndpointValue(std::string_view text) {
  // The last colon is the one before the port, as an IPv6 host has colons of its own.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = UnsignedValue(text.substr(colon + 1));
  std::string host(text.substr(0, colon));
  if (!port || *port > 65535) return std::nullopt;
  platform::SocketAddress address{};
  address.port = {static_cast<uint8_t>(*port >> 8), static_cast<uint8_t>(*port)};
  // An IPv6 address without brackets falls through to the IPv4 parser, which refuses it.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    address.family = platform::kAfInet6;
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(),
                  address.ipv6_address().data()) != 1) {
      return std::nullopt;
    }
    return address;
  }
  address.family = platform::kAfInet;
  if (inet_pton(AF_INET, host.c_str(), address.ipv4_address().data()) != 1) return std::nullopt;
  return address;
}

// Hands each "key=value" line of an answer to `take`, up to the blank line that ends it. Reads
// the errno line itself. False when the answer is cut short, a line is not "key=value", the errno
// is not a number, or `take` refuses a line.
template <typename TakeLine>
bool ReadAnswer(std::string_view answer, std::optional<uint64_t>& error_number, TakeLine take) {
  while (true) {
    const std::size_t end = answer.find('\n');
    if (end == std::string_view::npos) return false;  // cut short
    const std::string_view line = answer.substr(0, end);
    answer.remove_prefix(end + 1);
    // Reaching the blank line does not prove that an errno line was seen. `error_number` is then
    // still empty, and callers have to check it.
    if (line.empty()) return true;
    // Splits at the first '=', so a value may contain further ones.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "errno") {
      error_number = UnsignedValue(value);
      if (!error_number) return false;
    } else if (!take(key, value)) {
      return false;
    }
  }
}

// Builds the request text of UapiSetRequest; false for a malformed buffer. The copy of the
// interface record it takes is wiped by its caller.
bool WriteSetRequest(std::span<const uint8_t> configuration,
                     platform::WireGuardInterface& interface_record, core::SecretText& request) {
  // `configuration` is this function's own view, and each Take moves it on. The records must
  // therefore be read in exactly the order they were laid out.
  if (!Take(configuration, interface_record)) return false;
  request.Append("set=1\n");
  // Only fields whose flag is set become lines, so a request leaves the other settings
  // unmentioned.
  if (interface_record.flags & platform::kWireGuardInterfaceHasPrivateKey) {
    request.Append("private_key=");
    AppendHex(request, interface_record.private_key);
    request.Append('\n');
  }
  if (interface_record.flags & platform::kWireGuardInterfaceHasListenPort) {
    AppendLine(request, "listen_port", std::to_string(interface_record.listen_port));
  }
  if (interface_record.flags & platform::kWireGuardInterfaceReplacePeers) {
    AppendLine(request, "replace_peers", "true");
  }

  for (uint32_t p = 0; p < interface_record.peers_count; ++p) {
    platform::WireGuardPeer peer;
    // The lines that follow belong to the peer named last, so a peer without a public key would
    // have its settings applied to the wrong one.
    if (!Take(configuration, peer) || !(peer.flags & platform::kWireGuardPeerHasPublicKey)) {
      return false;
    }
    request.Append("public_key=");
    AppendHex(request, peer.public_key);
    request.Append('\n');
    if (peer.flags & platform::kWireGuardPeerHasEndpoint) {
      const auto endpoint = EndpointText(peer.endpoint);
      if (!endpoint) return false;
      AppendLine(request, "endpoint", *endpoint);
    }
    if (peer.flags & platform::kWireGuardPeerHasPersistentKeepalive) {
      AppendLine(request, "persistent_keepalive_interval",
                 std::to_string(peer.persistent_keepalive));
    }
    if (peer.flags & platform::kWireGuardPeerReplaceAllowedIps) {
      AppendLine(request, "replace_allowed_ips", "true");
    }
    for (uint32_t a = 0; a < peer.allowed_ips_count; ++a) {
      platform::IpPrefix prefix;
      const auto text = Take(configuration, prefix) ? PrefixText(prefix) : std::nullopt;
      if (!text) return false;
      AppendLine(request, "allowed_ip", *text);
    }
  }
  // The blank line ends the request.
  request.Append('\n');
  return true;
}

}  // namespace

bool UapiSetRequest(std::span<const uint8_t> configuration, core::SecretText& request) {
  request.Clear();
  // Room for a typical request from the start, so it seldom grows (each block it outgrows is
  // wiped as it goes, but fewer copies are better).
  request.Reserve(1024);
  platform::WireGuardInterface interface_record;
  const bool written = WriteSetRequest(configuration, interface_record, request);
  // Wiped before the result is looked at, so the key copy is cleared on failure too.
  core::WipeMemory(interface_record.private_key.data(), interface_record.private_key.size());
  // A request that failed halfway may already hold the private key and must not be sent, so it is
  // emptied.
  if (!written) request.Clear();
  return written;
}

// Parses into a list of peers first, because the counts in the interface and peer records precede
// the items they count and are known only at the end.
std::optional<std::vector<uint8_t>> UapiGetConfiguration(std::string_view answer) {
  struct Peer {
    platform::WireGuardPeer record;
    std::vector<platform::IpPrefix> allowed_ips;
    uint64_t handshake_seconds = 0;  // since 1970
    uint64_t handshake_nanoseconds = 0;
  };
  platform::WireGuardInterface interface_record;
  std::vector<Peer> peers;
  std::optional<uint64_t> error_number;

  // The private key and preshared keys are never copied into the answer's records.
  const bool read =
      ReadAnswer(answer, error_number, [&](std::string_view key, std::string_view value) {
        // A public key line opens a new peer, and the peer lines after it go to that one until the
        // next key.
        if (key == "public_key") {
          const auto public_key = KeyValue(value);
          if (!public_key) return false;
          peers.emplace_back();
          peers.back().record.public_key = *public_key;
          peers.back().record.flags = platform::kWireGuardPeerHasPublicKey;
          return true;
        }
        if (key == "listen_port" && peers.empty()) {
          const auto port = UnsignedValue(value);
          if (!port || *port > 65535) return false;
          interface_record.listen_port = static_cast<uint16_t>(*port);
          return true;
        }
        // Other interface lines ahead of the first peer are accepted and dropped.
        if (peers.empty()) return true;
        Peer& peer = peers.back();
        if (key == "endpoint") {
          const auto endpoint = EndpointValue(value);
          if (!endpoint) return false;
          peer.record.endpoint = *endpoint;
          peer.record.flags |= platform::kWireGuardPeerHasEndpoint;
        } else if (key == "allowed_ip") {
          const auto prefix = core::ParseIpPrefix(value);
          if (!prefix) return false;
          peer.allowed_ips.push_back(*prefix);
        } else if (key == "last_handshake_time_sec" || key == "last_handshake_time_nsec" ||
                   key == "rx_bytes" || key == "tx_bytes" ||
                   key == "persistent_keepalive_interval") {
          const auto number = UnsignedValue(value);
          if (!number) return false;
          if (key == "rx_bytes") peer.record.rx_bytes = *number;
          if (key == "tx_bytes") peer.record.tx_bytes = *number;
          if (key == "persistent_keepalive_interval") {
            // Clamped to what the field can hold: 70000 becomes 65535 rather than wrapping to
            // 4464.
            peer.record.persistent_keepalive =
                static_cast<uint16_t>(std::min<uint64_t>(*number, 65535));
            peer.record.flags |= platform::kWireGuardPeerHasPersistentKeepalive;
          }
          if (key == "last_handshake_time_sec") peer.handshake_seconds = *number;
          if (key == "last_handshake_time_nsec") peer.handshake_nanoseconds = *number;
        }
        // A key that no branch handles, the preshared key among them, is passed over without
        // failing the answer.
        return true;
      });
  // An empty optional also compares unequal to 0, so an answer without an errno line is refused
  // along with one that reports an error.
  if (!read || error_number != 0u) return std::nullopt;

  // Set before Put, which copies the record as it stands.
  interface_record.peers_count = static_cast<uint32_t>(peers.size());
  std::vector<uint8_t> out;
  Put(out, interface_record);
  for (Peer& peer : peers) {
    // 0 seconds and 0 nanoseconds: no handshake yet, which a FILETIME of 0 says too.
    const uint64_t seconds = peer.handshake_seconds;
    const uint64_t nanoseconds = peer.handshake_nanoseconds;
    // Keeps the sum below from overflowing; the extra second taken off leaves room for the
    // nanoseconds, which must be less than a full second.
    if (seconds > (UINT64_MAX - kUnixEpochInFileTime) / 10000000ull - 1 ||
        nanoseconds >= 1000000000ull) {
      return std::nullopt;
    }
    // FILETIME counts steps of 100 ns, ten million a second. 1 second and 500 ns give
    // 116444736000000000 + 10000000 + 5 = 116444736010000005.
    peer.record.last_handshake =
        seconds == 0 && nanoseconds == 0
            ? 0
            : kUnixEpochInFileTime + seconds * 10000000ull + nanoseconds / 100;
    peer.record.allowed_ips_count = static_cast<uint32_t>(peer.allowed_ips.size());
    // Each peer is followed directly by its own allowed IPs, the same order WriteSetRequest reads.
    Put(out, peer.record);
    for (const platform::IpPrefix& prefix : peer.allowed_ips) Put(out, prefix);
  }
  return out;
}

// Runs the whole answer through ReadAnswer, so an errno of 0 counts only if the closing blank line
// arrived too.
std::optional<uint64_t> UapiErrno(std::string_view answer) {
  std::optional<uint64_t> error_number;
  const bool read = ReadAnswer(answer, error_number, [](std::string_view, std::string_view) {
    return true;  // a set answer carries nothing else the service reads
  });
  return read ? error_number : std::nullopt;
}

}  // namespace quorvane::linux_seam
