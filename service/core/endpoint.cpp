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

}  // namespace

std::optional<platform::SocketAddress> ResolveEndpoint(platform::Resolver& resolver,
                                                       platform::Text& text,
                                                       std::string_view endpoint) {
  const std::size_t colon = endpoint.rfind(':');
  if (endpoint.empty() || colon == std::string_view::npos) return std::nullopt;
  // An empty host would make the resolver answer with this machine's own addresses, so a host
  // or port that is empty, or not valid UTF-8, is refused here.
  const auto host = Utf8ToUtf16(text, endpoint.substr(0, colon));
  const auto port = Utf8ToUtf16(text, endpoint.substr(colon + 1));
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
