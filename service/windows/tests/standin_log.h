/* The call log the Wine checks' user-mode stand-ins share: one line per call appended to
   standin-calls.log beside the program that loaded them (wireguard.dll's stand-in: beside itself,
   which is beside service.exe), so that one file shows the order of every step across them.
   Included by each stand-in's single source file; include after windows.h. */
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* The module whose folder holds the log: NULL for the program that loaded the stand-in. */
static HMODULE standin_log_module;

/* `name` in the folder of `module` (NULL: the program); false when the path does not fit. */
static inline BOOL BesideModule(HMODULE module, const char* name, char* path) {
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return FALSE;
  char* file = strrchr(path, '\\');
  if (file == NULL) return FALSE;
  strcpy(file + 1, name);
  return TRUE;
}

static inline BOOL BesideProgram(const char* name, char* path) {
  return BesideModule(NULL, name, path);
}

static inline void Record(const char* format, ...) {
  char path[MAX_PATH + 32];
  if (!BesideModule(standin_log_module, "standin-calls.log", path)) return;
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  va_list arguments;
  va_start(arguments, format);
  vfprintf(file, format, arguments);
  va_end(arguments);
  fputc('\n', file);
  fclose(file);
}
