// The Windows headers the seam needs, in the order they need each other: Windows sockets before
// windows.h, the IP Helper and filtering headers after both.
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#include <netioapi.h>
#include <fwpmu.h>
#include <tlhelp32.h>
#include <wincrypt.h>
// clang-format on
