#include "windows_icmp_echo.h"

#include "win32_headers.h"

#include <array>
#include <chrono>
#include <cstring>

#include "platform/win_error.h"

namespace quorvane::windows_seam {
namespace {

constexpr WORD kRequestBytes = 32;  // what ping sends

IPAddr ToIpAddr(const platform::Ipv4Address& address) {
  IPAddr value = 0;
  std::memcpy(&value, address.data(), sizeof value);  // network byte order, as IPAddr is
  return value;
}

}  // namespace

platform::IcmpHandle WindowsIcmpEcho::IcmpCreateFile(uint32_t& last_error) {
  if (functions_.icmp_create_file() == nullptr) {
    last_error = functions_.unavailable_error();
    return platform::IcmpHandle::kInvalid;
  }
  const HANDLE handle = functions_.icmp_create_file()();
  if (handle == INVALID_HANDLE_VALUE) {
    last_error = ::GetLastError();
    return platform::IcmpHandle::kInvalid;
  }
  return static_cast<platform::IcmpHandle>(reinterpret_cast<uintptr_t>(handle));
}

uint32_t WindowsIcmpEcho::IcmpSendEcho2Ex(platform::IcmpHandle handle,
                                          const platform::Ipv4Address& source,
                                          const platform::Ipv4Address& destination,
                                          uint32_t timeout_ms, uint32_t& round_trip_us) {
  round_trip_us = 0;
  if (functions_.icmp_send_echo2_ex() == nullptr) return functions_.unavailable_error();
  std::array<char, kRequestBytes> request{};
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<char>('a' + i % 23);
  // Room for the reply record, the echoed data, an ICMP error's header and the I/O status.
  alignas(ICMP_ECHO_REPLY)
      std::array<unsigned char, sizeof(ICMP_ECHO_REPLY) + kRequestBytes + 8 + 64>
          reply{};
  // The reply's RoundTripTime counts whole milliseconds; the call is synchronous, so its own
  // duration is the round trip to a tenth, as the statistics give it.
  const auto began = std::chrono::steady_clock::now();
  const DWORD replies = functions_.icmp_send_echo2_ex()(
      reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), nullptr, nullptr, nullptr,
      ToIpAddr(source), ToIpAddr(destination), request.data(), kRequestBytes, nullptr, reply.data(),
      static_cast<DWORD>(reply.size()), timeout_ms);
  const auto took = std::chrono::steady_clock::now() - began;
  if (replies == 0) {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : platform::kIpGeneralFailure;
  }
  ICMP_ECHO_REPLY answer{};
  std::memcpy(&answer, reply.data(), sizeof answer);
  if (answer.Status != IP_SUCCESS) return answer.Status;
  round_trip_us =
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  return platform::kErrorSuccess;
}

bool WindowsIcmpEcho::IcmpCloseHandle(platform::IcmpHandle handle) {
  if (functions_.icmp_close_handle() == nullptr) return false;
  return functions_.icmp_close_handle()(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle))) !=
         FALSE;
}

}  // namespace quorvane::windows_seam
