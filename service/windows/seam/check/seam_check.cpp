// Runs the seam's harmless calls against the real system (under Wine in the cross-build): the
// executable's own path, loading a module and calling the tunnel DLL's five entry points through
// the resolved addresses (on a stand-in DLL), Base64 and UTF-8 decoding, case folding, a process
// snapshot, name resolution, the socket tables, a thread, the absent split-tunnel device, and a
// whole tunnel start that finds no tunnel DLL. Prints one line per check; exits 0 when all pass, 1
// otherwise.
#include <winsock2.h>  // before windows.h, which it includes

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoint.h"
#include "core/key_decoding.h"
#include "core/tunnel_session.h"
#include "core/tunnel_stats.h"
#include "core/utf16.h"
#include "platform/win_error.h"
#include "protocol/error_codes.h"
#include "windows/seam/windows_platform.h"

namespace quorvane::windows_seam {
namespace {

// Calls the Windows platform object's wrappers group by group and compares what comes back with
// values fixed here or read straight from Windows. One Report goes by reference through the check
// functions; it prints each result and counts the failures, and main turns that count into the
// exit code. A failed check does not end the run: a function returns early only where its later
// steps need the module, handle or Winsock start it did not get. The executable's directory is
// found first, because the DLL checks build their paths from it.
class Report {
 public:
  void Check(bool passed, const char* name) {
    std::printf("%s: %s\n", passed ? "ok" : "FAIL", name);
    if (!passed) ++failures_;
  }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

// Works on its own copy, so the caller's text keeps its case, and changes only A-Z: 'E' (0x45)
// becomes 0x45 - 0x41 + 0x61 = 0x65, 'e'. Paths and file names are compared through it because
// Windows may report them in another case than the one written here.
std::u16string AsciiLower(std::u16string text) {
  for (char16_t& unit : text) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return text;
}

// The directory of this executable, without a trailing separator; empty when unavailable.
std::u16string CheckOwnPath(platform::WireGuardModule& wireguard, Report& report) {
  constexpr uint32_t kCapacity = 260;
  std::u16string path(kCapacity, u'\0');
  const uint32_t length = wireguard.GetModuleFileNameW(path.data(), kCapacity);
  // GetModuleFileNameW returns 0 on failure and the full capacity when it had to cut the path, so
  // only a length strictly between the two means a complete path. A path of 260 units or more
  // therefore counts as unavailable.
  const bool whole = length > 0 && length < kCapacity;
  // Cuts off the unused NULs behind the path; with them left in place, ends_with below could not
  // match. On failure the path becomes empty.
  path.resize(whole ? length : 0);
  // The leading backslash makes the match cover the whole file name, not just the tail of a longer
  // one.
  report.Check(whole && AsciiLower(path).ends_with(u"\\windows_seam_check.exe"),
               "GetModuleFileNameW gives this executable's full path");

  // Four units cannot hold a path that ends in this file name, so truncation is certain.
  std::array<char16_t, 4> small{};
  report.Check(wireguard.GetModuleFileNameW(small.data(), small.size()) == small.size(),
               "GetModuleFileNameW reports a truncated path with the capacity");
  // Splits at the last backslash: "C:\t\windows_seam_check.exe" gives "C:\t". An empty path has no
  // separator and gives an empty directory.
  const std::size_t separator = path.rfind(u'\\');
  return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator);
}

void CheckWireGuardCalls(platform::WireGuardModule& wireguard, platform::Clock& clock,
                         const std::u16string& directory, Report& report) {
  constexpr uint32_t kFlags = 0x900;
  // Shared by the calls below. It is set back to 0 before the later refusals, so that a code left
  // by an earlier call cannot make a check pass.
  uint32_t last_error = 0;
  report.Check(wireguard.LoadLibraryExW(directory + u"\\absent_component.dll", kFlags,
                                        last_error) == platform::ModuleHandle::kNull &&
                   last_error == platform::kErrorModNotFound,
               "LoadLibraryExW of a missing DLL fails with 126");

  const platform::ModuleHandle module =
      wireguard.LoadLibraryExW(directory + u"\\seam_check_wireguard.dll", kFlags, last_error);
  report.Check(module != platform::ModuleHandle::kNull, "LoadLibraryExW loads the stand-in DLL");
  // The remaining steps all need the loaded module.
  if (module == platform::ModuleHandle::kNull) return;

  // Entry points are looked up once by name and then handed to each wrapper call. They are
  // addresses inside the module, so they are valid only until FreeLibrary.
  const auto create = wireguard.GetProcAddress(module, "WireGuardCreateAdapter");
  const auto close = wireguard.GetProcAddress(module, "WireGuardCloseAdapter");
  const auto get_luid = wireguard.GetProcAddress(module, "WireGuardGetAdapterLUID");
  const auto configure = wireguard.GetProcAddress(module, "WireGuardSetConfiguration");
  const auto set_state = wireguard.GetProcAddress(module, "WireGuardSetAdapterState");
  constexpr auto kNull = platform::EntryPoint::kNull;
  report.Check(create != kNull && close != kNull && get_luid != kNull && configure != kNull &&
                   set_state != kNull,
               "GetProcAddress finds the five entry points");
  report.Check(wireguard.GetProcAddress(module, "WireGuardMissingEntry") == kNull,
               "GetProcAddress of an absent name gives null");
  // Without all five addresses the calls below cannot be judged; the module is released here
  // because this path skips the FreeLibrary at the end.
  if (create == kNull || close == kNull || get_luid == kNull || configure == kNull ||
      set_state == kNull) {
    wireguard.FreeLibrary(module);
    return;
  }

  last_error = 0;
  // Differs from the accepted call below only in its first argument, so the refusal has to come
  // from that name having reached the DLL.
  report.Check(wireguard.WireGuardCreateAdapter(create, u"OTHER", u"VELMORANTE", nullptr,
                                                last_error) == platform::AdapterHandle::kNull &&
                   last_error == platform::kErrorInvalidParameter,
               "a refused WireGuardCreateAdapter carries its last error");
  const platform::AdapterHandle adapter =
      wireguard.WireGuardCreateAdapter(create, u"VELMORANTE", u"VELMORANTE", nullptr, last_error);
  report.Check(adapter != platform::AdapterHandle::kNull,
               "WireGuardCreateAdapter passes name, type and no GUID");

  // Starts at 0, so the expected value can only come from the call. That value has bits in both
  // halves (0x00060000 and 0x01234567), so a LUID cut to 32 bits would fail the check.
  uint64_t luid = 0;
  wireguard.WireGuardGetAdapterLUID(get_luid, adapter, luid);
  report.Check(luid == 0x0006000001234567ull, "WireGuardGetAdapterLUID fills the 64-bit LUID");

  // The vector starts zero-filled. Only the head is copied over its front, and everything behind
  // it is passed on as zeros.
  std::vector<uint8_t> configuration(216 + 2 * sizeof(platform::IpPrefix));
  platform::WireGuardInterface head;
  head.flags = 10;
  head.peers_count = 1;
  std::memcpy(configuration.data(), &head, sizeof(head));
  report.Check(wireguard.WireGuardSetConfiguration(configure, adapter, configuration.data(),
                                                   configuration.size(), last_error),
               "WireGuardSetConfiguration passes the buffer and its size");
  last_error = 0;
  // The buffer is the same one that was just accepted; only the size passed with it drops to 8, so
  // the refusal shows that the size argument arrives.
  report.Check(!wireguard.WireGuardSetConfiguration(configure, adapter, configuration.data(), 8,
                                                    last_error) &&
                   last_error == platform::kErrorInvalidParameter,
               "a refused WireGuardSetConfiguration carries its last error");

  report.Check(wireguard.WireGuardSetAdapterState(set_state, adapter, 1, last_error),
               "WireGuardSetAdapterState passes the state");
  last_error = 0;
  // Same adapter and entry point as the accepted call, with 7 in place of 1, so the state value
  // alone causes the refusal.
  report.Check(!wireguard.WireGuardSetAdapterState(set_state, adapter, 7, last_error) &&
                   last_error == platform::kErrorInvalidParameter,
               "a refused WireGuardSetAdapterState carries its last error");
  last_error = 0;
  // The wrapper itself has to answer for a null address, with the procedure-not-found code;
  // calling through it would crash the run.
  report.Check(!wireguard.WireGuardSetAdapterState(kNull, adapter, 1, last_error) &&
                   last_error == platform::kErrorProcNotFound,
               "a null entry point is never called");

  const auto get_configuration = wireguard.GetProcAddress(module, "WireGuardGetConfiguration");
  // One 64-bit element is exactly the 8 bytes announced in `bytes`, and keeps the buffer aligned
  // to 8.
  std::vector<uint64_t> small(1);
  // Goes in as the buffer's size and comes back as the size needed: 8 in, 360 out.
  uint32_t bytes = 8;
  last_error = 0;
  report.Check(!wireguard.WireGuardGetConfiguration(get_configuration, adapter, small.data(), bytes,
                                                    last_error) &&
                   last_error == platform::kErrorMoreData && bytes == 360,
               "a short buffer gets ERROR_MORE_DATA and the size needed");
  protocol::TunnelStats stats;
  std::string stats_error;
  const bool read = core::ReadTunnelStats(wireguard, module, adapter, clock, stats, stats_error);
  // The counters must match exactly, while the handshake age depends on the clock and is only held
  // to a range, 2000 to 59999 ms. The age is optional, so its presence is tested before it is
  // dereferenced.
  report.Check(read && stats.rx_bytes == 1234 && stats.tx_bytes == 5678 && stats.handshake_age_ms &&
                   *stats.handshake_age_ms >= 2000 && *stats.handshake_age_ms < 60000,
               "WireGuardGetConfiguration gives the peer's counters and handshake age");

  // Has to come before the count is asked for below, and before the module that holds the
  // adapter's code is unloaded.
  wireguard.WireGuardCloseAdapter(close, adapter);
  const auto closed_count = wireguard.GetProcAddress(module, "SeamCheckClosedAdapters");
  // The entry point is an opaque number to this program. It is turned back into a function pointer
  // with the WINAPI calling convention, which must match the DLL's own.
  const auto closed = reinterpret_cast<LONG(WINAPI*)()>(static_cast<uintptr_t>(closed_count));
  // Exactly one close is expected, since one adapter was closed above and the refused creation
  // gave none.
  report.Check(closed != nullptr && closed() == 1, "WireGuardCloseAdapter reaches the DLL");
  // Comes last: once the module is unloaded, every address taken from it is dangling.
  report.Check(wireguard.FreeLibrary(module), "FreeLibrary unloads the module");
}

void CheckText(platform::Text& text, Report& report) {
  std::array<uint8_t, core::kKeyBytes> key{};
  // The text encodes the bytes 0, 1, 2 and so on up to 31, so that each position has its own value
  // and a shifted or swapped byte shows up in the loop below.
  bool exact = core::DecodeKey(text, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", key);
  for (std::size_t i = 0; i < key.size(); ++i) exact = exact && key[i] == i;
  report.Check(exact, "CryptStringToBinaryA decodes a 32-byte key");
  // The 33-byte, 32-byte and 31-byte keys are all 44 characters of Base64 and differ only in their
  // padding (none, one and two signs), so the text's length cannot tell them apart; the decoded
  // size has to.
  report.Check(!core::DecodeKey(text, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", key),
               "a key of 33 bytes is refused");
  report.Check(!core::DecodeKey(text, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", key),
               "a key of 31 bytes is refused");

  // C3 A4 is the two-byte form of U+00E4, so 9 bytes of UTF-8 become 8 UTF-16 units. A result
  // sized by the byte count would be one unit too long and compare unequal.
  report.Check(core::Utf8ToUtf16(text, "G\xC3\xA4me.EXE") == u"G\u00e4me.EXE",
               "MultiByteToWideChar converts UTF-8 (two calls)");
  // C3 announces a continuation byte in the range 80 to BF, and 28 is a plain "(". The conversion
  // has to fail as a whole, not put a replacement character in its place.
  report.Check(!core::Utf8ToUtf16(text, "G\xC3\x28.exe"), "invalid UTF-8 is refused");

  std::u16string name = u"Game.EXE";
  core::FoldToLower(text, name);
  report.Check(name == u"game.exe", "towlower folds A-Z");
}

void CheckProcessSnapshot(platform::ProcessSnapshot& snapshots, Report& report) {
  const platform::SnapshotHandle snapshot =
      snapshots.CreateToolhelp32Snapshot(platform::kTh32csSnapProcess, 0);
  report.Check(snapshot != platform::SnapshotHandle::kInvalid, "CreateToolhelp32Snapshot");
  if (snapshot == platform::SnapshotHandle::kInvalid) return;
  bool found_self = false;
  std::size_t processes = 0;
  platform::ProcessEntry entry;
  // The first entry comes from Process32FirstW and the rest from Process32NextW, until one returns
  // false. `entry` is reused, so what matters of a process has to be noted before the next step.
  for (bool more = snapshots.Process32FirstW(snapshot, entry); more;
       more = snapshots.Process32NextW(snapshot, entry)) {
    ++processes;
    // Id and name must match in the same entry, which shows that both fields were taken from the
    // same row. An earlier match is kept through the rest of the loop.
    found_self = found_self || (entry.process_id == GetCurrentProcessId() &&
                                AsciiLower(entry.exe_file) == u"windows_seam_check.exe");
  }
  report.Check(processes > 1 && found_self,
               "Process32FirstW/NextW list this process by id and file name");
  report.Check(snapshots.CloseHandle(snapshot), "the snapshot closes");

  // This process's owner: its session and the SID of the user running the check.
  platform::ProcessOwner own;
  DWORD session_id = 0;
  // QueryProcessOwner returns 0 for success and an error code otherwise.
  const bool owned = snapshots.QueryProcessOwner(GetCurrentProcessId(), own) == 0;
  // The session is compared with what Windows says when asked directly. The size test stands
  // before IsValidSid because a SID's fixed part is 8 bytes (revision, count and a 6-byte
  // authority), and IsValidSid would read beyond a shorter buffer.
  report.Check(owned && ProcessIdToSessionId(GetCurrentProcessId(), &session_id) &&
                   own.session_id == session_id && own.user.size() >= 8 &&
                   IsValidSid(own.user.data()),
               "QueryProcessOwner gives this process's session and user SID");
  platform::ProcessOwner none;
  // A failed query must also leave the user empty, so that a caller cannot take a partial SID for
  // an owner.
  report.Check(snapshots.QueryProcessOwner(0xFFFFFFF0, none) != 0 && none.user.empty(),
               "QueryProcessOwner fails for a process that does not exist");
}

void CheckResolver(platform::Platform& platform, Report& report) {
  std::string error;
  // Writes to the one `error` above, which therefore describes the latest call that set it.
  auto resolve = [&](std::string_view endpoint) {
    return core::ResolveEndpoint(platform.resolver(), platform.text(), endpoint, error);
  };
  const auto ipv4 = resolve("198.51.100.7:443");
  // The port is held as bytes in network order: 443 is 0x01BB, so 0x01 comes first. The optional
  // is tested before its fields are read.
  report.Check(ipv4 && ipv4->family == platform::kAfInet &&
                   ipv4->port == std::array<uint8_t, 2>{0x01, 0xBB} &&
                   ipv4->ipv4_address()[0] == 198 && ipv4->ipv4_address()[3] == 7,
               "GetAddrInfoW resolves 198.51.100.7:443 into a SOCKADDR_INET");
  // The address has no brackets, so the last colon has to be taken as the one before the port:
  // "2001:db8::7" and 51820, which is 0xCA6C.
  const auto ipv6 = resolve("2001:db8::7:51820");
  report.Check(ipv6 && ipv6->family == platform::kAfInet6 &&
                   ipv6->port == std::array<uint8_t, 2>{0xCA, 0x6C} &&
                   ipv6->ipv6_address()[0] == 0x20 && ipv6->ipv6_address()[15] == 7,
               "GetAddrInfoW resolves 2001:db8::7:51820 into a SOCKADDR_INET");
  const auto mapped = resolve("[::ffff:198.51.100.7]:443");
  report.Check(mapped && mapped->family == platform::kAfInet && *mapped == *ipv4,
               "an IPv4-mapped endpoint is used as its IPv4 address");
  // Refused before any lookup, so Windows' lenient reading of them never decides (which
  // addresses are never a peer is the recording fakes' table: each lookup here may take long).
  bool all_refused = true;
  for (const std::string_view legacy : {"127.1:443", "0x7f.1:443", "1.2.3:443", "2130706433:443"}) {
    all_refused = all_refused && !resolve(legacy) && error == "invalid_endpoint";
  }
  report.Check(all_refused, "numeric hosts in legacy forms are refused");
  std::vector<platform::AddrInfoEntry> results;
  // The explicit length 11 keeps the NUL and the "x" behind it (9 + 1 + 1 units). Built without a
  // length, the string would end at the NUL and be the valid host 127.0.0.1. Winsock must be
  // started before the lookup, hence the order of the chain.
  report.Check(platform.resolver().WSAStartup(platform::kWinsockVersion22) == 0 &&
                   platform.resolver().GetAddrInfoW(std::u16string(u"127.0.0.1\0x", 11), u"443", {},
                                                    3000, results) == platform::kWsaEinval &&
                   platform.resolver().WSACleanup() == 0,
               "a host name with an embedded NUL is refused");
}

void CheckThreads(platform::Threads& threads, Report& report) {
  // Declared before the thread and captured by reference, so it must outlive the body; the join
  // below makes sure of that.
  std::atomic<bool> ran{false};
  std::thread thread;
  const uint32_t started = threads.StartThread([&ran] { ran = true; }, thread);
  // A thread that failed to start is not joinable. One that started must be joined before `ran` is
  // read, and before the std::thread is destroyed, which would end the process if it were still
  // joinable.
  if (thread.joinable()) thread.join();
  report.Check(started == 0 && ran, "StartThread runs the body");
}

void CheckSplitDeviceAbsent(platform::SplitDevice& device, Report& report) {
  uint32_t last_error = 0;
  const platform::DeviceHandle handle = device.CreateFileW(
      platform::kSplitDevicePath, platform::kGenericRead | platform::kGenericWrite,
      platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0, last_error);
  // Only reached with a real handle on a machine where the device exists; the check then fails,
  // but the handle is not leaked.
  if (handle != platform::DeviceHandle::kInvalid) device.CloseHandle(handle);
  report.Check(handle == platform::DeviceHandle::kInvalid && last_error != 0,
               "CreateFileW of the absent split-tunnel device fails with its last error");
}

// Wine's IP Helper may lack these; what matters here is that a present one is translated and an
// absent one reported, never called.
void CheckRouteTableAndNotifications(platform::IpHelper& ip_helper, Report& report) {
  std::vector<platform::ForwardRow> rows;
  const uint32_t listed = ip_helper.GetIpForwardTable2(platform::kAfUnspec, rows);
  // all_of is true for an empty table, so a successful call that lists no routes passes as well. A
  // failed call, in turn, must leave the rows empty.
  const bool families_known = std::all_of(rows.begin(), rows.end(), [](const auto& row) {
    const uint16_t family = row.destination_prefix.prefix.family;
    return family == platform::kAfInet || family == platform::kAfInet6;
  });
  report.Check((listed == 0 && families_known) || (listed != 0 && rows.empty()),
               "GetIpForwardTable2 lists routes of both families, or reports why not");
  std::vector<platform::UnicastAddressRow> addresses;
  const uint32_t found = ip_helper.GetUnicastIpAddressTable(platform::kAfUnspec, addresses);
  const bool addresses_known = std::all_of(addresses.begin(), addresses.end(), [](const auto& row) {
    const uint16_t family = row.address.family;
    return family == platform::kAfInet || family == platform::kAfInet6;
  });
  report.Check((found == 0 && addresses_known) || (found != 0 && addresses.empty()),
               "GetUnicastIpAddressTable lists addresses of both families, or reports why not");
  platform::ChangeNotification handle = platform::ChangeNotification::kNull;
  // The callback does nothing, since only registering and cancelling are tested. The handle starts
  // null, so a failed registration has to leave it so, and a successful one has to set it.
  const uint32_t registered = ip_helper.NotifyRouteAndInterfaceChanges([] {}, handle);
  if (registered == 0) ip_helper.CancelMibChangeNotify2(handle);
  report.Check(registered == 0 ? handle != platform::ChangeNotification::kNull
                               : handle == platform::ChangeNotification::kNull,
               "route and interface notifications register and cancel, or report why not");
}

// Gives the port in host order, the form the table rows are compared in: the stored bytes C0 00
// come back as 49152. Returns 0 when the socket has no name to report.
uint16_t LocalPort(SOCKET socket_handle) {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(socket_handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// The socket tables, with a UDP socket and a TCP connection of this process's own on loopback:
// their rows carry the addresses in network order and the ports in the host's. Windows names
// this process as their owner; Wine 8 leaves the owner 0.
void CheckSocketTables(platform::IpHelper& ip_helper, Report& report) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return report.Check(false, "WSAStartup");
  // The port stays 0, so each bind below gets a free port from Windows and the check cannot
  // collide with another program.
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in bound = loopback;
  int length = sizeof bound;
  // The order matters: the listener's port is known only after its bind, and the client needs it
  // to connect. The connect can finish before accept is called because the listener's backlog
  // completes it, so a single thread can play both ends.
  const bool connected =
      bind(udp, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0 &&
      bind(listener, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0 &&
      listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
      connect(client, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0;
  // The finished connection is already waiting in the backlog, so accept does not block. It is
  // skipped when a step failed, since it could then wait forever.
  const SOCKET accepted = connected ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
  report.Check(accepted != INVALID_SOCKET, "a UDP socket and a TCP connection on loopback");
  const uint32_t self = GetCurrentProcessId();
  const std::array<uint8_t, 4> kLoopback{127, 0, 0, 1};

  std::vector<platform::UdpEndpointRow> endpoints;
  // The table covers the whole system, so one matching row among many is enough. An owner of 0 is
  // accepted too, but another process's id is not.
  const bool udp_listed = ip_helper.GetExtendedUdpTable(endpoints) == 0 &&
                          std::any_of(endpoints.begin(), endpoints.end(), [&](const auto& row) {
                            return row.local_address == kLoopback &&
                                   row.local_port == LocalPort(udp) &&
                                   (row.owning_pid == self || row.owning_pid == 0);
                          });
  report.Check(udp_listed,
               "GetExtendedUdpTable lists this process's UDP socket, its address and port");
  std::vector<platform::TcpConnectionRow> connections;
  // Looks for the client's end: its own port is local and the listener's is remote. The accepted
  // socket's row has the two the other way round, so a swap of local and remote in the translation
  // cannot go unnoticed.
  const bool tcp_listed =
      ip_helper.GetExtendedTcpTable(connections) == 0 &&
      std::any_of(connections.begin(), connections.end(), [&](const auto& row) {
        return row.state == platform::kMibTcpStateEstablished && row.local_address == kLoopback &&
               row.local_port == LocalPort(client) && row.remote_address == kLoopback &&
               row.remote_port == LocalPort(listener) &&
               (row.owning_pid == self || row.owning_pid == 0);
      });
  report.Check(tcp_listed,
               "GetExtendedTcpTable lists this process's connection, established, both ends");
  // `accepted` is INVALID_SOCKET when the connection was not made. The sockets are closed before
  // WSACleanup, which ends Winsock for this start.
  for (SOCKET open : {udp, listener, client, accepted}) {
    if (open != INVALID_SOCKET) closesocket(open);
  }
  WSACleanup();
}

void CheckStartWithoutTunnelDll(platform::Platform& platform, Report& report) {
  // The adjacent raw strings join into one JSON document. Its fields are filled in so that the
  // start gets as far as looking for the DLL; a document refused earlier would give a different
  // error than the one expected below.
  constexpr std::string_view kDocument =
      R"({"private_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
      R"("assigned_ip":"10.8.0.2/32",)"
      R"("server_public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
      R"("endpoint":"198.51.100.7:51820","allowed_ips":["10.0.0.0/8"]})";
  core::TunnelSession session(platform);
  std::string error;
  const platform::CallerIdentity administrator{{0, "S-1-5-18"}, true};
  // The exact error is compared, since a start refused for another reason would also return false.
  report.Check(!session.StartTunnel(kDocument, administrator, error) &&
                   error == protocol::error_code::kEmbeddedTunnelComponentMissing,
               "a start with no tunnel DLL beside the program reports it missing");
  // Stopping after a failed start must count as success and leave no tunnel marked as up. It runs
  // on the same session, so it also covers whatever the failed start left behind.
  report.Check(session.StopTunnel(error) && !session.tunnel_up(), "a stop afterwards succeeds");
}

}  // namespace
}  // namespace quorvane::windows_seam

int main() {
  using namespace quorvane::windows_seam;
  Report report;
  // Must live until the last check, since the checks receive references obtained from it.
  const auto platform = MakeWindowsPlatform();
  const std::u16string directory = CheckOwnPath(platform->wireguard(), report);
  CheckWireGuardCalls(platform->wireguard(), platform->clock(), directory, report);
  CheckText(platform->text(), report);
  CheckProcessSnapshot(platform->process_snapshot(), report);
  CheckResolver(*platform, report);
  CheckRouteTableAndNotifications(platform->ip_helper(), report);
  CheckSocketTables(platform->ip_helper(), report);
  CheckThreads(platform->threads(), report);
  CheckSplitDeviceAbsent(platform->split_device(), report);
  CheckStartWithoutTunnelDll(*platform, report);
  std::printf("%d check(s) failed\n", report.failures());
  return report.failures() == 0 ? 0 : 1;
}
