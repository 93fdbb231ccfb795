// Binds the REST contract's paths on an HTTP(S) server to the back end's operations.
#pragma once

#include <httplib.h>

#include "backend.h"

namespace devserver {

// The installer's path on this server; the release document points here unless told otherwise.
inline constexpr const char* kInstallerPath = "/downloads/Velmorante-Update-Setup.exe";

void BindRoutes(httplib::Server& server, Backend& backend);

}  // namespace devserver
