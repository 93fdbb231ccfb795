/* A stand-in for the tunnel DLL with the entry points the service calls, loaded only by
 * windows_seam_check. It accepts exactly what the service passes (the adapter name and type, no
 * GUID, a configuration that starts with the interface flags 10 and one peer, the states 0 and 1)
 * and refuses anything else with ERROR_INVALID_PARAMETER, so the check sees both results and the
 * last error crossing each call. */
#include <windows.h>

static int adapter_token;
static LONG closed_adapters;

__declspec(dllexport) void* WINAPI
    WireGuardCreateAdapter(const WCHAR* name, const WCHAR* tunnel_type,
                           const GUID* requested_guid) {
  if (name == NULL || tunnel_type == NULL || lstrcmpW(name, L"VELMORANTE") != 0 ||
      lstrcmpW(tunnel_type, L"VELMORANTE") != 0 || requested_guid != NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  return &adapter_token;
}

__declspec(dllexport) void WINAPI WireGuardCloseAdapter(void* adapter) {
  if (adapter == &adapter_token) InterlockedIncrement(&closed_adapters);
}

/* The LUID is a 64-bit union; its Value member is all this needs. */
__declspec(dllexport) void WINAPI WireGuardGetAdapterLUID(void* adapter, ULONG64* luid) {
  *luid = adapter == &adapter_token ? 0x0006000001234567ull : 0;
}

__declspec(dllexport) BOOL WINAPI
    WireGuardSetConfiguration(void* adapter, const void* config, DWORD bytes) {
  const BYTE* record = (const BYTE*)config;
  DWORD flags = 0;
  DWORD peers = 0;
  if (adapter != &adapter_token || config == NULL || bytes < 216) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CopyMemory(&flags, record, sizeof(flags));
  CopyMemory(&peers, record + 72, sizeof(peers));
  if (flags != 10 || peers != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WireGuardSetAdapterState(void* adapter, int state) {
  if (adapter != &adapter_token || (state != 0 && state != 1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

/* One interface record, one peer whose last handshake was 2 s ago (rx 1234, tx 5678) and six
 * allowed IPs: 360 bytes, more than the service's first buffer, so it sees the size protocol. */
__declspec(dllexport) BOOL WINAPI
    WireGuardGetConfiguration(void* adapter, void* config, DWORD* bytes) {
  const DWORD needed = 80 + 136 + 6 * 24;
  BYTE* record = (BYTE*)config;
  DWORD peers = 1;
  DWORD allowed = 6;
  ULONG64 rx = 1234;
  ULONG64 tx = 5678;
  FILETIME now;
  ULONG64 handshake;
  if (adapter != &adapter_token || bytes == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (config == NULL || *bytes < needed) {
    *bytes = needed;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  GetSystemTimeAsFileTime(&now);
  handshake = (((ULONG64)now.dwHighDateTime << 32) | now.dwLowDateTime) - 20000000ull;
  ZeroMemory(record, needed);
  CopyMemory(record + 72, &peers, sizeof(peers));
  CopyMemory(record + 80 + 104, &tx, sizeof(tx));
  CopyMemory(record + 80 + 112, &rx, sizeof(rx));
  CopyMemory(record + 80 + 120, &handshake, sizeof(handshake));
  CopyMemory(record + 80 + 128, &allowed, sizeof(allowed));
  *bytes = needed;
  return TRUE;
}

/* Not part of the tunnel DLL: how many adapters were closed, for the check. */
__declspec(dllexport) LONG WINAPI SeamCheckClosedAdapters(void) {
  return closed_adapters;
}
