#include "tunnel_service.h"

#include <string>
#include <utility>

#include "pipe_server.h"

namespace quorvane::windows_host {

TunnelService::TunnelService(HANDLE stop_event, std::unique_ptr<core::TunnelControl> tunnel)
    : stop_event_(stop_event), tunnel_(std::move(tunnel)), endpoint_(*tunnel_) {}

TunnelService::~TunnelService() {
  JoinServer();
}

DWORD TunnelService::StartServer() {
  listening_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!listening_) return GetLastError();
  // CreateThread rather than std::thread: a failure must be reported as the Windows error.
  HANDLE thread = CreateThread(nullptr, 0, &TunnelService::ServerThreadMain, this, 0, nullptr);
  if (thread == nullptr) return GetLastError();
  server_thread_.reset(thread);
  return NO_ERROR;
}

DWORD TunnelService::JoinServer() {
  if (server_thread_) {
    tunnel_->InterruptWaits();  // a start waiting on a name lookup must not hold up the join
    WaitForSingleObject(server_thread_.get(), INFINITE);
    server_thread_.reset();
  }
  return server_result_;
}

void TunnelService::TakeTunnelDown() {
  std::string ignored;
  tunnel_->StopTunnel(ignored);
}

DWORD WINAPI TunnelService::ServerThreadMain(void* self) {
  auto& service = *static_cast<TunnelService*>(self);
  service.server_result_ =
      RunPipeServer(service.stop_event_, service.listening(), service.endpoint_);
  return 0;
}

}  // namespace quorvane::windows_host
