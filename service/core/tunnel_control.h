// The two operations a control exchange dispatches start and stop requests to. Both run only on
// the thread that serves the control endpoint (and at service stop, after it has ended). On false
// `error` holds exactly one error code.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::core {

class TunnelControl {
 public:
  virtual ~TunnelControl() = default;
  virtual bool StartTunnel(std::string_view configuration, std::string& error) = 0;
  virtual bool StopTunnel(std::string& error) = 0;
};

}  // namespace quorvane::core
