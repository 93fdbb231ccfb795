// Arbitrary text as wireguard-go's answer to a "get" or "set" request: the answer comes from
// another process, so its reader must take anything without harm. A buffer it returns must be
// exactly what its interface record says (peer records with their allowed-IP records, nothing
// after them), must never carry the private key, and only an answer that ends in "errno=0" may
// yield one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "linux/seam/uapi_codec.h"
#include "platform/wireguard_module.h"
#include "support/fuzz_check.h"

namespace platform = quorvane::platform;
using quorvane::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const auto error_number = quorvane::linux_seam::UapiErrno(answer);
  const auto buffer = quorvane::linux_seam::UapiGetConfiguration(answer);
  if (!buffer) return 0;
  Check(error_number == 0u, "a configuration from an answer without errno=0");

  platform::WireGuardInterface interface_record;
  Check(buffer->size() >= sizeof interface_record, "buffer shorter than its interface record");
  std::memcpy(&interface_record, buffer->data(), sizeof interface_record);
  Check(interface_record.private_key == decltype(interface_record.private_key){},
        "private key copied into the buffer");
  std::size_t offset = sizeof interface_record;
  for (uint32_t p = 0; p < interface_record.peers_count; ++p) {
    platform::WireGuardPeer peer;
    Check(buffer->size() - offset >= sizeof peer, "peer record cut short");
    std::memcpy(&peer, buffer->data() + offset, sizeof peer);
    Check(peer.flags & platform::kWireGuardPeerHasPublicKey, "peer without a public key");
    offset += sizeof peer + std::size_t{peer.allowed_ips_count} * sizeof(platform::IpPrefix);
    Check(offset <= buffer->size(), "allowed-IP records cut short");
  }
  Check(offset == buffer->size(), "bytes after the last record", std::to_string(buffer->size()));
  return 0;
}
