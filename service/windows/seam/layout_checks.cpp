// Compile-time proof that the seam's portable types and constants are the Windows ones: the
// records the core builds byte for byte (socket address, allowed-IP prefix, configuration
// records), the values it passes through, and the assumptions the translations make.
#include <cstddef>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "win32_headers.h"
#include "wireguard_dll.h"

// CTL_CODE and the access bits; needs windows.h first.
#include <winioctl.h>

namespace quorvane::windows_seam {
namespace {

namespace wg = wireguard_dll;
using platform::IpPrefix;
using platform::SocketAddress;
using platform::WireGuardInterface;
using platform::WireGuardPeer;

// SOCKADDR_INET: copied as 28 bytes in both directions.
static_assert(sizeof(SocketAddress) == sizeof(SOCKADDR_INET));
static_assert(alignof(SocketAddress) == alignof(SOCKADDR_INET));
static_assert(offsetof(SocketAddress, family) == offsetof(SOCKADDR_INET, si_family));
static_assert(offsetof(SocketAddress, port) == offsetof(SOCKADDR_INET, Ipv4.sin_port));
static_assert(offsetof(SocketAddress, port) == offsetof(SOCKADDR_INET, Ipv6.sin6_port));
static_assert(offsetof(SocketAddress, body) == offsetof(SOCKADDR_INET, Ipv4.sin_addr));
static_assert(offsetof(SocketAddress, body) == offsetof(SOCKADDR_INET, Ipv6.sin6_flowinfo));
static_assert(offsetof(SocketAddress, body) + 4 == offsetof(SOCKADDR_INET, Ipv6.sin6_addr));
static_assert(offsetof(SocketAddress, body) + 20 == offsetof(SOCKADDR_INET, Ipv6.sin6_scope_id));
static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR_IN6) == 28);

// WIREGUARD_ALLOWED_IP: a list of IpPrefix is copied into the configuration unchanged.
static_assert(sizeof(IpPrefix) == sizeof(wg::AllowedIp));
static_assert(alignof(IpPrefix) == alignof(wg::AllowedIp));
static_assert(offsetof(IpPrefix, address) == offsetof(wg::AllowedIp, address));
static_assert(offsetof(IpPrefix, family) == offsetof(wg::AllowedIp, address_family));
static_assert(offsetof(IpPrefix, prefix_length) == offsetof(wg::AllowedIp, cidr));

// WIREGUARD_INTERFACE and WIREGUARD_PEER: the head of every configuration buffer.
static_assert(sizeof(WireGuardInterface) == sizeof(wg::Interface));
static_assert(alignof(WireGuardInterface) == alignof(wg::Interface));
static_assert(offsetof(WireGuardInterface, flags) == offsetof(wg::Interface, flags));
static_assert(offsetof(WireGuardInterface, listen_port) == offsetof(wg::Interface, listen_port));
static_assert(offsetof(WireGuardInterface, private_key) == offsetof(wg::Interface, private_key));
static_assert(offsetof(WireGuardInterface, public_key) == offsetof(wg::Interface, public_key));
static_assert(offsetof(WireGuardInterface, peers_count) == offsetof(wg::Interface, peers_count));

static_assert(sizeof(WireGuardPeer) == sizeof(wg::Peer));
static_assert(alignof(WireGuardPeer) == alignof(wg::Peer));
static_assert(offsetof(WireGuardPeer, flags) == offsetof(wg::Peer, flags));
static_assert(offsetof(WireGuardPeer, reserved) == offsetof(wg::Peer, reserved));
static_assert(offsetof(WireGuardPeer, public_key) == offsetof(wg::Peer, public_key));
static_assert(offsetof(WireGuardPeer, preshared_key) == offsetof(wg::Peer, preshared_key));
static_assert(offsetof(WireGuardPeer, persistent_keepalive) ==
              offsetof(wg::Peer, persistent_keepalive));
static_assert(offsetof(WireGuardPeer, endpoint) == offsetof(wg::Peer, endpoint));
static_assert(offsetof(WireGuardPeer, tx_bytes) == offsetof(wg::Peer, tx_bytes));
static_assert(offsetof(WireGuardPeer, rx_bytes) == offsetof(wg::Peer, rx_bytes));
static_assert(offsetof(WireGuardPeer, last_handshake) == offsetof(wg::Peer, last_handshake));
static_assert(offsetof(WireGuardPeer, allowed_ips_count) == offsetof(wg::Peer, allowed_ips_count));
static_assert(sizeof(wg::AdapterState) == sizeof(int));
// What a read of the figures takes out of WireGuardGetConfiguration's buffer: the counters and
// the handshake time of the peer record, whose head follows the interface record directly.
static_assert(sizeof(wg::Interface) % alignof(wg::Peer) == 0);
static_assert(sizeof(wg::Peer) % alignof(wg::AllowedIp) == 0);
static_assert(sizeof(decltype(wg::Peer::last_handshake)) == sizeof(FILETIME));
static_assert(platform::kFileTimeTicksPerMillisecond * 1000 == 10000000);  // 100 ns ticks

// GUID: converted member by member, but the layout is the same.
static_assert(sizeof(platform::Guid) == sizeof(GUID));
static_assert(offsetof(platform::Guid, data2) == offsetof(GUID, Data2));
static_assert(offsetof(platform::Guid, data3) == offsetof(GUID, Data3));
static_assert(offsetof(platform::Guid, data4) == offsetof(GUID, Data4));

// Handles and LUIDs.
static_assert(sizeof(NET_LUID) == sizeof(uint64_t));
static_assert(static_cast<uintptr_t>(static_cast<LONG_PTR>(-1)) ==
                  static_cast<uintptr_t>(platform::DeviceHandle::kInvalid),
              "INVALID_HANDLE_VALUE");
static_assert(static_cast<uintptr_t>(static_cast<LONG_PTR>(-1)) ==
              static_cast<uintptr_t>(platform::SnapshotHandle::kInvalid));

// Tool-help: the size the core's comment promises the system is given.
static_assert(sizeof(PROCESSENTRY32W) == 568);
static_assert(platform::kTh32csSnapProcess == TH32CS_SNAPPROCESS);

// Addresses and routes.
static_assert(platform::kAfUnspec == AF_UNSPEC);
static_assert(platform::kAfInet == AF_INET);
static_assert(platform::kAfInet6 == AF_INET6);
static_assert(platform::kMibIpProtoNetMgmt == MIB_IPPROTO_NETMGMT);
static_assert(platform::kIpDadStatePreferred == IpDadStatePreferred);

// Filtering platform. MinGW has neither FWPM_SESSION_FLAG_DYNAMIC nor the ALE connect layer
// keys; the seam's published values are used for those.
static_assert(platform::kRpcCAuthnWinnt == RPC_C_AUTHN_WINNT);
static_assert(platform::kFwpEmpty == FWP_EMPTY);
static_assert(platform::kFwpActionCalloutTerminating == FWP_ACTION_CALLOUT_TERMINATING);
static_assert(platform::kFwpEAlreadyExists == static_cast<uint32_t>(FWP_E_ALREADY_EXISTS));
// MinGW's FWPM_SUBLAYER0 has a 16-bit flags member where the published record has 32 bits; the
// padding makes the layouts equal, which is what lets the call take MinGW's record.
static_assert(offsetof(FWPM_SUBLAYER0, providerKey) == 40);
static_assert(offsetof(FWPM_SUBLAYER0, weight) == 64);
static_assert(sizeof(FWPM_SUBLAYER0) == 72);

// Split-tunnel device.
static_assert(platform::kGenericRead == GENERIC_READ);
static_assert(platform::kGenericWrite == GENERIC_WRITE);
static_assert(platform::kFileShareRead == FILE_SHARE_READ);
static_assert(platform::kFileShareWrite == FILE_SHARE_WRITE);
static_assert(platform::kOpenExisting == OPEN_EXISTING);
static_assert(platform::kMethodBuffered == METHOD_BUFFERED);
static_assert(platform::kFileReadAccess == FILE_READ_ACCESS);
static_assert(platform::kFileWriteAccess == FILE_WRITE_ACCESS);
static_assert(platform::kIoctlSplitSetProcesses ==
              CTL_CODE(platform::kSplitDeviceType, 0x801, METHOD_BUFFERED, FILE_WRITE_ACCESS));
static_assert(platform::kIoctlSplitNextRouteRequest ==
              CTL_CODE(platform::kSplitDeviceType, 0x802, METHOD_BUFFERED, FILE_READ_ACCESS));
static_assert(platform::kIoctlSplitRouteVerdict ==
              CTL_CODE(platform::kSplitDeviceType, 0x803, METHOD_BUFFERED, FILE_WRITE_ACCESS));

// Module loading.
static_assert(platform::kLoadLibrarySearchDllLoadDir == LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
static_assert(platform::kLoadLibrarySearchSystem32 == LOAD_LIBRARY_SEARCH_SYSTEM32);

// Text.
static_assert(platform::kCryptStringBase64 == CRYPT_STRING_BASE64);
static_assert(platform::kCpUtf8 == CP_UTF8);
static_assert(platform::kMbErrInvalidChars == MB_ERR_INVALID_CHARS);

// Name resolution.
static_assert(platform::kWinsockVersion22 == MAKEWORD(2, 2));
static_assert(platform::kSockDgram == SOCK_DGRAM);
static_assert(platform::kIpprotoUdp == IPPROTO_UDP);
static_assert(platform::kWsaEinval == WSAEINVAL);
static_assert(platform::kWsaEsocktnosupport == WSAESOCKTNOSUPPORT);
static_assert(platform::kWsaEafnosupport == WSAEAFNOSUPPORT);
static_assert(platform::kWsaEtimedout == WSAETIMEDOUT);
static_assert(platform::kWsaECancelled == WSA_E_CANCELLED);
static_assert(platform::kWsaTypeNotFound == WSATYPE_NOT_FOUND);
static_assert(platform::kWsaHostNotFound == WSAHOST_NOT_FOUND);
static_assert(platform::kWsaTryAgain == WSATRY_AGAIN);
static_assert(platform::kWsaNoRecovery == WSANO_RECOVERY);
static_assert(platform::kWsaNoData == WSANO_DATA);
static_assert(platform::kErrorNotEnoughMemory == WSA_NOT_ENOUGH_MEMORY);

// Windows error numbers.
static_assert(platform::kErrorSuccess == ERROR_SUCCESS);
static_assert(platform::kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(platform::kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(platform::kErrorInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(platform::kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(platform::kErrorInvalidData == ERROR_INVALID_DATA);
static_assert(platform::kErrorNoMoreFiles == ERROR_NO_MORE_FILES);
static_assert(platform::kErrorGenFailure == ERROR_GEN_FAILURE);
static_assert(platform::kErrorNotSupported == ERROR_NOT_SUPPORTED);
static_assert(platform::kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(platform::kErrorCallNotImplemented == ERROR_CALL_NOT_IMPLEMENTED);
static_assert(platform::kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(platform::kErrorModNotFound == ERROR_MOD_NOT_FOUND);
static_assert(platform::kErrorProcNotFound == ERROR_PROC_NOT_FOUND);
static_assert(platform::kErrorBusy == ERROR_BUSY);
static_assert(platform::kErrorAlreadyExists == ERROR_ALREADY_EXISTS);
static_assert(platform::kErrorFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE);
static_assert(platform::kErrorMoreData == ERROR_MORE_DATA);
static_assert(platform::kErrorNoMoreItems == ERROR_NO_MORE_ITEMS);
static_assert(platform::kErrorNetworkUnreachable == ERROR_NETWORK_UNREACHABLE);
static_assert(platform::kErrorHostUnreachable == ERROR_HOST_UNREACHABLE);
static_assert(platform::kErrorNotFound == ERROR_NOT_FOUND);
static_assert(platform::kErrorTimeout == ERROR_TIMEOUT);
static_assert(platform::kErrorObjectAlreadyExists == ERROR_OBJECT_ALREADY_EXISTS);

}  // namespace
}  // namespace quorvane::windows_seam
