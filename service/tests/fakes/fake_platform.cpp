/*
 * Plays the operating system for tests: adapters, routes, filter sessions, split devices, process
 * snapshots and name lookups live in memory behind the platform calls. Most calls first write
 * themselves to the shared log, which may hand back a failure to inject, and then change their
 * fake's state under that fake's mutex. Handles are plain numbers that stay in a set or map until
 * closed, so FakePlatform can list what was left open. It also joins two fakes: when an adapter
 * closes or is lost, the routes and addresses of its interface go too.
 */
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "linux/seam/utf8.h"
#include "platform/win_error.h"

namespace quorvane::testing {
namespace {

// A name's position in this table is its identity here: GetProcAddress hands out 0xE0 plus the
// position and ExpectEntry works out the same sum, so the third name is 0xE2 in both.
constexpr const auto& kEntryPoints = platform::wireguard_entry::kAll;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", as Windows writes a GUID (lower case).
std::string GuidText(const platform::Guid& guid) {
  // 32 hexadecimal digits, four dashes and the terminator make 37.
  char text[37];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.data1,
                guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

// Lower case and without padding, so 0x77 stays "0x77" and zero is "0x0". Tests compare logged
// text, so the form matters.
std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// Next hop, metric and protocol take no part. A second route to the same prefix on the same
// interface is therefore a duplicate even through another gateway, and a delete finds its route
// whatever those fields hold.
bool SameRoute(const platform::ForwardRow& a, const platform::ForwardRow& b) {
  return a.interface_luid == b.interface_luid && a.destination_prefix == b.destination_prefix;
}

}  // namespace

// Text that is not valid UTF-16 becomes a fixed marker instead of an error, so the call that
// carried it still appears in the log.
std::string Utf8(std::u16string_view text) {
  return linux_seam::Utf16ToUtf8Strict(text).value_or("<invalid UTF-16>");
}

// IPv6 is written as eight groups without leading zeros and without the "::" shortening, so equal
// addresses always give equal text. The port is added only when it is not 0.
std::string AddressText(const platform::SocketAddress& address) {
  std::ostringstream out;
  if (address.family == platform::kAfInet) {
    const auto bytes = address.ipv4_address();
    out << int(bytes[0]) << '.' << int(bytes[1]) << '.' << int(bytes[2]) << '.' << int(bytes[3]);
  } else if (address.family == platform::kAfInet6) {
    const auto bytes = address.ipv6_address();
    out << std::hex;
    for (int group = 0; group < 8; ++group) {
      if (group) out << ':';
      // Two bytes make one group: 0x0d and 0xb8 print as "db8".
      out << ((bytes[2 * group] << 8) | bytes[2 * group + 1]);
    }
  } else {
    out << "family" << address.family;
  }
  const int port = (address.port[0] << 8) | address.port[1];
  // The IPv6 branch leaves the stream in hexadecimal; without the switch back, port 443 would
  // print as 1bb.
  if (port != 0) out << std::dec << " port " << port;
  return out.str();
}

// An IPv4 prefix uses just the first four bytes of the address array; for another family the whole
// array is copied. AddressText then chooses the notation by the family.
std::string PrefixText(const platform::IpPrefix& prefix) {
  platform::SocketAddress address;
  address.family = prefix.family;
  if (prefix.family == platform::kAfInet) {
    std::copy_n(prefix.address.begin(), 4, address.ipv4_address().begin());
  } else {
    std::copy(prefix.address.begin(), prefix.address.end(), address.ipv6_address().begin());
  }
  return AddressText(address) + "/" + std::to_string(prefix.prefix_length);
}

// A port carried in the destination lands between the address and the length, as in "port 443/32".
// Tests compare this text as a whole, so a change of wording or spacing here breaks them.
std::string RouteText(const platform::ForwardRow& row) {
  return "luid=" + Hex(row.interface_luid) + " dst=" + AddressText(row.destination_prefix.prefix) +
         "/" + std::to_string(row.destination_prefix.prefix_length) +
         " nh=" + AddressText(row.next_hop) + " site=" + std::to_string(row.site_prefix_length) +
         " metric=" + std::to_string(row.metric) + " proto=" + std::to_string(row.protocol);
}

platform::SocketAddress Ipv4SocketAddress(std::array<uint8_t, 4> address, uint16_t port) {
  platform::SocketAddress result;
  result.family = platform::kAfInet;
  // High byte first, as on the network: 443 is stored as 1 and 187, since 1 x 256 + 187 = 443.
  // AddressText puts the two together again in the same order.
  result.port = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  std::copy(address.begin(), address.end(), result.ipv4_address().begin());
  return result;
}

// ---------------------------------------------------------------------------------------------
// FakeWireGuard

int FakeWireGuard::loaded_modules() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(modules_.size());
}

int FakeWireGuard::open_adapters() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(adapters_.size());
}

int FakeWireGuard::adapters_up() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(up_.size());
}

// Returns plain copies made under the lock, so the caller can look through them while further
// configurations arrive.
std::vector<std::vector<uint8_t>> FakeWireGuard::configurations() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<uint8_t>> copies;
  for (const auto& configuration : configurations_) {
    copies.emplace_back(configuration.begin(), configuration.end());
  }
  return copies;
}

// Catches a caller that mixed up two pointers of its function table, such as one using 0xE0 where
// 0xE1 belongs. The expectation marks the test as failed but lets the call go on.
void FakeWireGuard::ExpectEntry(platform::EntryPoint entry, std::string_view name) {
  const auto slot =
      std::find(kEntryPoints.begin(), kEntryPoints.end(), name) - kEntryPoints.begin();
  EXPECT_EQ(static_cast<uintptr_t>(entry), static_cast<uintptr_t>(0xE0 + slot))
      << name << " was called through the wrong entry point";
}

// The capacity counts the terminator and must be at least 1. An injected failure shows as 0; its
// code is not passed on.
uint32_t FakeWireGuard::GetModuleFileNameW(char16_t* buffer, uint32_t capacity) {
  if (log_.Record("GetModuleFileNameW", std::to_string(capacity))) return 0;
  const std::size_t copied = std::min<std::size_t>(module_path.size(), capacity - 1);
  std::copy_n(module_path.begin(), copied, buffer);
  buffer[copied] = u'\0';
  // A result equal to the capacity means the path was cut. With a path of 10 units, a capacity of
  // 10 stores 9 and returns 10, while a capacity of 11 stores them all and also returns 10, which
  // is now below the capacity.
  return module_path.size() < capacity ? static_cast<uint32_t>(module_path.size()) : capacity;
}

platform::ModuleHandle FakeWireGuard::LoadLibraryExW(const std::u16string& path, uint32_t flags,
                                                     uint32_t& last_error) {
  if (auto failure = log_.Record("LoadLibraryExW", Utf8(path) + " flags=" + Hex(flags))) {
    last_error = *failure;
    return platform::ModuleHandle::kNull;
  }
  std::lock_guard lock(mutex_);
  // Each load gets a number of its own, even for the same path, so every load needs its own
  // FreeLibrary before loaded_modules falls back to 0.
  const uintptr_t handle = ++next_handle_;
  modules_.insert(handle);
  return static_cast<platform::ModuleHandle>(handle);
}

platform::EntryPoint FakeWireGuard::GetProcAddress(platform::ModuleHandle module,
                                                   const char* name) {
  const bool failed = log_.Record("GetProcAddress", name).has_value();
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(modules_.count(static_cast<uintptr_t>(module))) << "GetProcAddress on no module";
  const auto slot = std::find(kEntryPoints.begin(), kEntryPoints.end(), name);
  // An injected failure, a name outside the table and a name listed in missing_entry_points look
  // the same to the caller: null, with no error code.
  if (failed || slot == kEntryPoints.end() || missing_entry_points.count(name)) {
    return platform::EntryPoint::kNull;
  }
  return static_cast<platform::EntryPoint>(0xE0 + (slot - kEntryPoints.begin()));
}

bool FakeWireGuard::FreeLibrary(platform::ModuleHandle module) {
  log_.Record("FreeLibrary");
  std::lock_guard lock(mutex_);
  // Adapters have to be closed first, because closing one is itself a call through an entry point
  // of this module.
  EXPECT_TRUE(adapters_.empty()) << "module unloaded while an adapter is open";
  return modules_.erase(static_cast<uintptr_t>(module)) == 1;
}

platform::AdapterHandle FakeWireGuard::WireGuardCreateAdapter(platform::EntryPoint entry,
                                                              const std::u16string& name,
                                                              const std::u16string& tunnel_type,
                                                              const platform::Guid* requested_guid,
                                                              uint32_t& last_error) {
  const auto failure =
      log_.Record("WireGuardCreateAdapter",
                  Utf8(name) + " " + Utf8(tunnel_type) + " " +
                      (requested_guid ? GuidText(*requested_guid) : std::string("no-guid")));
  // Checked before the injected failure returns, so a wrong pointer is noticed in failure tests as
  // well.
  ExpectEntry(entry, "WireGuardCreateAdapter");
  if (failure) {
    last_error = *failure;
    return platform::AdapterHandle::kNull;
  }
  std::lock_guard lock(mutex_);
  const uintptr_t handle = ++next_handle_;
  adapters_.insert(handle);
  return static_cast<platform::AdapterHandle>(handle);
}

void FakeWireGuard::WireGuardCloseAdapter(platform::EntryPoint entry,
                                          platform::AdapterHandle adapter) {
  log_.Record("WireGuardCloseAdapter");
  ExpectEntry(entry, "WireGuardCloseAdapter");
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(adapters_.erase(static_cast<uintptr_t>(adapter)), 1u) << "closing no adapter";
    up_.erase(static_cast<uintptr_t>(adapter));
    // The watch ends with the adapter, so a later LoseComponents does not report an adapter that
    // was closed in the normal way.
    loss_watches_.erase(static_cast<uintptr_t>(adapter));
  }
  // Called after the lock is released, because the callback enters another fake and takes that
  // one's mutex. The value passed is adapter_luid, which this fake reports for whichever adapter
  // is asked about.
  if (on_adapter_closed) on_adapter_closed(adapter_luid);
}

// One watch is kept per adapter, and a second call for the same handle replaces the first
// callback. An injected failure leaves no watch behind.
uint32_t FakeWireGuard::WatchAdapterComponent(platform::AdapterHandle adapter,
                                              std::function<void()> on_lost) {
  if (const auto failure = log_.Record("WatchAdapterComponent")) return *failure;
  std::lock_guard lock(mutex_);
  EXPECT_EQ(adapters_.count(static_cast<uintptr_t>(adapter)), 1u) << "watching no adapter";
  loss_watches_[static_cast<uintptr_t>(adapter)] = std::move(on_lost);
  return 0;
}

// Plays the loss of the adapters underneath their owner. They are no longer up, but their handles
// stay open, so the owner still has to close them. Each watch fires once, since the list is
// emptied before the callbacks run.
void FakeWireGuard::LoseComponents() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    up_.clear();
    for (auto& [adapter, callback] : loss_watches_) callbacks.push_back(std::move(callback));
    loss_watches_.clear();
  }
  // The interface's routes and addresses go before the owner hears of the loss, so its callback
  // already finds them missing. Both steps run without the lock, which lets a callback close its
  // adapter through this fake.
  if (on_adapter_closed) on_adapter_closed(adapter_luid);
  for (const auto& callback : callbacks) callback();
}

int FakeWireGuard::watched_adapters() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(loss_watches_.size());
}

void FakeWireGuard::WireGuardGetAdapterLUID(platform::EntryPoint entry, platform::AdapterHandle,
                                            uint64_t& luid) {
  log_.Record("WireGuardGetAdapterLUID");
  ExpectEntry(entry, "WireGuardGetAdapterLUID");
  luid = adapter_luid;
}

bool FakeWireGuard::WireGuardSetConfiguration(platform::EntryPoint entry, platform::AdapterHandle,
                                              const void* configuration, uint32_t bytes,
                                              uint32_t& last_error) {
  const auto failure = log_.Record("WireGuardSetConfiguration", std::to_string(bytes));
  ExpectEntry(entry, "WireGuardSetConfiguration");
  std::lock_guard lock(mutex_);
  const auto* begin = static_cast<const uint8_t*>(configuration);
  // Stored before the injected failure is returned, so configurations() also holds what was
  // refused.
  configurations_.emplace_back(begin, begin + bytes);
  if (failure) {
    last_error = *failure;
    return false;
  }
  return true;
}

bool FakeWireGuard::WireGuardSetAdapterState(platform::EntryPoint entry,
                                             platform::AdapterHandle adapter, uint32_t state,
                                             uint32_t& last_error) {
  // The direction is part of the logged name. A test can thus make just the "(up)" call fail and
  // leave the "(down)" call of the clean-up working.
  const auto failure =
      log_.Record(state ? "WireGuardSetAdapterState(up)" : "WireGuardSetAdapterState(down)");
  ExpectEntry(entry, "WireGuardSetAdapterState");
  if (failure) {
    last_error = *failure;
    return false;
  }
  std::lock_guard lock(mutex_);
  if (state) {
    up_.insert(static_cast<uintptr_t>(adapter));
  } else {
    up_.erase(static_cast<uintptr_t>(adapter));
  }
  return true;
}

bool FakeWireGuard::WireGuardGetConfiguration(platform::EntryPoint entry,
                                              platform::AdapterHandle adapter, void* configuration,
                                              uint32_t& bytes, uint32_t& last_error) {
  const auto failure = log_.Record("WireGuardGetConfiguration", std::to_string(bytes));
  ExpectEntry(entry, "WireGuardGetConfiguration");
  if (failure) {
    last_error = *failure;
    return false;
  }
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(adapters_.count(static_cast<uintptr_t>(adapter))) << "reading no adapter";
  // One interface record, then for each peer its record and its allowed IPs. Two peers with three
  // allowed IPs each need one interface record, two peer records and six prefixes.
  const uint32_t needed = sizeof(platform::WireGuardInterface) +
                          figures.peers * (sizeof(platform::WireGuardPeer) +
                                           figures.allowed_ips * sizeof(platform::IpPrefix));
  if (bytes < needed) {
    bytes = needed;
    last_error = platform::kErrorMoreData;
    // Lets the answer outgrow the size just reported. With 3 allowed IPs and a growth of 2, the
    // caller is told the size for 3, but its next call needs room for 5 and fails again, so a
    // caller that retries just once does not get through.
    figures.allowed_ips += growth_after_size_answer;
    return false;
  }
  // Records follow each other without gaps, each peer directly followed by its own allowed IPs. A
  // reader can find the next peer only by stepping over allowed_ips_count prefixes.
  auto* out = static_cast<uint8_t*>(configuration);
  platform::WireGuardInterface interface_record;
  interface_record.flags = platform::kWireGuardInterfaceHasPrivateKey;
  interface_record.private_key.fill(0x5A);  // the DLL hands the private key back
  interface_record.peers_count = figures.peers;
  std::memcpy(out, &interface_record, sizeof interface_record);
  out += sizeof interface_record;
  for (uint32_t p = 0; p < figures.peers; ++p) {
    platform::WireGuardPeer peer;
    peer.last_handshake = figures.last_handshake;
    peer.rx_bytes = figures.rx_bytes;
    peer.tx_bytes = figures.tx_bytes;
    peer.allowed_ips_count = figures.allowed_ips;
    std::memcpy(out, &peer, sizeof peer);
    out += sizeof peer;
    for (uint32_t a = 0; a < figures.allowed_ips; ++a) {
      // The prefixes are blank; they take up the right room so that the peer after them sits at
      // the right offset.
      std::memset(out, 0, sizeof(platform::IpPrefix));
      out += sizeof(platform::IpPrefix);
    }
  }
  // A test can have a different length reported than was written, to see how the caller treats a
  // size that does not fit the records.
  bytes = reported_bytes_on_success != 0 ? reported_bytes_on_success : needed;
  return true;
}

// ---------------------------------------------------------------------------------------------
// FakeIpHelper

void FakeIpHelper::AddExistingRoute(const platform::ForwardRow& row) {
  std::lock_guard lock(mutex_);
  // The flag marks the route as belonging to the machine, so leftovers() passes over it. No
  // duplicate check is made here, unlike in CreateIpForwardEntry2.
  routes_.push_back(LiveRoute{row, true});
}

std::vector<platform::ForwardRow> FakeIpHelper::routes() const {
  std::lock_guard lock(mutex_);
  std::vector<platform::ForwardRow> rows;
  for (const LiveRoute& route : routes_) rows.push_back(route.row);
  return rows;
}

// A history rather than the present state: a route stays listed after it was deleted, while a
// refused create never gets in.
std::vector<platform::ForwardRow> FakeIpHelper::created_routes() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::vector<platform::ForwardRow> FakeIpHelper::deleted_routes() const {
  std::lock_guard lock(mutex_);
  return deleted_;
}

std::vector<platform::UnicastAddressRow> FakeIpHelper::addresses() const {
  std::lock_guard lock(mutex_);
  return addresses_;
}

// Takes away everything on the interface, including routes that were there before the test's own.
// Unlike FlushInterface it removes the addresses too and tells no watcher.
void FakeIpHelper::RemoveInterface(uint64_t luid) {
  std::lock_guard lock(mutex_);
  std::erase_if(routes_, [&](const LiveRoute& route) { return route.row.interface_luid == luid; });
  std::erase_if(addresses_, [&](const auto& row) { return row.interface_luid == luid; });
}

// Routes from AddExistingRoute are not reported, and neither are host_addresses. A route made
// through CreateIpForwardEntry2 is listed until it is deleted or its interface goes.
std::vector<std::string> FakeIpHelper::leftovers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> left;
  for (const LiveRoute& route : routes_) {
    if (!route.preexisting) left.push_back("route " + RouteText(route.row));
  }
  for (const auto& address : addresses_) left.push_back("address " + AddressText(address.address));
  return left;
}

// The answer comes from physical_luid, gateway and best_source, not from the route table. Flushing
// or adding routes therefore does not change it; a test that wants another best route must set
// those fields.
uint32_t FakeIpHelper::GetBestRoute2(const uint64_t* interface_luid, uint32_t interface_index,
                                     const platform::SocketAddress* source_address,
                                     const platform::SocketAddress& destination_address,
                                     uint32_t address_sort_options,
                                     platform::ForwardRow& best_route,
                                     platform::SocketAddress& best_source_address) {
  const auto failure = log_.Record(
      "GetBestRoute2", std::string(interface_luid ? "luid " : "no-luid ") +
                           std::to_string(interface_index) + (source_address ? " source " : " ") +
                           AddressText(destination_address) +
                           " sort=" + std::to_string(address_sort_options));
  if (failure) return *failure;
  best_route = platform::ForwardRow{};
  best_route.interface_luid = physical_luid;
  best_route.next_hop = gateway;
  std::lock_guard lock(mutex_);
  best_source_address = best_source;
  return platform::kErrorSuccess;
}

void FakeIpHelper::InitializeIpForwardEntry(platform::ForwardRow& row) {
  // Tallied only, so preparing a row does not show up between the steps of a recorded sequence.
  log_.Tally("InitializeIpForwardEntry");
  // Zero, except the three fields Windows sets to illegal values: the caller must set them.
  row = platform::ForwardRow{};
  row.site_prefix_length = 0xff;
  row.metric = 0xffffffff;
  row.protocol = 0xffffffff;
}

uint32_t FakeIpHelper::CreateIpForwardEntry2(const platform::ForwardRow& row) {
  if (auto failure = log_.Record("CreateIpForwardEntry2", RouteText(row))) return *failure;
  std::lock_guard lock(mutex_);
  const bool exists = std::any_of(routes_.begin(), routes_.end(),
                                  [&](const LiveRoute& live) { return SameRoute(live.row, row); });
  // The live route is left as it was, with its old next hop and metric, and the attempt does not
  // reach created_routes().
  if (exists) return platform::kErrorObjectAlreadyExists;
  // Marked as made during the test, so it counts as a leftover until it is removed.
  routes_.push_back(LiveRoute{row, false});
  created_.push_back(row);
  return platform::kErrorSuccess;
}

uint32_t FakeIpHelper::DeleteIpForwardEntry2(const platform::ForwardRow& row) {
  if (auto failure = log_.Record("DeleteIpForwardEntry2", RouteText(row))) return *failure;
  std::lock_guard lock(mutex_);
  // Noted before the search, so deleted_routes() also shows attempts to delete a route that had
  // already gone. An injected failure returns earlier and is not in it.
  deleted_.push_back(row);
  const auto found = std::find_if(routes_.begin(), routes_.end(),
                                  [&](const LiveRoute& live) { return SameRoute(live.row, row); });
  if (found == routes_.end()) return platform::kErrorNotFound;
  routes_.erase(found);
  return platform::kErrorSuccess;
}

void FakeIpHelper::InitializeUnicastIpAddressEntry(platform::UnicastAddressRow& row) {
  log_.Tally("InitializeUnicastIpAddressEntry");
  row = platform::UnicastAddressRow{};
  // 255 is longer than the longest possible prefix, 128 for IPv6, so a caller that forgets to set
  // the length is given away by "/255" in the log.
  row.on_link_prefix_length = 0xff;
}

uint32_t FakeIpHelper::CreateUnicastIpAddressEntry(const platform::UnicastAddressRow& row) {
  const auto failure = log_.Record(
      "CreateUnicastIpAddressEntry",
      "luid=" + Hex(row.interface_luid) + " " + AddressText(row.address) + "/" +
          std::to_string(row.on_link_prefix_length) + " dad=" + std::to_string(row.dad_state));
  if (failure) return *failure;
  std::lock_guard lock(mutex_);
  // The same address may exist on two interfaces; only the pair of interface and address has to be
  // unique.
  const bool exists = std::any_of(addresses_.begin(), addresses_.end(), [&](const auto& live) {
    return live.interface_luid == row.interface_luid && live.address == row.address;
  });
  if (exists) return platform::kErrorObjectAlreadyExists;
  addresses_.push_back(row);
  return platform::kErrorSuccess;
}

uint32_t FakeIpHelper::GetIpForwardTable2(uint16_t family,
                                          std::vector<platform::ForwardRow>& rows) {
  // Emptied before the failure check, so a failed call never leaves rows of an earlier answer with
  // the caller.
  rows.clear();
  if (auto failure = log_.Record("GetIpForwardTable2", std::to_string(family))) return *failure;
  std::lock_guard lock(mutex_);
  for (const LiveRoute& route : routes_) {
    if (family == platform::kAfUnspec || route.row.destination_prefix.prefix.family == family) {
      rows.push_back(route.row);
    }
  }
  return platform::kErrorSuccess;
}

// Replaces both tables as a whole, so an empty list clears what an earlier call had set.
void FakeIpHelper::SetSocketTables(std::vector<platform::TcpConnectionRow> connections,
                                   std::vector<platform::UdpEndpointRow> endpoints) {
  std::lock_guard lock(mutex_);
  tcp_rows_ = std::move(connections);
  udp_rows_ = std::move(endpoints);
}

// Tallied, not recorded: a statistics question may come between any two steps of a sequence.
uint32_t FakeIpHelper::GetExtendedTcpTable(std::vector<platform::TcpConnectionRow>& rows) {
  rows.clear();
  if (auto failure = log_.Tally("GetExtendedTcpTable")) return *failure;
  std::lock_guard lock(mutex_);
  rows = tcp_rows_;
  return platform::kErrorSuccess;
}

uint32_t FakeIpHelper::GetExtendedUdpTable(std::vector<platform::UdpEndpointRow>& rows) {
  rows.clear();
  if (auto failure = log_.Tally("GetExtendedUdpTable")) return *failure;
  std::lock_guard lock(mutex_);
  rows = udp_rows_;
  return platform::kErrorSuccess;
}

// A small host with two interfaces: number 1 holds the IPv4 and IPv6 loopback addresses, and 0x77
// holds an IPv4, a link-local IPv6 and a further IPv6 address. All are in the preferred state,
// past duplicate detection.
std::vector<platform::UnicastAddressRow> FakeIpHelper::DefaultHostAddresses() {
  auto row = [](uint64_t luid, platform::SocketAddress address, uint8_t length) {
    platform::UnicastAddressRow entry;
    entry.address = address;
    entry.interface_luid = luid;
    // The index is simply the same number as the LUID, so 0x77 becomes index 119. This works
    // because the values used here fit in 32 bits.
    entry.interface_index = static_cast<uint32_t>(luid);
    entry.on_link_prefix_length = length;
    entry.dad_state = platform::kIpDadStatePreferred;
    return entry;
  };
  auto ipv6 = [](std::array<uint8_t, 16> bytes) {
    platform::SocketAddress address{};
    address.family = platform::kAfInet6;
    std::copy(bytes.begin(), bytes.end(), address.ipv6_address().begin());
    return address;
  };
  return {row(1, Ipv4SocketAddress({127, 0, 0, 1}), 8),
          row(1, ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 128),
          row(0x77, Ipv4SocketAddress({192, 0, 2, 50}), 24),
          row(0x77, ipv6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50}), 64),
          row(0x77, ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50}), 64)};
}

uint32_t FakeIpHelper::GetUnicastIpAddressTable(uint16_t family,
                                                std::vector<platform::UnicastAddressRow>& rows) {
  rows.clear();
  if (auto failure = log_.Record("GetUnicastIpAddressTable", std::to_string(family))) {
    return *failure;
  }
  std::lock_guard lock(mutex_);
  // The host's own addresses come first, then those created during the test. Both go through the
  // same family filter, in which kAfUnspec lets everything pass.
  for (const auto& row : host_addresses) {
    if (family == platform::kAfUnspec || row.address.family == family) rows.push_back(row);
  }
  for (const auto& row : addresses_) {
    if (family == platform::kAfUnspec || row.address.family == family) rows.push_back(row);
  }
  return platform::kErrorSuccess;
}

uint32_t FakeIpHelper::NotifyRouteAndInterfaceChanges(std::function<void()> on_change,
                                                      platform::ChangeNotification& handle) {
  if (auto failure = log_.Record("NotifyRouteAndInterfaceChanges")) return *failure;
  std::lock_guard lock(mutex_);
  // There is room for one callback, so a second watch would silently displace the first. The
  // callback is not run at registration; it waits for NotifyChange.
  EXPECT_FALSE(on_change_) << "a second watch while one runs";
  on_change_ = std::move(on_change);
  handle = static_cast<platform::ChangeNotification>(0xA11);
  return platform::kErrorSuccess;
}

void FakeIpHelper::CancelMibChangeNotify2(platform::ChangeNotification handle) {
  log_.Record("CancelMibChangeNotify2");
  std::lock_guard lock(mutex_);
  // The handle must be the one fixed value that NotifyRouteAndInterfaceChanges gives out, so
  // cancelling a watch that never started is noticed.
  EXPECT_EQ(static_cast<uintptr_t>(handle), 0xA11u);
  on_change_ = nullptr;
}

// Plays a link going down: every route on the interface goes, those from AddExistingRoute
// included, while its addresses stay.
void FakeIpHelper::FlushInterface(uint64_t luid) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(routes_,
                  [&](const LiveRoute& route) { return route.row.interface_luid == luid; });
  }
  // Outside the block above, because NotifyChange takes the same mutex.
  NotifyChange();
}

// The callback is copied under the lock and run without it, since it may read the table and create
// routes through this fake. It runs on the calling thread, so work it does directly is finished
// when this returns and a test can check the routes at once.
void FakeIpHelper::NotifyChange() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    callback = on_change_;
  }
  if (callback) callback();
}

bool FakeIpHelper::watched() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(on_change_);
}

// ---------------------------------------------------------------------------------------------
// FakeFilterEngine

int FakeFilterEngine::open_engines() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(engines_.size());
}

// Gathers what the open engines have committed. Objects of a running transaction are not in it,
// and those of a closed engine went with their session.
std::vector<std::string> FakeFilterEngine::committed_objects() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> objects;
  for (const auto& [handle, session] : engines_) {
    objects.insert(objects.end(), session.committed.begin(), session.committed.end());
  }
  return objects;
}

uint32_t FakeFilterEngine::FwpmEngineOpen0(const char16_t* server_name, uint32_t authn_service,
                                           const platform::FwpmSession& session,
                                           platform::EngineHandle& engine) {
  const auto failure =
      log_.Record("FwpmEngineOpen0", std::string(server_name ? "remote" : "local") +
                                         " authn=" + std::to_string(authn_service) +
                                         " flags=" + std::to_string(session.flags));
  if (failure) return *failure;
  std::lock_guard lock(mutex_);
  // Kept after the engine closes, so a test can still look at how each session was opened.
  sessions.push_back(session);
  const uintptr_t handle = ++next_handle_;
  // Indexing a map with a new key is enough to create the empty session.
  engines_[handle];
  engine = static_cast<platform::EngineHandle>(handle);
  return platform::kErrorSuccess;
}

uint32_t FakeFilterEngine::FwpmEngineClose0(platform::EngineHandle engine) {
  // An injected failure leaves the engine open with all its objects, and Leftovers then reports
  // it.
  if (auto failure = log_.Record("FwpmEngineClose0")) return *failure;
  std::lock_guard lock(mutex_);
  // A dynamic session takes everything it added with it.
  return engines_.erase(static_cast<uintptr_t>(engine)) == 1 ? platform::kErrorSuccess
                                                             : platform::kErrorInvalidHandle;
}

uint32_t FakeFilterEngine::FwpmTransactionBegin0(platform::EngineHandle engine, uint32_t flags) {
  if (auto failure = log_.Record("FwpmTransactionBegin0", std::to_string(flags))) return *failure;
  std::lock_guard lock(mutex_);
  // A handle that is not open throws std::out_of_range here, as in the commit, the abort and Add,
  // instead of returning an error code.
  Session& session = engines_.at(static_cast<uintptr_t>(engine));
  session.in_transaction = true;
  session.pending.clear();
  return platform::kErrorSuccess;
}

uint32_t FakeFilterEngine::FwpmTransactionCommit0(platform::EngineHandle engine) {
  const auto failure = log_.Record("FwpmTransactionCommit0");
  std::lock_guard lock(mutex_);
  Session& session = engines_.at(static_cast<uintptr_t>(engine));
  EXPECT_TRUE(session.in_transaction) << "commit outside a transaction";
  // The transaction is over whether or not the commit succeeds. An abort after a failed commit
  // therefore fails the expectation in FwpmTransactionAbort0.
  session.in_transaction = false;
  if (failure) {
    session.pending.clear();  // a failed commit keeps nothing
    return *failure;
  }
  session.committed.insert(session.committed.end(), session.pending.begin(), session.pending.end());
  session.pending.clear();
  return platform::kErrorSuccess;
}

uint32_t FakeFilterEngine::FwpmTransactionAbort0(platform::EngineHandle engine) {
  // An injected failure leaves the transaction open and its pending objects in place.
  if (auto failure = log_.Record("FwpmTransactionAbort0")) return *failure;
  std::lock_guard lock(mutex_);
  Session& session = engines_.at(static_cast<uintptr_t>(engine));
  EXPECT_TRUE(session.in_transaction) << "abort outside a transaction";
  session.in_transaction = false;
  session.pending.clear();
  return platform::kErrorSuccess;
}

// The common end of the four add calls. The caller passes the injected failure in because it was
// logged under the caller's own name. An object waits in the pending list until a commit moves it
// on, so an abort leaves no trace of it in committed_objects().
uint32_t FakeFilterEngine::Add(platform::EngineHandle engine, std::string kind,
                               std::optional<uint32_t> injected) {
  std::lock_guard lock(mutex_);
  Session& session = engines_.at(static_cast<uintptr_t>(engine));
  // Checked even when a failure was injected, so the order of calls is tested on failing paths
  // too.
  EXPECT_TRUE(session.in_transaction) << kind << " added outside a transaction";
  if (injected) return *injected;
  session.pending.push_back(std::move(kind));
  return platform::kErrorSuccess;
}

uint32_t FakeFilterEngine::FwpmProviderAdd0(platform::EngineHandle engine,
                                            const platform::FwpmProvider& provider) {
  const auto failure = log_.Record("FwpmProviderAdd0", Utf8(provider.display_data.name));
  {
    // The block ends the lock before Add takes the same mutex; holding it across that call would
    // block for ever.
    std::lock_guard lock(mutex_);
    // Holds what was asked for, not what took effect: a provider stays here when its add fails or
    // its transaction is aborted. The lists of sublayers, callouts and filters work the same way.
    providers.push_back(provider);
  }
  return Add(engine, "provider", failure);
}

uint32_t FakeFilterEngine::FwpmSubLayerAdd0(platform::EngineHandle engine,
                                            const platform::FwpmSublayer& sublayer) {
  const auto failure = log_.Record("FwpmSubLayerAdd0", Utf8(sublayer.display_data.name));
  {
    std::lock_guard lock(mutex_);
    sublayers.push_back(sublayer);
  }
  return Add(engine, "sublayer", failure);
}

uint32_t FakeFilterEngine::FwpmCalloutAdd0(platform::EngineHandle engine,
                                           const platform::FwpmCallout& callout) {
  const auto failure = log_.Record("FwpmCalloutAdd0", Utf8(callout.display_data.name));
  {
    std::lock_guard lock(mutex_);
    callouts.push_back(callout);
  }
  return Add(engine, "callout", failure);
}

uint32_t FakeFilterEngine::FwpmFilterAdd0(platform::EngineHandle engine,
                                          const platform::FwpmFilter& filter) {
  const auto failure = log_.Record("FwpmFilterAdd0", Utf8(filter.display_data.name));
  {
    std::lock_guard lock(mutex_);
    filters.push_back(filter);
  }
  return Add(engine, "filter", failure);
}

// ---------------------------------------------------------------------------------------------
// FakeSplitDevice

void FakeSplitDevice::QueueRouteRequest(const platform::SplitRouteRequest& request,
                                        uint32_t returned) {
  std::lock_guard lock(mutex_);
  // The byte count is what the device will claim to have returned, so a test can queue an answer
  // shorter than a full request.
  requests_.push_back(QueuedRequest{request, returned});
}

// Takes effect once the queue is empty and then never runs dry, so a caller that reads until the
// device refuses needs a limit or a stop of its own.
void FakeSplitDevice::AnswerEndlessly(const platform::SplitRouteRequest& request) {
  std::lock_guard lock(mutex_);
  endless_ = request;
}

int FakeSplitDevice::open_devices() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

std::vector<FakeSplitDevice::ProcessListSent> FakeSplitDevice::process_lists() const {
  std::lock_guard lock(mutex_);
  return process_lists_;
}

std::vector<platform::SplitRouteVerdict> FakeSplitDevice::verdicts() const {
  std::lock_guard lock(mutex_);
  return verdicts_;
}

int FakeSplitDevice::pending_requests() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(requests_.size());
}

platform::DeviceHandle FakeSplitDevice::CreateFileW(std::u16string_view path,
                                                    uint32_t desired_access, uint32_t share_mode,
                                                    uint32_t creation_disposition,
                                                    uint32_t flags_and_attributes,
                                                    uint32_t& last_error) {
  const auto failure =
      log_.Record("CreateFileW", Utf8(path) + " access=" + Hex(desired_access) +
                                     " share=" + std::to_string(share_mode) +
                                     " disposition=" + std::to_string(creation_disposition) +
                                     " flags=" + std::to_string(flags_and_attributes));
  if (failure) {
    last_error = *failure;
    return platform::DeviceHandle::kInvalid;
  }
  std::lock_guard lock(mutex_);
  const uintptr_t handle = ++next_handle_;
  open_.insert(handle);
  return static_cast<platform::DeviceHandle>(handle);
}

bool FakeSplitDevice::DeviceIoControl(platform::DeviceHandle device, uint32_t code,
                                      const void* input, uint32_t input_bytes, void* output,
                                      uint32_t output_bytes, uint32_t& bytes_returned) {
  // Set first, so every refusal below reports no bytes.
  bytes_returned = 0;
  const auto failure = log_.Record("DeviceIoControl", Hex(code));
  std::lock_guard lock(mutex_);
  if (!open_.count(static_cast<uintptr_t>(device))) {
    ADD_FAILURE() << "DeviceIoControl on a device that is not open";
    return false;
  }
  if (code == platform::kIoctlSplitSetProcesses) {
    EXPECT_EQ(output, nullptr);
    ProcessListSent sent{input_bytes, 0, {}};
    uint32_t header[2] = {};
    // A shorter input fills only part of the header and the rest stays 0, so a list without a
    // count reads as empty.
    std::memcpy(header, input, std::min<std::size_t>(input_bytes, sizeof header));
    sent.version = header[0];
    const uint32_t count = header[1];
    // The id at position i ends at byte 8 + 8 x (i + 1). With 24 bytes of input and a count of 3,
    // the ids ending at 16 and 24 are read and the third, ending at 32, is not, so a wrong count
    // does not read past the input.
    for (uint32_t i = 0; i < count && 8 + 8 * (i + 1) <= input_bytes; ++i) {
      uint64_t id = 0;
      std::memcpy(&id, static_cast<const char*>(input) + 8 + 8 * i, sizeof id);
      sent.process_ids.push_back(id);
    }
    // The watch sends 8 + 8 x count bytes, never more ids than the device takes; Stop sends the
    // whole buffer.
    EXPECT_TRUE(input_bytes == platform::SplitProcessListBytes(count) ||
                input_bytes == sizeof(platform::SplitProcessList))
        << "input length " << input_bytes << " does not match the count " << count;
    EXPECT_LE(count, process_capacity_);
    // Recorded before the refusals below, so process_lists() shows each attempt and a test can see
    // a list being sent again.
    process_lists_.push_back(std::move(sent));
    if (refused_lists_ > 0) {
      --refused_lists_;
      return false;
    }
    return !failure;
  }
  if (code == platform::kIoctlSplitNextRouteRequest) {
    EXPECT_EQ(input_bytes, 0u);
    EXPECT_EQ(output_bytes, sizeof(platform::SplitRouteRequest));
    // Comes before the queue is touched, so an injected failure does not cost a waiting request.
    if (failure) return false;
    QueuedRequest next;
    if (!requests_.empty()) {
      next = requests_.front();
      requests_.pop_front();
    } else if (endless_) {
      next = QueuedRequest{*endless_, 64};
    } else {
      return false;  // nothing pending: fails at once
    }
    // The copy stops at the caller's buffer even if the test queued a larger count. With 20 bytes
    // returned, only the first 20 are written and the rest of the buffer keeps its old content.
    std::memcpy(output, &next.request, std::min(next.returned, output_bytes));
    bytes_returned = std::min(next.returned, output_bytes);
    return true;
  }
  if (code == platform::kIoctlSplitRouteVerdict) {
    EXPECT_EQ(input_bytes, sizeof(platform::SplitRouteVerdict));
    platform::SplitRouteVerdict verdict;
    std::memcpy(&verdict, input, sizeof(verdict));
    // The verdict is kept even when the call is made to fail, so tests see what the caller tried
    // to send.
    verdicts_.push_back(verdict);
    return !failure;
  }
  ADD_FAILURE() << "unknown control code " << Hex(code);
  return false;
}

void FakeSplitDevice::SetProcessCapacity(std::size_t capacity) {
  std::lock_guard lock(mutex_);
  process_capacity_ = capacity;
}

void FakeSplitDevice::FollowAdapters(bool follows) {
  std::lock_guard lock(mutex_);
  follows_adapters_ = follows;
}

void FakeSplitDevice::SetStatistics(std::optional<platform::SplitStatistics> statistics) {
  std::lock_guard lock(mutex_);
  statistics_ = statistics;
}

std::size_t FakeSplitDevice::ProcessCapacity() const {
  std::lock_guard lock(mutex_);
  return process_capacity_;
}

bool FakeSplitDevice::FollowAdapter(platform::DeviceHandle device, uint64_t adapter_luid) {
  if (log_.Record("FollowAdapter", Hex(adapter_luid))) return false;
  std::lock_guard lock(mutex_);
  // Needs both the test's setting and an open device. A closed handle is answered with false here,
  // whereas DeviceIoControl fails the test for it.
  return follows_adapters_ && open_.count(static_cast<uintptr_t>(device)) == 1;
}

// Sets the number of refusals still to come and does not add to it, so 0 ends them. It counts
// process lists alone, while a failure injected for DeviceIoControl counts calls with every
// control code.
void FakeSplitDevice::RefuseProcessLists(int count) {
  std::lock_guard lock(mutex_);
  refused_lists_ = count;
}

// Leaves no mark in the log, so it cannot disturb an expected sequence and no failure can be
// injected by name. Without statistics, or on a closed device, the caller's record stays
// untouched.
bool FakeSplitDevice::ReadStatistics(platform::DeviceHandle device,
                                     platform::SplitStatistics& statistics) {
  std::lock_guard lock(mutex_);
  if (!statistics_ || open_.count(static_cast<uintptr_t>(device)) == 0) return false;
  statistics = *statistics_;
  return true;
}

bool FakeSplitDevice::CloseHandle(platform::DeviceHandle device) {
  log_.Record("CloseHandle(device)");
  std::lock_guard lock(mutex_);
  return open_.erase(static_cast<uintptr_t>(device)) == 1;
}

// ---------------------------------------------------------------------------------------------
// FakeProcessSnapshot

void FakeProcessSnapshot::SetProcesses(std::vector<platform::ProcessEntry> processes) {
  std::lock_guard lock(mutex_);
  processes_ = std::move(processes);
}

int FakeProcessSnapshot::open_snapshots() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(snapshots_.size());
}

platform::SnapshotHandle FakeProcessSnapshot::CreateToolhelp32Snapshot(uint32_t flags,
                                                                       uint32_t process_id) {
  const auto failure = log_.Record("CreateToolhelp32Snapshot",
                                   std::to_string(flags) + " " + std::to_string(process_id));
  if (failure) return platform::SnapshotHandle::kInvalid;
  std::lock_guard lock(mutex_);
  const uintptr_t handle = ++next_handle_;
  // The snapshot gets its own copy of the list and a position at its start. A later SetProcesses
  // changes new snapshots but not one that is being walked.
  snapshots_[handle] = {processes_, 0};
  return static_cast<platform::SnapshotHandle>(handle);
}

bool FakeProcessSnapshot::Process32FirstW(platform::SnapshotHandle snapshot,
                                          platform::ProcessEntry& entry) {
  if (log_.Tally("Process32FirstW")) return false;
  return Next(snapshot, true, entry);
}

bool FakeProcessSnapshot::Process32NextW(platform::SnapshotHandle snapshot,
                                         platform::ProcessEntry& entry) {
  if (log_.Tally("Process32NextW")) return false;
  return Next(snapshot, false, entry);
}

// Serves both walking calls. With two processes, the first call gives entry 0, the next one entry
// 1, and the one after that false; asking for the first again starts over.
bool FakeProcessSnapshot::Next(platform::SnapshotHandle snapshot, bool first,
                               platform::ProcessEntry& entry) {
  std::lock_guard lock(mutex_);
  // Both names refer to the stored snapshot, so moving the position is remembered for the next
  // call. A closed snapshot throws std::out_of_range.
  auto& [entries, next] = snapshots_.at(static_cast<uintptr_t>(snapshot));
  if (first) next = 0;
  if (next >= entries.size()) return false;
  entry = entries[next++];
  return true;
}

bool FakeProcessSnapshot::CloseHandle(platform::SnapshotHandle snapshot) {
  log_.Record("CloseHandle(snapshot)");
  std::lock_guard lock(mutex_);
  return snapshots_.erase(static_cast<uintptr_t>(snapshot)) == 1;
}

void FakeProcessSnapshot::SetOwners(std::map<uint32_t, platform::ProcessOwner> owners) {
  std::lock_guard lock(mutex_);
  owners_ = std::move(owners);
}

uint32_t FakeProcessSnapshot::QueryProcessOwner(uint32_t process_id,
                                                platform::ProcessOwner& owner) {
  if (const auto failure = log_.Record("QueryProcessOwner", std::to_string(process_id))) {
    return *failure;
  }
  std::lock_guard lock(mutex_);
  const auto found = owners_.find(process_id);
  // Owners are kept apart from the process list, so a process that SetProcesses named but
  // SetOwners did not has no owner to report.
  if (found == owners_.end()) return platform::kErrorInvalidParameter;
  owner = found->second;
  return platform::kErrorSuccess;
}

// ---------------------------------------------------------------------------------------------
// FakeResolver

FakeResolver::FakeResolver(CallLog& log) : log_(log) {}

void FakeResolver::AddHost(std::string host, std::vector<platform::SocketAddress> addresses) {
  std::lock_guard lock(mutex_);
  // Adding a host again replaces its addresses. The name must later match exactly, upper and lower
  // case included.
  hosts_[std::move(host)] = std::move(addresses);
}

int FakeResolver::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

uint32_t FakeResolver::WSAStartup(uint16_t version) {
  if (auto failure = log_.Record("WSAStartup", Hex(version))) return *failure;
  std::lock_guard lock(mutex_);
  ++started_;
  return platform::kErrorSuccess;
}

// Startups are counted, and each needs its own cleanup. An injected failure leaves the count as it
// is, so it shows up as "winsock" among the leftovers.
uint32_t FakeResolver::WSACleanup() {
  if (auto failure = log_.Record("WSACleanup")) return *failure;
  std::lock_guard lock(mutex_);
  EXPECT_GT(started_, 0) << "WSACleanup without WSAStartup";
  --started_;
  return platform::kErrorSuccess;
}

void FakeResolver::CancelAddrInfoLookups() {
  log_.Record("CancelAddrInfoLookups");
  std::lock_guard lock(mutex_);
  // Lookups here never block, so there is none to interrupt. The flag instead makes the lookups
  // that follow answer as cancelled, even for a known host.
  cancelled_ = true;
}

uint32_t FakeResolver::GetAddrInfoW(const std::u16string& node, const std::u16string& service,
                                    const platform::AddrInfoHints& hints, uint32_t timeout_ms,
                                    std::vector<platform::AddrInfoEntry>& results) {
  results.clear();
  const auto failure = log_.Record(
      "GetAddrInfoW",
      Utf8(node) + " " + Utf8(service) + " flags=" + std::to_string(hints.flags) + " family=" +
          std::to_string(hints.family) + " socktype=" + std::to_string(hints.socktype) +
          " protocol=" + std::to_string(hints.protocol) + " timeout=" + std::to_string(timeout_ms));
  if (failure) return *failure;
  std::lock_guard lock(mutex_);
  if (cancelled_) return platform::kWsaECancelled;
  EXPECT_GT(started_, 0) << "GetAddrInfoW without WSAStartup";
  const auto host = hosts_.find(Utf8(node));
  if (host == hosts_.end()) return platform::kWsaHostNotFound;
  // The service has to be a decimal port number, because std::stoi throws on other text such as a
  // service name.
  const int port = std::stoi(Utf8(service));
  // Each address is a copy, so writing the port into it leaves the stored host unchanged for a
  // lookup with another port.
  for (platform::SocketAddress address : host->second) {
    address.port = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    platform::AddrInfoEntry entry;
    entry.family = address.family;
    entry.socktype = hints.socktype;
    entry.protocol = hints.protocol;
    // The sizes of the socket address structures for IPv4 and IPv6. The bytes are taken straight
    // from the front of SocketAddress, so its layout has to match those structures.
    const std::size_t length = address.family == platform::kAfInet ? 16 : 28;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    entry.address.assign(bytes, bytes + length);
    results.push_back(std::move(entry));
  }
  return platform::kErrorSuccess;
}

// ---------------------------------------------------------------------------------------------
// FakeText, FakeThreads

bool FakeText::CryptStringToBinaryA(const char* text, uint32_t text_chars, uint32_t flags,
                                    uint8_t* out, uint32_t& out_bytes) {
  // The text's length only: the log keeps no copy of a key.
  if (log_.Record("CryptStringToBinaryA", "chars=" + std::to_string(text_chars) +
                                              " flags=" + std::to_string(flags) +
                                              " capacity=" + std::to_string(out_bytes))) {
    return false;
  }
  // The conversion itself is the real one; out_bytes goes in as the capacity logged above and
  // comes back as set by that call.
  return real_.CryptStringToBinaryA(text, text_chars, flags, out, out_bytes);
}

int FakeText::MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* text,
                                  int text_bytes, char16_t* out, int out_units) {
  // A call with units=0 asks for the needed length, as on Windows, so the log tells it apart from
  // the conversion that follows.
  if (log_.Record("MultiByteToWideChar", std::to_string(code_page) +
                                             " flags=" + std::to_string(flags) +
                                             " units=" + std::to_string(out_units))) {
    return 0;
  }
  return real_.MultiByteToWideChar(code_page, flags, text, text_bytes, out, out_units);
}

char16_t FakeText::TowLower(char16_t unit) {
  // Called for single characters, so it is counted without a log entry for each.
  log_.Tally("TowLower");
  return real_.TowLower(unit);
}

uint32_t FakeThreads::StartThread(std::function<void()> body, std::thread& thread) {
  if (auto failure = log_.Record("StartThread")) return *failure;
  // A real thread, which the caller has to join. The object passed in must not already own a
  // running one, since assigning over a joinable std::thread ends the program. After an injected
  // failure it is left untouched.
  thread = std::thread(std::move(body));
  return platform::kErrorSuccess;
}

// ---------------------------------------------------------------------------------------------
// FakePlatform

void FakeSplitDevice::SetGameDestinations(std::vector<platform::GameDestination> busiest,
                                          uint32_t result) {
  std::lock_guard lock(mutex_);
  game_destinations_ = std::move(busiest);
  game_destinations_result_ = result;
}

uint32_t FakeSplitDevice::QueryGameDestinations(platform::DeviceHandle device, uint32_t max_count,
                                                std::vector<platform::GameDestination>& busiest) {
  const auto failure = log_.Record("QueryGameDestinations", std::to_string(max_count));
  std::lock_guard lock(mutex_);
  if (!open_.count(static_cast<uintptr_t>(device))) {
    ADD_FAILURE() << "QueryGameDestinations on a device that is not open";
    return platform::kErrorInvalidHandle;
  }
  if (failure) return *failure;
  // The result set by the test outranks the list, and a failure injected through the log outranks
  // both. In each of these cases the caller's list is not changed.
  if (game_destinations_result_ != 0) return game_destinations_result_;
  // The list is cut, not sorted, so a test must give it busiest first. Five destinations with a
  // limit of 3 give the first three; a limit of 10 gives all five.
  busiest.assign(
      game_destinations_.begin(),
      game_destinations_.begin() + std::min<std::size_t>(max_count, game_destinations_.size()));
  return platform::kErrorSuccess;
}

FakePlatform::FakePlatform() {
  // Ties the lifetime of routes and addresses to the adapter, as the system does. The callback
  // holds this object's address, so a FakePlatform has to stay where it was built.
  wireguard_fake.on_adapter_closed = [this](uint64_t luid) { ip_fake.RemoveInterface(luid); };
  // This literal is looked up like any host name, so it needs an entry of its own before a tunnel
  // can resolve it; tests that use it need not add one.
  resolver_fake.AddHost("203.0.113.7", {Ipv4SocketAddress({203, 0, 113, 7})});
}

// Names each thing still held, once per piece, so two open engines give "engine" twice, and an
// empty list means none of these was left. The fakes are asked one after another, so the answer is
// exact only when nothing else is running. The route watch is not part of it; tests ask watched()
// for that.
std::vector<std::string> FakePlatform::Leftovers() const {
  std::vector<std::string> left = ip_fake.leftovers();
  auto add = [&](int count, const char* what) {
    for (int i = 0; i < count; ++i) left.emplace_back(what);
  };
  add(wireguard_fake.loaded_modules(), "module");
  add(wireguard_fake.open_adapters(), "adapter");
  add(wireguard_fake.adapters_up(), "adapter up");
  add(filter_fake.open_engines(), "engine");
  add(split_fake.open_devices(), "device");
  add(process_fake.open_snapshots(), "snapshot");
  add(resolver_fake.started(), "winsock");
  add(icmp_fake.open_handles(), "icmp handle");
  return left;
}

}  // namespace quorvane::testing
