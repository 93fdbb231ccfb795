#include "core/endpoint.h"

#include <cstring>
#include <vector>

#include "core/endpoint_address.h"
#include "core/utf16.h"
#include "platform/win_error.h"
#include "protocol/error_codes.h"

namespace quorvane::core {
namespace {

namespace error_code = protocol::error_code;

// Pairs WSAStartup with WSACleanup.
class WinsockSession {
 public:
  explicit WinsockSession(platform::Resolver& resolver)
      : resolver_(resolver), started_(resolver.WSAStartup(platform::kWinsockVersion22) == 0) {}
  ~WinsockSession() {
    if (started_) resolver_.WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

  bool started() const { return started_; }

 private:
  platform::Resolver& resolver_;
  bool started_;
};

struct HostAndPort {
  std::string_view host;
  std::string_view port;
};

// "[host]:port" (how an IPv6 endpoint is usually written) or "host:port" split at the last
// colon. A bracket that is not closed right before the port's colon is refused.
std::optional<HostAndPort> SplitEndpoint(std::string_view endpoint) {
  if (endpoint.starts_with('[')) {
    const std::size_t close = endpoint.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    return HostAndPort{endpoint.substr(1, close - 1), endpoint.substr(close + 2)};
  }
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return HostAndPort{endpoint.substr(0, colon), endpoint.substr(colon + 1)};
}

bool IsPortNumber(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  uint32_t value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::nullopt_t Fail(std::string& error, std::string_view code) {
  error = code;
  return std::nullopt;
}

}  // namespace

std::optional<platform::SocketAddress> ResolveEndpoint(platform::Resolver& resolver,
                                                       platform::Text& text,
                                                       std::string_view endpoint,
                                                       std::string& error) {
  const auto parts = SplitEndpoint(endpoint);
  if (!parts) return Fail(error, error_code::kInvalidEndpoint);
  // An empty host would make the resolver answer with this machine's own addresses, so a host
  // that is empty, or not valid UTF-8, is refused here, and so is any port but 1 to 65535, and a
  // number the resolver would read as another address than it seems to be.
  const auto host = Utf8ToUtf16(text, parts->host);
  if (!host || !IsPortNumber(parts->port) || IsAmbiguousNumericHost(parts->host)) {
    return Fail(error, error_code::kInvalidEndpoint);
  }
  const auto port = Utf8ToUtf16(text, parts->port);
  if (!port) return Fail(error, error_code::kInvalidEndpoint);

  WinsockSession winsock(resolver);
  if (!winsock.started()) return Fail(error, error_code::kInvalidEndpoint);

  platform::AddrInfoHints hints;
  hints.family = platform::kAfUnspec;
  hints.socktype = platform::kSockDgram;
  hints.protocol = platform::kIpprotoUdp;
  std::vector<platform::AddrInfoEntry> results;
  const uint32_t resolved =
      resolver.GetAddrInfoW(*host, *port, hints, kEndpointResolveLimitMs, results);
  if (resolved == platform::kWsaEtimedout) return Fail(error, error_code::kResolveEndpointTimeout);
  if (resolved == platform::kWsaECancelled) return Fail(error, error_code::kServiceStopping);
  if (resolved != 0 || results.empty()) return Fail(error, error_code::kInvalidEndpoint);
  const std::vector<uint8_t>& first = results.front().address;
  platform::SocketAddress answer{};
  if (first.size() > sizeof(answer)) return Fail(error, error_code::kInvalidEndpoint);
  std::memcpy(&answer, first.data(), first.size());
  const auto address = PeerAddress(answer);
  if (!address) return Fail(error, error_code::kInvalidEndpoint);
  return address;
}

}  // namespace quorvane::core
