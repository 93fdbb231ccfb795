// The text of wireguard-go's userspace control protocol, both ways: the configuration buffer the
// Windows DLL receives becomes a "set" request, and a "get" answer becomes the buffer the DLL's
// WireGuardGetConfiguration fills. Pure text handling; the process and its socket live in
// wireguard_go.*.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret_memory.h"

namespace quorvane::linux_seam {

// The configuration buffer as a userspace "set" request, or false when the buffer is malformed.
// The request carries the private key in hex, so it is built in wiped storage only, never in a
// temporary string.
bool UapiSetRequest(std::span<const uint8_t> configuration, core::SecretText& request);

// A userspace "get" answer as the buffer WireGuardGetConfiguration fills: the interface record
// (listen port and peer count; the private key is left out), then each peer record with its
// allowed-IP records, handshake time as a FILETIME. Nullopt for an answer that is cut short,
// malformed, or reports an error.
std::optional<std::vector<uint8_t>> UapiGetConfiguration(std::string_view answer);

// The errno an answer ends with ("errno=N", then a blank line): 0 for success. Nullopt for an
// answer that is cut short, malformed or carries no errno line.
std::optional<uint64_t> UapiErrno(std::string_view answer);

}  // namespace quorvane::linux_seam
