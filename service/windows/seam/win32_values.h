// Conversions between the seam's portable values and Win32 ones: handles, UTF-16 text, GUIDs,
// socket addresses and enum fields whose numbers pass through unchanged.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/guid.h"
#include "platform/net_types.h"
#include "win32_headers.h"

namespace quorvane::windows_seam {

// The seam's handle enums carry HANDLE, HMODULE and the like as their pointer-sized numbers.
static_assert(sizeof(HANDLE) == sizeof(uintptr_t));

template <typename Native, typename Portable>
Native NativeHandle(Portable handle) {
  static_assert(std::is_enum_v<Portable> && std::is_pointer_v<Native>);
  return reinterpret_cast<Native>(static_cast<uintptr_t>(handle));
}

template <typename Portable, typename Native>
Portable PortableHandle(Native handle) {
  static_assert(std::is_enum_v<Portable> && std::is_pointer_v<Native>);
  return static_cast<Portable>(reinterpret_cast<uintptr_t>(handle));
}

// WCHAR and char16_t are both UTF-16 code units of the same size; the system reads and writes
// them through these views.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* AsWide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* AsWide(char16_t* text) {
  return reinterpret_cast<wchar_t*>(text);
}

// A string handed to Win32 as a terminated string would silently end at an embedded NUL and
// name something else; such strings are refused instead.
inline bool HasEmbeddedNul(std::u16string_view text) {
  return text.find(u'\0') != std::u16string_view::npos;
}

// The units of a fixed-size WCHAR array up to its terminator (or all of them when it has none).
template <std::size_t kUnits>
std::u16string FromWideArray(const wchar_t (&text)[kUnits]) {
  std::size_t length = 0;
  while (length < kUnits && text[length] != L'\0') ++length;
  std::u16string result(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) result[i] = static_cast<char16_t>(text[i]);
  return result;
}

inline GUID ToNative(const platform::Guid& guid) {
  GUID native{};
  native.Data1 = guid.data1;
  native.Data2 = guid.data2;
  native.Data3 = guid.data3;
  for (std::size_t i = 0; i < guid.data4.size(); ++i) native.Data4[i] = guid.data4[i];
  return native;
}

// SocketAddress is laid out like SOCKADDR_INET (layout_checks.cpp), so all 28 bytes are copied:
// family, port, address, flow information and scope id alike.
inline SOCKADDR_INET ToNative(const platform::SocketAddress& address) {
  return std::bit_cast<SOCKADDR_INET>(address);
}

inline platform::SocketAddress ToPortable(const SOCKADDR_INET& native) {
  return std::bit_cast<platform::SocketAddress>(native);
}

// Enum members of Win32 records (route protocol, DAD state, data type) hold the caller's number
// unchanged, so the system, not a conversion, judges its range.
template <typename Enum>
void StoreNumber(Enum& field, uint32_t value) {
  static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(uint32_t));
  std::memcpy(&field, &value, sizeof(value));
}

template <typename Enum>
uint32_t LoadNumber(const Enum& field) {
  static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(uint32_t));
  uint32_t value = 0;
  std::memcpy(&value, &field, sizeof(value));
  return value;
}

}  // namespace quorvane::windows_seam
