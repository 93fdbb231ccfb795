/*
 * Checks how the tunnel DLL is located beside the service, loaded, and searched for its entry
 * points. The path cases feed literal strings to a function that needs no platform. The others run
 * on a fake that logs its calls, so they can assert the order of calls and that a call was not
 * made. LoadWireGuard leaves its result in the fixture's LoadedModule, whose handle
 * ResolveWireGuardApi then searches.
 */
#include <gtest/gtest.h>

#include "core/wireguard_engine.h"
#include "fake_platform.h"

namespace quorvane::testing {
namespace {

TEST(WireGuardPathBesideTest, PutsTheDllInTheExecutablesDirectory) {
  struct Case {
    std::u16string_view executable;
    std::optional<std::u16string> dll;
  };
  // The file name after the last separator, of either kind, is replaced, and a doubled separator
  // before it shrinks to one. A path with no separator gives no value, because a bare DLL name
  // would leave the choice of directory to the loader's search.
  const Case cases[] = {
      {u"C:\\Program Files\\Quorvane\\service.exe", u"C:\\Program Files\\Quorvane\\wireguard.dll"},
      {u"C:\\service.exe", u"C:\\wireguard.dll"},
      {u"C:\\dir\\\\service.exe", u"C:\\dir\\wireguard.dll"},
      {u"C:/dir/service.exe", u"C:/dir/wireguard.dll"},
      {u"\\\\server\\share\\service.exe", u"\\\\server\\share\\wireguard.dll"},
      {u"/usr/lib/quorvane/service", u"/usr/lib/quorvane/wireguard.dll"},
      {u"/service", u"/wireguard.dll"},
      {u"service.exe", std::nullopt},
      {u"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::WireGuardPathBeside(c.executable), c.dll) << Utf8(c.executable);
  }
}

class LoadWireGuardTest : public ::testing::Test {
 protected:
  FakePlatform fake_;
  core::LoadedModule module_{fake_.wireguard_fake};
  std::string error_;
};

TEST_F(LoadWireGuardTest, LoadsOnlyFromBesideTheServiceWithRestrictedSearch) {
  ASSERT_TRUE(core::LoadWireGuard(fake_.wireguard_fake, module_, error_));
  EXPECT_NE(module_.get(), platform::ModuleHandle::kNull);
  const auto calls = fake_.log.calls();
  EXPECT_EQ(calls[0].name, "GetModuleFileNameW");
  EXPECT_EQ(calls[0].detail, "260");
  EXPECT_EQ(calls[1].detail, "C:\\Program Files\\Quorvane\\wireguard.dll flags=0x800");
  // Gives up the only load, so the fake's count of loaded modules must fall to zero.
  module_.Reset();
  EXPECT_EQ(fake_.wireguard_fake.loaded_modules(), 0);
}

TEST_F(LoadWireGuardTest, RefusesAMissingOrTruncatedOwnPath) {
  fake_.log.FailAt("GetModuleFileNameW", 0);
  EXPECT_FALSE(core::LoadWireGuard(fake_.wireguard_fake, module_, error_));
  EXPECT_EQ(error_, "resolve_service_path_failed");

  // A truncated path would name a parent directory: its DLL must not be loaded.
  fake_.wireguard_fake.module_path = u"C:\\" + std::u16string(300, u'x') + u"\\service.exe";
  // This path has 3 + 300 + 12 = 315 characters, more than the 260 the loader makes room for.
  EXPECT_FALSE(core::LoadWireGuard(fake_.wireguard_fake, module_, error_));
  EXPECT_EQ(error_, "resolve_service_path_failed");

  fake_.wireguard_fake.module_path = u"service.exe";
  EXPECT_FALSE(core::LoadWireGuard(fake_.wireguard_fake, module_, error_));
  EXPECT_EQ(error_, "resolve_service_path_failed");
  // Covers all three refusals above: the path is judged before any load is tried.
  EXPECT_EQ(fake_.log.count("LoadLibraryExW"), 0);
}

TEST_F(LoadWireGuardTest, ReportsAMissingDll) {
  fake_.log.FailAt("LoadLibraryExW", 126);
  EXPECT_FALSE(core::LoadWireGuard(fake_.wireguard_fake, module_, error_));
  EXPECT_EQ(error_, "embedded_tunnel_component_missing");
  EXPECT_EQ(module_.get(), platform::ModuleHandle::kNull);
}

TEST_F(LoadWireGuardTest, ResolvesAllFiveEntryPointsEvenWhenOneIsMissing) {
  ASSERT_TRUE(core::LoadWireGuard(fake_.wireguard_fake, module_, error_));
  // The first name looked up is the missing one, so a search that stopped at the first gap would
  // log a single lookup.
  fake_.wireguard_fake.missing_entry_points = {"WireGuardCreateAdapter"};
  core::WireGuardApi api;
  EXPECT_FALSE(core::ResolveWireGuardApi(fake_.wireguard_fake, module_.get(), api));
  std::vector<std::string> looked_up;
  for (const Call& call : fake_.log.calls()) {
    if (call.name == "GetProcAddress") looked_up.push_back(call.detail);
  }
  // The order is compared too. WireGuardGetConfiguration is not in this set, so lacking it does
  // not fail the resolving.
  EXPECT_EQ(looked_up,
            (std::vector<std::string>{"WireGuardCreateAdapter", "WireGuardCloseAdapter",
                                      "WireGuardGetAdapterLUID", "WireGuardSetConfiguration",
                                      "WireGuardSetAdapterState"}));
}

}  // namespace
}  // namespace quorvane::testing
