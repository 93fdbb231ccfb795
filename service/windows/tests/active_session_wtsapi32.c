/* Test double of wtsapi32.dll for the Wine smoke runs only; never shipped. Wine does not answer
   the session connect-state query, so without it every controller would be refused. This one
   reports every session as active (WTSActive), which lets the smoke runs reach the rest of the
   control exchange. Installed as the system wtsapi32.dll of the test run's own Wine prefix, with
   WINEDLLOVERRIDES preferring it to the built-in one. */
#include <windows.h>

/* WTSActive (0) unless built to answer another state (the planted copy answers 4, WTSDisconnected).
 */
#ifndef SESSION_STATE_ANSWERED
#define SESSION_STATE_ANSWERED 0
#endif
enum { kConnectStateClass = 8 };

__declspec(dllexport) BOOL WINAPI
    WTSQuerySessionInformationW(HANDLE server, DWORD session, int info_class, LPWSTR* buffer,
                                DWORD* bytes) {
  (void)server;
  (void)session;
  if (info_class != kConnectStateClass || buffer == NULL || bytes == NULL) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  INT* state = (INT*)LocalAlloc(LMEM_FIXED, sizeof(INT));
  if (state == NULL) return FALSE;
  *state = SESSION_STATE_ANSWERED;
  *buffer = (LPWSTR)state;
  *bytes = sizeof(INT);
  return TRUE;
}

__declspec(dllexport) void WINAPI WTSFreeMemory(PVOID memory) {
  LocalFree(memory);
}
