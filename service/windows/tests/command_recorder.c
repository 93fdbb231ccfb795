/* Stands in for a system command (icacls.exe, sc.exe) in the Wine checks of the installer, where
   Wine's own does not do what Windows' does: its icacls changes no rights, its sc keeps no failure
   actions. Installed in the check's Wine prefix under the command's name, with Wine's copy beside
   it as <name>-wine.exe, it appends its command line to C:\recorded-commands.log (UTF-8, one line
   each) and then runs Wine's copy with the same arguments and returns its exit code. An
   environment variable QUORVANE_RECORDED_EXIT_<NAME> (e.g. _ICACLS) makes it return that code
   instead, without running anything: a command that fails. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

/* The arguments: the command line after the program's own name (quoted or not). */
static const wchar_t* Arguments(const wchar_t* line) {
  if (*line == L'"') {
    const wchar_t* end = wcschr(line + 1, L'"');
    line = end ? end + 1 : line + wcslen(line);
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

static void Record(const wchar_t* name, const wchar_t* arguments) {
  FILE* log = _wfopen(L"C:\\recorded-commands.log", L"ab");
  if (log == NULL) return;
  char text[8192];
  const int length = WideCharToMultiByte(CP_UTF8, 0, arguments, -1, text, sizeof text, NULL, NULL);
  fprintf(log, "%ls %s\n", name, length > 0 ? text : "?");
  fclose(log);
}

int wmain(void) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH - 8) return 1;
  wchar_t* name = wcsrchr(self, L'\\') + 1;
  wchar_t* extension = wcsrchr(name, L'.');
  if (extension) *extension = 0; /* "icacls" */
  const wchar_t* arguments = Arguments(GetCommandLineW());
  Record(name, arguments);

  wchar_t variable[64] = L"QUORVANE_RECORDED_EXIT_";
  wcsncat(variable, name, 32);
  _wcsupr(variable);
  wchar_t forced[16];
  if (GetEnvironmentVariableW(variable, forced, 16) > 0) return _wtoi(forced);

  wchar_t command[9000];
  _snwprintf(command, 9000, L"\"%ls-wine.exe\" %ls", self, arguments);
  command[8999] = 0;
  wchar_t original[MAX_PATH + 16];
  _snwprintf(original, MAX_PATH + 16, L"%ls-wine.exe", self);
  original[MAX_PATH + 15] = 0;
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(original, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "cannot run %ls: error %lu\n", original, (unsigned long)GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  return (int)code;
}
