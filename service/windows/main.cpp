// service.exe: a single service in its own process, started by the service control manager.
#include <windows.h>

#include "service_host.h"

int main() {
  // Every DLL loaded from here on comes from the system directory only: the service runs as
  // LocalSystem, and its own folder must never supply a system DLL (the delay-loaded ones
  // included). The tunnel DLL is loaded by its full path.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  SERVICE_TABLE_ENTRYW table[] = {
      {const_cast<LPWSTR>(quorvane::windows_host::kServiceName),
       &quorvane::windows_host::ServiceMain},
      {nullptr, nullptr},
  };
  if (StartServiceCtrlDispatcherW(table)) return 0;
  // 1063 (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) when started from a console.
  return static_cast<int>(GetLastError());
}
