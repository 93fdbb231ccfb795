/* What the service control manager says QuorvaneService accepts, and a power event handed to it
   as Windows hands one on a resume from sleep. For the Wine run of the real service. Prints:
     accepted 0x<controls accepted>
     power-event <0, or the error number of ControlService>
     state <current state after the control>
   Exits 1 when the service cannot be opened or queried. */
#include <stdio.h>
#include <windows.h>

static int PrintState(SC_HANDLE service, const char* label) {
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service, &status)) {
    printf("query failed %lu\n", GetLastError());
    return 0;
  }
  if (label[0] == 'a') {
    printf("accepted 0x%lx\n", status.dwControlsAccepted);
  } else {
    printf("state %lu\n", status.dwCurrentState);
  }
  return 1;
}

int main(void) {
  SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
  if (manager == NULL) {
    printf("manager failed %lu\n", GetLastError());
    return 1;
  }
  SC_HANDLE service = OpenServiceW(manager, L"QuorvaneService", SERVICE_ALL_ACCESS);
  if (service == NULL) {
    printf("service failed %lu\n", GetLastError());
    CloseServiceHandle(manager);
    return 1;
  }
  int ok = PrintState(service, "accepted");

  /* Windows itself sends SERVICE_CONTROL_POWEREVENT with its event type (PBT_APMRESUMEAUTOMATIC
     on a resume); a program can send the control only without one, if the control manager lets
     it at all. The answer is printed; the service must run on either way. */
  SERVICE_STATUS status;
  DWORD sent = 0;
  if (!ControlService(service, SERVICE_CONTROL_POWEREVENT, &status)) sent = GetLastError();
  printf("power-event %lu\n", sent);
  Sleep(500);
  ok = PrintState(service, "state") && ok;

  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok ? 0 : 1;
}
