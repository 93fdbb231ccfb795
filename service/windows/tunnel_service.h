// What the service main routine holds while the service runs: the tunnel controller, the control
// endpoint that dispatches to it, and the thread that serves the control pipe.
#pragma once

#include <windows.h>

#include <memory>

#include "core/control_exchange.h"
#include "core/tunnel_control.h"
#include "win_handle.h"

namespace quorvane::windows_host {

class TunnelService {
 public:
  // `stop_event` is not owned and must outlive this object.
  TunnelService(HANDLE stop_event, std::unique_ptr<core::TunnelControl> tunnel);
  ~TunnelService();

  TunnelService(const TunnelService&) = delete;
  TunnelService& operator=(const TunnelService&) = delete;

  // Starts the pipe server thread. NO_ERROR, or the Windows error of the thread creation.
  DWORD StartServer();
  // Signalled once the control pipe's first instance exists.
  HANDLE listening() const { return listening_.get(); }
  // Signalled when the server thread has ended (null before StartServer).
  HANDLE server_thread() const { return server_thread_.get(); }
  // Waits for the server thread to end (it ends once the stop event is signalled; a start that
  // waits on a name lookup is ended first) and returns its result: NO_ERROR, or the error that
  // kept it from ever listening.
  DWORD JoinServer();
  // Takes down whatever tunnel is up, as a stop request would; the error text is not needed.
  void TakeTunnelDown();
  // The tunnel controller, for the control handler's power events.
  core::TunnelControl& tunnel() { return *tunnel_; }

 private:
  static DWORD WINAPI ServerThreadMain(void* self);

  HANDLE stop_event_;
  std::unique_ptr<core::TunnelControl> tunnel_;
  core::ControlEndpoint endpoint_;
  UniqueHandle listening_;
  UniqueHandle server_thread_;
  DWORD server_result_ = NO_ERROR;
};

}  // namespace quorvane::windows_host
