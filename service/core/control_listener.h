// The control endpoint's serving loop, apart from the calls that create and serve it. The
// endpoint name must be this service's own: the loop creates the first instance as the first and
// only one of its name (the host makes each further one while it still holds one), so a name
// that another program holds is never joined; the loop waits, backing off, until the name is free
// or the service stops, and tells the host once it listens for the first time.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvane::core {

enum class InstanceResult {
  kCreated,     // this service now holds the name and waits for a controller on it
  kNotCreated,  // not this time: another process holds the name, or the system refused the
                // instance for now (out of resources); worth another try after a pause
};

class ListenerHost {
 public:
  virtual ~ListenerHost() = default;
  // True once the service is stopping.
  virtual bool StopRequested() = 0;
  // Creates the endpoint as the first and only instance of its name.
  virtual InstanceResult CreateInstance() = 0;
  // Called once, after the first instance has been created.
  virtual void Listening() = 0;
  // Serves the endpoint from the instance created: waits for controllers and hands on their
  // exchanges, until the service stops or no next instance can be made.
  virtual void ServeInstance() = 0;
  // Waits up to `delay`; true when the service is stopping (the wait ends at once then).
  virtual bool WaitForStop(std::chrono::milliseconds delay) = 0;
};

struct RetryDelays {
  std::chrono::milliseconds first{50};
  std::chrono::milliseconds longest{1000};
};

// Runs until the service stops. Returns true when the endpoint listened at least once.
bool RunListener(ListenerHost& host, RetryDelays delays = {});

}  // namespace quorvane::core
