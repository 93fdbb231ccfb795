// Binds the REST contract's paths on an HTTP(S) server to the back end's operations.
#pragma once

#include <httplib.h>

#include <chrono>

#include "backend.h"

namespace devserver {

// The installer's path on this server; the release document points here unless told otherwise.
inline constexpr const char* kInstallerPath = "/downloads/Velmorante-Update-Setup.exe";

// `session_answer_delay` holds back every answer to a session request after the back end has
// decided it (the session then already exists): tests give a client the time to leave a start.
void BindRoutes(httplib::Server& server, Backend& backend,
                std::chrono::milliseconds session_answer_delay = {});

}  // namespace devserver
