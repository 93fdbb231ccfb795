// service.exe: a single service in its own process, started by the service control manager.
#include <windows.h>

#include "service_host.h"

int main() {
  SERVICE_TABLE_ENTRYW table[] = {
      {const_cast<LPWSTR>(quorvane::windows::kServiceName), &quorvane::windows::ServiceMain},
      {nullptr, nullptr},
  };
  if (StartServiceCtrlDispatcherW(table)) return 0;
  // 1063 (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) when started from a console.
  return static_cast<int>(GetLastError());
}
