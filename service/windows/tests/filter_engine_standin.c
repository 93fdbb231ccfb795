/* Stand-in for the filtering engine's calls service.exe makes in game mode, in the Wine runs of
   the real service; never shipped. Wine's fwpuclnt.dll opens no engine session (its
   FwpmEngineOpen0 answers 1764), so a game-mode start stops there. Installed as the prefix's system
   fwpuclnt.dll for service.exe alone (a Wine application override), it keeps the objects of one
   transaction, commits them to the session and drops them when a dynamic session's handle is
   closed, as the engine does, and appends one line per call to standin-calls.log beside the
   program that loaded it, the log the other stand-ins write too. */
#include <fwpmu.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#ifndef FWPM_SESSION_FLAG_DYNAMIC /* not in every MinGW-w64's headers */
#define FWPM_SESSION_FLAG_DYNAMIC 0x00000001
#endif

#include "standin_log.h"

static const char* GuidText(const GUID* guid, char* text) {
  if (guid == NULL) return strcpy(text, "none");
  sprintf(text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", (unsigned long)guid->Data1,
          guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3],
          guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  return text;
}

/* One session at a time: the service opens one per game-mode start. */
static int session_token;
static BOOL session_open, session_dynamic, in_transaction;
static unsigned pending_objects, committed_objects;
static UINT64 next_filter_id = 1;

static BOOL IsSession(HANDLE engine) {
  return session_open && engine == &session_token;
}

/* An object added inside the open transaction; FWP_E_* as the engine answers otherwise. */
static DWORD AddObject(HANDLE engine) {
  if (!IsSession(engine)) return ERROR_INVALID_HANDLE;
  if (!in_transaction) return FWP_E_NO_TXN_IN_PROGRESS;
  ++pending_objects;
  return ERROR_SUCCESS;
}

DWORD WINAPI StandinFwpmEngineOpen0(const wchar_t* server, UINT32 authn_service,
                                    SEC_WINNT_AUTH_IDENTITY_W* identity,
                                    const FWPM_SESSION0* session, HANDLE* engine) {
  (void)identity;
  Record("FwpmEngineOpen0 server=%s authn=%u flags=0x%x", server ? "named" : "local",
         (unsigned)authn_service, session ? (unsigned)session->flags : 0u);
  if (session_open) return FWP_E_ALREADY_EXISTS;
  session_open = TRUE;
  session_dynamic = session && (session->flags & FWPM_SESSION_FLAG_DYNAMIC);
  in_transaction = FALSE;
  pending_objects = committed_objects = 0;
  *engine = &session_token;
  return ERROR_SUCCESS;
}

DWORD WINAPI StandinFwpmEngineClose0(HANDLE engine) {
  if (!IsSession(engine)) {
    Record("FwpmEngineClose0 unknown");
    return ERROR_INVALID_HANDLE;
  }
  /* A transaction left open is aborted; a dynamic session's objects go with it. */
  Record("FwpmEngineClose0 removed=%u", session_dynamic ? committed_objects : 0u);
  session_open = in_transaction = FALSE;
  pending_objects = 0;
  if (session_dynamic) committed_objects = 0;
  return ERROR_SUCCESS;
}

DWORD WINAPI StandinFwpmTransactionBegin0(HANDLE engine, UINT32 flags) {
  Record("FwpmTransactionBegin0 flags=%u", (unsigned)flags);
  if (!IsSession(engine)) return ERROR_INVALID_HANDLE;
  if (in_transaction) return FWP_E_TXN_IN_PROGRESS;
  in_transaction = TRUE;
  return ERROR_SUCCESS;
}

DWORD WINAPI StandinFwpmTransactionCommit0(HANDLE engine) {
  Record("FwpmTransactionCommit0 objects=%u", pending_objects);
  if (!IsSession(engine)) return ERROR_INVALID_HANDLE;
  if (!in_transaction) return FWP_E_NO_TXN_IN_PROGRESS;
  committed_objects += pending_objects;
  pending_objects = 0;
  in_transaction = FALSE;
  return ERROR_SUCCESS;
}

DWORD WINAPI StandinFwpmTransactionAbort0(HANDLE engine) {
  Record("FwpmTransactionAbort0 dropped=%u", pending_objects);
  if (!IsSession(engine)) return ERROR_INVALID_HANDLE;
  if (!in_transaction) return FWP_E_NO_TXN_IN_PROGRESS;
  pending_objects = 0;
  in_transaction = FALSE;
  return ERROR_SUCCESS;
}

DWORD WINAPI StandinFwpmProviderAdd0(HANDLE engine, const FWPM_PROVIDER0* provider,
                                     PSECURITY_DESCRIPTOR security) {
  (void)security;
  char key[40];
  Record("FwpmProviderAdd0 key=%s name=%ls", GuidText(&provider->providerKey, key),
         provider->displayData.name ? provider->displayData.name : L"");
  return AddObject(engine);
}

DWORD WINAPI StandinFwpmSubLayerAdd0(HANDLE engine, const FWPM_SUBLAYER0* sublayer,
                                     PSECURITY_DESCRIPTOR security) {
  (void)security;
  char key[40], provider[40];
  Record("FwpmSubLayerAdd0 key=%s provider=%s weight=0x%x name=%ls",
         GuidText(&sublayer->subLayerKey, key), GuidText(sublayer->providerKey, provider),
         sublayer->weight, sublayer->displayData.name ? sublayer->displayData.name : L"");
  return AddObject(engine);
}

DWORD WINAPI StandinFwpmCalloutAdd0(HANDLE engine, const FWPM_CALLOUT0* callout,
                                    PSECURITY_DESCRIPTOR security, UINT32* id) {
  (void)security;
  char key[40], provider[40], layer[40];
  Record("FwpmCalloutAdd0 key=%s provider=%s layer=%s", GuidText(&callout->calloutKey, key),
         GuidText(callout->providerKey, provider), GuidText(&callout->applicableLayer, layer));
  const DWORD result = AddObject(engine);
  if (result == ERROR_SUCCESS && id) *id = pending_objects;
  return result;
}

DWORD WINAPI StandinFwpmFilterAdd0(HANDLE engine, const FWPM_FILTER0* filter,
                                   PSECURITY_DESCRIPTOR security, UINT64* id) {
  (void)security;
  char provider[40], layer[40], sublayer[40], callout[40];
  Record("FwpmFilterAdd0 provider=%s layer=%s sublayer=%s conditions=%u action=0x%x callout=%s",
         GuidText(filter->providerKey, provider), GuidText(&filter->layerKey, layer),
         GuidText(&filter->subLayerKey, sublayer), (unsigned)filter->numFilterConditions,
         (unsigned)filter->action.type, GuidText(&filter->action.calloutKey, callout));
  const DWORD result = AddObject(engine);
  if (result == ERROR_SUCCESS && id) *id = next_filter_id++;
  return result;
}
