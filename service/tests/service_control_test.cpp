// The Windows service control handler's rule, with the real tunnel owner over the recording
// fakes: a stop or shutdown ends the service; PBT_APMRESUMEAUTOMATIC heals the running tunnel
// through the very recovery the Linux service runs on logind's signal; nothing else acts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/platform_tunnel.h"
#include "core/service_control.h"
#include "fake_platform.h"
#include "test_documents.h"

namespace quorvane {
namespace {

using testing::Document;
using testing::FakePlatform;

// The service's tunnel owner, counting the resumes handed to it.
class CountedTunnel final : public core::TunnelControl {
 public:
  CountedTunnel() : tunnel_(std::make_unique<FakePlatform>()) {}
  bool StartTunnel(std::string_view configuration, const platform::CallerIdentity& caller,
                   std::string& error) override {
    return tunnel_.StartTunnel(configuration, caller, error);
  }
  bool StopTunnel(std::string& error) override { return tunnel_.StopTunnel(error); }
  bool ReadStats(protocol::StatsReading& reading, std::string& error) override {
    return tunnel_.ReadStats(reading, error);
  }
  void SystemResumed() override {
    ++resumes_handed;
    tunnel_.SystemResumed();
  }
  int resumes_handed = 0;

 private:
  core::PlatformTunnel tunnel_;
};

TEST(ServiceControls, AResumeHealsTheTunnelAndAStopEndsTheService) {
  struct Case {
    const char* name;
    uint32_t control;
    uint32_t event_type;
    int stops;
    int resumes;
  };
  const Case cases[] = {
      {"stop", core::kServiceControlStop, 0, 1, 0},
      {"shutdown", core::kServiceControlShutdown, 0, 1, 0},
      {"resume, automatic", core::kServiceControlPowerEvent, core::kPowerResumeAutomatic, 0, 1},
      {"suspending", core::kServiceControlPowerEvent, 0x4 /* PBT_APMSUSPEND */, 0, 0},
      {"resume a user caused", core::kServiceControlPowerEvent, 0x7 /* PBT_APMRESUMESUSPEND */, 0,
       0},
      {"power source changed", core::kServiceControlPowerEvent, 0xA /* PBT_APMPOWERSTATUSCHANGE */,
       0, 0},
      {"interrogate", 0x4 /* SERVICE_CONTROL_INTERROGATE */, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CountedTunnel tunnel;
    int stops = 0;
    core::ServiceControls controls([&] { ++stops; });
    std::string error;
    ASSERT_TRUE(tunnel.StartTunnel(Document().Text(), testing::kAdministratorCaller, error))
        << error;
    controls.SetTunnel(&tunnel);

    EXPECT_EQ(controls.Handle(c.control, c.event_type), 0u) << c.name;
    EXPECT_EQ(stops, c.stops) << c.name;
    EXPECT_EQ(tunnel.resumes_handed, c.resumes) << c.name;
    if (c.resumes != 0) {
      // The recovery runs on the tunnel owner's own thread: the handler only posts it.
      protocol::StatsReading reading;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!(tunnel.ReadStats(reading, error) && reading.recovery.resumes == 1) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(reading.recovery.resumes, 1u) << c.name;
      EXPECT_TRUE(reading.accelerating) << c.name;
    }
  }
}

TEST(ServiceControls, AResumeWithoutATunnelToHealChangesNothing) {
  core::ServiceControls controls(nullptr);
  EXPECT_EQ(controls.Handle(core::kServiceControlPowerEvent, core::kPowerResumeAutomatic), 0u);
  CountedTunnel tunnel;
  controls.SetTunnel(&tunnel);
  controls.SetTunnel(nullptr);  // as the service does before its tunnel goes
  EXPECT_EQ(controls.Handle(core::kServiceControlPowerEvent, core::kPowerResumeAutomatic), 0u);
  EXPECT_EQ(controls.Handle(core::kServiceControlStop, 0), 0u);  // no stop to ask for: nothing
  EXPECT_EQ(tunnel.resumes_handed, 0);
}

}  // namespace
}  // namespace quorvane
