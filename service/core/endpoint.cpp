#include "core/endpoint.h"

#include <cstring>
#include <vector>

#include "core/utf16.h"

namespace quorvane::core {
namespace {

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

}  // namespace

std::optional<platform::SocketAddress> ResolveEndpoint(platform::Resolver& resolver,
                                                       platform::Text& text,
                                                       std::string_view endpoint) {
  const auto parts = SplitEndpoint(endpoint);
  if (!parts) return std::nullopt;
  // An empty host would make the resolver answer with this machine's own addresses, so a host
  // or port that is empty, or not valid UTF-8, is refused here.
  const auto host = Utf8ToUtf16(text, parts->host);
  const auto port = Utf8ToUtf16(text, parts->port);
  if (!host || !port) return std::nullopt;

  WinsockSession winsock(resolver);
  if (!winsock.started()) return std::nullopt;

  platform::AddrInfoHints hints;
  hints.family = platform::kAfUnspec;
  hints.socktype = platform::kSockDgram;
  hints.protocol = platform::kIpprotoUdp;
  std::vector<platform::AddrInfoEntry> results;
  if (resolver.GetAddrInfoW(*host, *port, hints, results) != 0 || results.empty()) {
    return std::nullopt;
  }
  const std::vector<uint8_t>& first = results.front().address;
  platform::SocketAddress address{};
  if (first.size() > sizeof(address)) return std::nullopt;
  std::memcpy(&address, first.data(), first.size());
  return address;
}

}  // namespace quorvane::core
