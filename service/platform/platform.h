// Every OS facility the tunnel logic calls, bundled. One implementation per platform; tests use
// recording fakes.
#pragma once

#include "platform/clock.h"
#include "platform/filter_engine.h"
#include "platform/icmp_echo.h"
#include "platform/ip_helper.h"
#include "platform/process_snapshot.h"
#include "platform/resolver.h"
#include "platform/split_device.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/wireguard_module.h"

namespace quorvane::platform {

class Platform {
 public:
  virtual ~Platform() = default;

  virtual WireGuardModule& wireguard() = 0;
  virtual IpHelper& ip_helper() = 0;
  virtual FilterEngine& filter_engine() = 0;
  virtual SplitDevice& split_device() = 0;
  virtual ProcessSnapshot& process_snapshot() = 0;
  virtual Resolver& resolver() = 0;
  virtual Text& text() = 0;
  virtual Threads& threads() = 0;
  virtual Clock& clock() = 0;
  virtual IcmpEcho& icmp_echo() = 0;
};

}  // namespace quorvane::platform
