// pipewright's pipe transport against a server that answers and one that never does, under Wine:
// a read gets what the server wrote, and a read the server never answers gives up after its wait
// instead of holding the tool for ever. The server is this program's own instance of the control
// pipe's name (exit 77, skipped, when a service already serves it).
#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pipe_transport.h"
#include "protocol/control_frame.h"

namespace {

int failures = 0;
void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
  if (!ok) ++failures;
}

// Serves one controller: writes `answer` (if any) once it is connected, then holds the pipe.
struct Server {
  HANDLE pipe;
  std::string answer;
  HANDLE connected;
};

DWORD WINAPI Serve(void* context) {
  auto* server = static_cast<Server*>(context);
  ConnectNamedPipe(server->pipe, nullptr);
  SetEvent(server->connected);
  DWORD written = 0;
  if (!server->answer.empty()) {
    WriteFile(server->pipe, server->answer.data(), static_cast<DWORD>(server->answer.size()),
              &written, nullptr);
  }
  return 0;
}

// A transport connected to a fresh instance of the pipe; false when the name is taken.
bool Connect(Server& server, quorvane::pipewright::WindowsPipeTransport& transport) {
  const std::wstring name(quorvane::protocol::kPipePath);
  server.pipe =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (server.pipe == INVALID_HANDLE_VALUE) return false;
  server.connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(nullptr, 0, Serve, &server, 0, nullptr));
  const bool opened = transport.Open() == 0;
  WaitForSingleObject(server.connected, 5000);
  return opened;
}

}  // namespace

int main() {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  {
    Server server{INVALID_HANDLE_VALUE, "QVRS", nullptr};
    quorvane::pipewright::WindowsPipeTransport transport;
    if (!Connect(server, transport)) {
      std::printf("skipped: the control pipe's name is taken\n");
      return 77;
    }
    std::array<uint8_t, 4> got{};
    Check(transport.Read(got, milliseconds(5000)) == 4 && got[0] == 'Q' && got[3] == 'S',
          "a read returns what the server wrote");
    transport.Close();
    CloseHandle(server.pipe);
  }
  {
    Server server{INVALID_HANDLE_VALUE, "", nullptr};
    quorvane::pipewright::WindowsPipeTransport transport;
    if (!Connect(server, transport)) {
      std::printf("skipped: the control pipe's name is taken\n");
      return 77;
    }
    std::array<uint8_t, 4> got{};
    const auto started = Clock::now();
    const std::size_t read = transport.Read(got, milliseconds(300));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
    // The upper bound only tells a wait that ended from one that did not: the service's own
    // limit, not this one, would have ended it otherwise.
    Check(read == 0 && took >= 250 && took < 4000,
          "a read the server never answers ends after its wait");
    std::printf("  (gave up after %lld ms)\n", static_cast<long long>(took));
    const uint8_t byte = 1;
    Check(transport.Write({&byte, 1}, milliseconds(1000)) == 0,
          "nothing more goes through a transport whose transfer was abandoned");
    // The blocked read ends with the process; the server's handle stays open until then.
  }
  return failures == 0 ? 0 : 1;
}
