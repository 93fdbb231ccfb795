// Windows error numbers the seam reports. Every implementation of the seam, on every platform,
// reports failures with these numbers so that error codes read the same everywhere.
#pragma once

#include <cstdint>

namespace quorvane::platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorCallNotImplemented = 120;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorNetworkUnreachable = 1231;
inline constexpr uint32_t kErrorHostUnreachable = 1232;
inline constexpr uint32_t kErrorNotFound = 1168;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kErrorObjectAlreadyExists = 5010;

// Windows sockets (WSA*) numbers reported by name resolution.
inline constexpr uint32_t kWsaEinval = 10022;
inline constexpr uint32_t kWsaEsocktnosupport = 10044;
inline constexpr uint32_t kWsaEafnosupport = 10047;
inline constexpr uint32_t kWsaEtimedout = 10060;
inline constexpr uint32_t kWsaECancelled = 10111;
inline constexpr uint32_t kWsaTypeNotFound = 10109;
inline constexpr uint32_t kWsaHostNotFound = 11001;
inline constexpr uint32_t kWsaTryAgain = 11002;
inline constexpr uint32_t kWsaNoRecovery = 11003;
inline constexpr uint32_t kWsaNoData = 11004;

// Filtering platform results (HRESULT-style, printed as unsigned decimals).
inline constexpr uint32_t kFwpEAlreadyExists = 0x80320009;

}  // namespace quorvane::platform
