/* Stand-in for wireguard.dll in the Wine runs of the real service; never shipped. It exports the
   six entry points the service calls, answers each with success and appends one line per call
   (and per load and unload) to standin-calls.log beside itself, which the IP Helper stand-in
   writes too, so a run can tell which start steps were taken, in which order, and that the DLL
   was unloaded again. It holds no key material: the configuration is recorded by size only, and
   read back (for the statistics) as one peer with no keys, no traffic and no handshake yet. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "standin_log.h"

static int adapter_token;

__declspec(dllexport) void* WINAPI
    WireGuardCreateAdapter(const WCHAR* name, const WCHAR* tunnel_type,
                           const GUID* requested_guid) {
  char guid[40] = "none";
  if (requested_guid != NULL) {
    snprintf(guid, sizeof(guid), "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
             (unsigned long)requested_guid->Data1, requested_guid->Data2, requested_guid->Data3,
             requested_guid->Data4[0], requested_guid->Data4[1], requested_guid->Data4[2],
             requested_guid->Data4[3], requested_guid->Data4[4], requested_guid->Data4[5],
             requested_guid->Data4[6], requested_guid->Data4[7]);
  }
  Record("create %ls %ls %s", name, tunnel_type, guid);
  return &adapter_token;
}

__declspec(dllexport) void WINAPI WireGuardCloseAdapter(void* adapter) {
  Record("close %s", adapter == &adapter_token ? "adapter" : "unknown");
}

__declspec(dllexport) void WINAPI WireGuardGetAdapterLUID(void* adapter, ULONG64* luid) {
  (void)adapter;
  Record("luid");
  *luid = 0x0006000000000000ull;
}

__declspec(dllexport) BOOL WINAPI
    WireGuardSetConfiguration(void* adapter, const void* configuration, DWORD bytes) {
  (void)adapter;
  (void)configuration;
  Record("configure %lu", (unsigned long)bytes);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WireGuardSetAdapterState(void* adapter, int state) {
  (void)adapter;
  Record("state %d", state);
  return TRUE;
}

/* WIREGUARD_INTERFACE (80 bytes, the peer count at 72) and one WIREGUARD_PEER (136 bytes). */
enum { kInterfaceBytes = 80, kPeersCountOffset = 72, kPeerBytes = 136 };

__declspec(dllexport) BOOL WINAPI
    WireGuardGetConfiguration(void* adapter, void* configuration, DWORD* bytes) {
  (void)adapter;
  const DWORD wanted = kInterfaceBytes + kPeerBytes;
  if (*bytes < wanted) {
    *bytes = wanted;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  Record("get configuration");
  memset(configuration, 0, wanted);
  const DWORD peers = 1;
  memcpy((char*)configuration + kPeersCountOffset, &peers, sizeof peers);
  *bytes = wanted;
  return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    standin_log_module = instance;
    Record("load");
  }
  if (reason == DLL_PROCESS_DETACH) Record("unload");
  return TRUE;
}
